#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <chrono>
#include <functional>
#include <optional>

namespace kestro {

class Clipboard;
class Clock;

// Offers newly copied web addresses: every 2 seconds, when the clipboard has
// changed, its text is read; a text marked secret by a password manager or
// longer than 64 KiB is skipped, a text seen last time is skipped (only its
// hash is kept), and the first address in it goes to onLink. Contents are
// never logged.
class ClipboardWatcher : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds pollPeriod{2000};
    static constexpr qsizetype maxTextLength = 64 * 1024;

    ClipboardWatcher(Clipboard &clipboard, Clock &clock, std::function<void(const QString &)> onLink,
                     QObject *parent = nullptr);
    ~ClipboardWatcher() override;

    // The first poll comes one period after the start; a link still on the
    // clipboard from before is offered then.
    void start();
    // Forgets the last text too.
    void stop();
    void tick();
    bool running() const { return m_timer.has_value(); }

    // The first http or https address in `text` (case-sensitive), if any.
    static std::optional<QString> firstAddress(const QString &text);

private:
    Clipboard &m_clipboard;
    Clock &m_clock;
    std::function<void(const QString &)> m_onLink;
    std::optional<quint64> m_timer;
    std::optional<QByteArray> m_lastHash;
    bool m_changed = true;
};

} // namespace kestro
