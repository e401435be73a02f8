#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <chrono>
#include <optional>

namespace kestro {

class Clock;

// How long the message bar holds the text of `key`: 1 s for "copied", 3 s
// for "locationCopied", 4 s for "browsingDataCleared" and
// "browserExtCopied", 2 s for the others.
std::chrono::milliseconds messageDuration(const QString &key);

// The window's floating message bar: one short text at a time; a new one
// replaces the one shown.
class MessageBarModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the application")
    Q_PROPERTY(QString text READ text NOTIFY changed)
    Q_PROPERTY(bool shown READ shown NOTIFY changed)
public:
    explicit MessageBarModel(Clock &clock, QObject *parent = nullptr);
    ~MessageBarModel() override;

    QString text() const { return m_text; }
    bool shown() const { return !m_text.isEmpty(); }

    // The text of `key`, then `suffix`, for messageDuration(key).
    Q_INVOKABLE void showKey(const QString &key, const QString &suffix = {});
    void show(const QString &text, std::chrono::milliseconds duration);
    Q_INVOKABLE void hide();

signals:
    void changed();

private:
    Clock &m_clock;
    QString m_text;
    std::optional<quint64> m_timer;
};

} // namespace kestro
