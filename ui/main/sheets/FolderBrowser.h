#pragma once

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace kestro {

// One folder's listing as the chooser shows it: folders first, then the
// files with the extension (none in folder mode), by name, case ignored;
// hidden entries are left out. A folder that cannot be read lists nothing.
class FolderBrowser : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // Absolute and clean. Set to a path that is not a folder, it becomes the
    // nearest folder above it that exists (the home folder when none does).
    Q_PROPERTY(QString folder READ folder WRITE setFolder NOTIFY folderChanged)
    // Without its dot; empty: folders only.
    Q_PROPERTY(QString extension READ extension WRITE setExtension NOTIFY folderChanged)
    // [{ name, path, isDir }]
    Q_PROPERTY(QVariantList entries READ entries NOTIFY folderChanged)
    Q_PROPERTY(bool canGoUp READ canGoUp NOTIFY folderChanged)
public:
    explicit FolderBrowser(QObject *parent = nullptr);

    QString folder() const { return m_folder; }
    void setFolder(const QString &path);
    QString extension() const { return m_extension; }
    void setExtension(const QString &extension);
    QVariantList entries() const { return m_entries; }
    bool canGoUp() const;

    Q_INVOKABLE void up();
    // Into a folder of the listing; nothing for a file or an unknown name.
    Q_INVOKABLE void enter(const QString &name);

    static QString nearestFolder(const QString &path);
    static QVariantList listing(const QString &folder, const QString &extension);

signals:
    void folderChanged();

private:
    void reload();

    QString m_folder;
    QString m_extension;
    QVariantList m_entries;
};

} // namespace kestro
