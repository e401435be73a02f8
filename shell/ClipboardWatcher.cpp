/*
 * Reports the first web address in newly copied text. The clipboard's signal only raises a flag,
 * and a repeating timer does the reading, so several changes between two ticks cost one read of
 * the latest content. A hash of the last text keeps the same text from being reported twice in a
 * row.
 */
#include "shell/ClipboardWatcher.h"

#include "controller/Clock.h"
#include "platform/Clipboard.h"

#include <QCryptographicHash>
#include <QRegularExpression>

namespace kestro {

ClipboardWatcher::ClipboardWatcher(Clipboard &clipboard, Clock &clock, std::function<void(const QString &)> onLink,
                                   QObject *parent)
    : QObject(parent), m_clipboard(clipboard), m_clock(clock), m_onLink(std::move(onLink))
{
    connect(&m_clipboard, &Clipboard::changed, this, [this] { m_changed = true; });
}

ClipboardWatcher::~ClipboardWatcher()
{
    stop();
}

std::optional<QString> ClipboardWatcher::firstAddress(const QString &text)
{
    static const QRegularExpression re(QStringLiteral("https?://[^\\s]+"));
    const QRegularExpressionMatch match = re.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured();
}

void ClipboardWatcher::start()
{
    // A second start replaces the running timer; the hash stays, so text already handled is not
    // reported again.
    if (m_timer)
        m_clock.stopTimer(*m_timer);
    m_changed = true; // what is on the clipboard now counts as new
    m_timer = m_clock.startTimer(pollPeriod, true, [this] { tick(); });
}

void ClipboardWatcher::stop()
{
    if (m_timer)
        m_clock.stopTimer(*std::exchange(m_timer, std::nullopt));
    // After a stop, the same text counts as new at the next start.
    m_lastHash.reset();
}

void ClipboardWatcher::tick()
{
    if (!m_changed)
        return;
    // Cleared before reading, so a change that arrives later is left for the next tick. Content
    // refused below is not read again until the clipboard changes.
    m_changed = false;
    const auto content = m_clipboard.read();
    if (!content || content->secret || content->text.size() > maxTextLength)
        return;
    const QString text = content->text.trimmed();
    if (text.isEmpty())
        return;
    // Taken after trimming, so copies that differ only in outer blanks are equal.
    const QByteArray hash = QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256);
    if (m_lastHash == hash)
        return;
    // Stored even when no address is found. Only the last text is remembered: copying A, B, then A
    // again, each seen by a tick, reports A twice.
    m_lastHash = hash;
    if (const auto link = firstAddress(text); link && m_onLink)
        m_onLink(*link);
}

} // namespace kestro
