/*
 * Keeps the downloads tab's filtered list, counters and speed text in step with the controller.
 * Task and settings changes go through rebuild(), which filters the queue again; progress signals
 * take the shorter progressMoved(), which remakes the cards and falls back to rebuild() when they
 * no longer fit. Both paths share m_shown, the last filtered list. The row buttons pass their id
 * on to the controller, whose signals bring the result back.
 */
#include "ui/main/downloads/DownloadsViewModel.h"

#include "controller/DownloadController.h"
#include "core/texts/Localisation.h"
#include "ui/main/downloads/ActiveDownloadCard.h"
#include "ui/main/downloads/DownloadRow.h"

#include <QGuiApplication>
#include <QStyleHints>

namespace kestro {

DownloadsViewModel::DownloadsViewModel(DownloadController &controller, QObject *parent)
    : QObject(parent), m_controller(controller)
{
    connect(&controller, &DownloadController::tasksChanged, this, &DownloadsViewModel::rebuild);
    connect(&controller, &DownloadController::progressChanged, this, &DownloadsViewModel::progressMoved);
    connect(&controller, &DownloadController::settingsChanged, this, &DownloadsViewModel::rebuild);
    // Fills the list with the tasks already in the queue, without waiting for a first signal.
    rebuild();
}

QVariantList DownloadsViewModel::filters() const
{
    QVariantList out;
    for (int i = 0; i < dlFilterCount; ++i) {
        const auto f = DLFilter(i);
        const char32_t icon = DownloadFilterBar::iconFor(f);
        out.append(QVariantMap{{"value", i},
                               {"label", kestro::uiText(DownloadFilterBar::labelFor(f))},
                               {"icon", QString::fromUcs4(&icon, 1)}});
    }
    return out;
}

bool DownloadsViewModel::hasTasks() const
{
    return !m_controller.queue().tasks().isEmpty();
}

void DownloadsViewModel::setFilter(int filter)
{
    // The number is checked before the cast; one out of range leaves the current filter in place.
    if (filter < 0 || filter >= dlFilterCount)
        return;
    m_filter = DLFilter(filter);
    rebuild();
}

void DownloadsViewModel::progressMoved()
{
    // Only the cards show progress: a long history is not made again four
    // times a second.
    if (m_shown.isEmpty() || !m_list.refreshCards(m_shown)) {
        // m_shown is not filtered again on the short path, so an empty list or a changed status
        // needs the full one.
        rebuild();
        return;
    }
    // Counts the whole queue, not m_shown, so the filter does not alter the status bar.
    m_bar = DownloadsStatusBar::count(m_controller.queue().tasks());
    m_totalSpeed = m_controller.totalSpeedText();
    Q_EMIT changed();
}

void DownloadsViewModel::rebuild()
{
    const DownloadTaskList &tasks = m_controller.queue().tasks();
    // Must be read before m_shown is replaced, or the return from an empty list would go
    // unnoticed.
    const bool wasShown = !m_shown.isEmpty();
    m_shown = filterDownloads(tasks, m_filter);
    // The list is replaced by the empty or no-match view while nothing
    // passes; when it comes back it starts afresh.
    if (!m_shown.isEmpty() && !wasShown)
        m_list.startShowing(m_shown);
    else
        m_list.setTasks(m_shown);
    m_bar = DownloadsStatusBar::count(tasks);
    m_totalSpeed = m_controller.totalSpeedText();
    const QString lang = appLangName(currentLang());
    // The filter labels depend on the language alone, so their signal is held back until that
    // changes.
    if (lang != m_filtersLang) {
        m_filtersLang = lang;
        Q_EMIT filtersChanged();
    }
    Q_EMIT changed();
}

void DownloadsViewModel::pause(const QString &id)
{
    m_controller.pause(id);
}
void DownloadsViewModel::resume(const QString &id)
{
    m_controller.resume(id);
}
void DownloadsViewModel::cancel(const QString &id)
{
    m_controller.cancel(id);
}
void DownloadsViewModel::retry(const QString &id)
{
    m_controller.retry(id);
}
void DownloadsViewModel::remove(const QString &id)
{
    // Starts the pause that takesRowPress() measures: the second click of a double-click could
    // otherwise land on the row that moved into the removed one's place.
    m_sinceRemoval.start();
    m_controller.remove(id, false);
}

bool DownloadsViewModel::takesRowPress() const
{
    // Until the first removal the timer is invalid and presses count. With an interval of 400 ms,
    // a press 250 ms after a removal is refused and one at 400 ms is taken.
    return !m_sinceRemoval.isValid()
        || m_sinceRemoval.elapsed() >= QGuiApplication::styleHints()->mouseDoubleClickInterval();
}
void DownloadsViewModel::clearDone()
{
    m_controller.clearFinished();
}

void DownloadsViewModel::openFile(const QString &id)
{
    const auto task = m_controller.taskById(id);
    // tapOpensFile() has to come before the dereference below, which relies on it for a set path.
    if (task && DownloadRow::tapOpensFile(*task) && m_openFile)
        m_openFile(*task->filePath);
}

int DownloadsViewModel::ringPercent(double fraction)
{
    return ActiveDownloadCard::ringPercent(fraction);
}

} // namespace kestro
