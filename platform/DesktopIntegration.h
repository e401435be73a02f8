#pragma once

#include "platform/DesktopEntry.h"

#include <QString>
#include <QStringList>
#include <optional>

#include <qcoro/qcorotask.h>

namespace kestro {

// The XDG base folders (taken from the environment with the standard
// defaults), and the desktops named by XDG_CURRENT_DESKTOP, lower-cased.
struct XdgFolders {
    QString configHome;
    QStringList configDirs;
    QString dataHome;
    QStringList dataDirs;
    QStringList desktops;

    static XdgFolders fromEnvironment();
    QString applicationsFolder() const { return dataHome + QStringLiteral("/applications"); }
    QString autostartFolder() const { return configHome + QStringLiteral("/autostart"); }
    // The mimeapps.list files in the order they are consulted.
    QStringList mimeappsLookupPath() const;
};

// Being the handler of magnet and kestro: links and .torrent files, and
// starting with the session. Every operation throws PlatformError.
class DesktopIntegration {
public:
    virtual ~DesktopIntegration() = default;
    virtual QCoro::Task<void> registerProtocols(QString program) = 0;
    // What the session starts: `program` with `args`.
    virtual void configureLaunchAtStartup(const QString &program, const QStringList &args) = 0;
    virtual QCoro::Task<void> enableLaunchAtStartup() = 0;
    virtual void disableLaunchAtStartup() = 0;
};

// The desktop entry in the user's applications folder, defaults in the user's
// mimeapps.list and an entry in the autostart folder. The user's choice of a
// magnet or .torrent handler stands: ours becomes the default only where no
// default is set on the lookup path; kestro: is always ours.
class XdgDesktopIntegration : public DesktopIntegration {
public:
    explicit XdgDesktopIntegration(XdgFolders folders = XdgFolders::fromEnvironment());

    // The pictures behind the entries' Icon name: a square PNG (scaled to
    // the theme's sizes) and an SVG. registerProtocols puts them into the
    // user's hicolor theme, again whenever they differ from what is there.
    struct IconFiles {
        QString png;
        QString svg;
    };
    void setIconFiles(IconFiles files) { m_icon = std::move(files); }
    // How the entries, the defaults and the icons are saved (the program's
    // own, off the loop); plainly unless told.
    void setSaveFile(SaveFile save) { m_save = std::move(save); }
    static const QList<int> &iconSizes();
    // Where the icon of `size` pixels goes; 0 names the scalable one.
    QString iconPath(int size) const;

    QCoro::Task<void> registerProtocols(QString program) override;
    void configureLaunchAtStartup(const QString &program, const QStringList &args) override;
    QCoro::Task<void> enableLaunchAtStartup() override;
    void disableLaunchAtStartup() override;

    QString entryPath() const;
    QString autostartPath() const;
    // The default desktop entry for `mimeType` on the lookup path, if any.
    std::optional<QString> defaultHandler(const QString &mimeType) const;

private:
    QCoro::Task<void> setUserDefault(QString mimeType) const;
    QCoro::Task<void> installIcon() const;
    QCoro::Task<void> save(QString path, QByteArray bytes) const;

    XdgFolders m_folders;
    QString m_program;
    QStringList m_args;
    IconFiles m_icon;
    SaveFile m_save = saveFilePlainly;
    // The autostart entry: what was asked for last, and whether its save is
    // under way (a removal asked for meanwhile is made once it ends).
    bool m_launchWanted = false;
    bool m_launchSaving = false;
};

} // namespace kestro
