/*
 * Holds one text at a time together with the timer that takes it away. Each show stops the timer
 * of the text before it, so an older deadline can't cut a newer text short.
 */
#include "ui/main/MessageBarModel.h"

#include "controller/Clock.h"
#include "core/texts/Localisation.h"

namespace kestro {

using namespace std::chrono_literals;

std::chrono::milliseconds messageDuration(const QString &key)
{
    if (key == QLatin1String("copied"))
        return 1s;
    if (key == QLatin1String("locationCopied"))
        return 3s;
    // Long enough to switch to the browser and paste.
    if (key == QLatin1String("browsingDataCleared") || key == QLatin1String("browserExtCopied"))
        return 4s;
    return 2s;
}

MessageBarModel::MessageBarModel(Clock &clock, QObject *parent) : QObject(parent), m_clock(clock) { }

MessageBarModel::~MessageBarModel()
{
    // The timer's callback uses this object, so it must not be left running.
    if (m_timer)
        m_clock.stopTimer(*m_timer);
}

void MessageBarModel::showKey(const QString &key, const QString &suffix)
{
    show(kestro::uiText(key) + suffix, messageDuration(key));
}

void MessageBarModel::show(const QString &text, std::chrono::milliseconds duration)
{
    if (m_timer)
        m_clock.stopTimer(*m_timer);
    m_text = text;
    m_timer = m_clock.startTimer(duration, false, [this] {
        // Forgotten first, so that hide doesn't stop a timer that has already fired.
        m_timer.reset();
        hide();
    });
    Q_EMIT changed();
}

void MessageBarModel::hide()
{
    if (m_timer) {
        m_clock.stopTimer(*m_timer);
        m_timer.reset();
    }
    // With nothing shown there is no change to announce.
    if (m_text.isEmpty())
        return;
    m_text.clear();
    Q_EMIT changed();
}

} // namespace kestro
