#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace kestro {

// The localisation lookup for QML. Bindings pass `lang` so that they are
// re-evaluated when the language changes: texts.t("fetch", texts.lang).
class TextsModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the application")
    Q_PROPERTY(QString lang READ lang NOTIFY langChanged)
    Q_PROPERTY(bool rtl READ rtl NOTIFY langChanged)
public:
    explicit TextsModel(QObject *parent = nullptr);
    QString lang() const;
    bool rtl() const;
    // The text of `key`, laid out in the language's direction whatever its
    // first letter.
    Q_INVOKABLE QString t(const QString &key, const QString &lang = {}) const;
    // A text put together on the screen, in the language's direction.
    Q_INVOKABLE QString paragraph(const QString &text, const QString &lang = {}) const;
    // "3 files", or "1 file".
    Q_INVOKABLE QString filesCount(int n, const QString &lang = {}) const;
    // Tells the screens when the current language changed since they last heard.
    void refresh();

signals:
    void langChanged();

private:
    quint64 m_seen; // langChanges() last announced
};

} // namespace kestro
