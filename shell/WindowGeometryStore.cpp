/*
 * Carries the main window's bounds and maximised state between runs through the preferences.
 * restoreAtStartup places the window first and only then lets onWindowEvent act; from there, moves
 * and resizes feed a restarting timer that ends in save. The preferences pointer is fetched in
 * restore, so nothing is read or written before that call or when the fetch fails. Suspension
 * blocks the saving of bounds, and flush writes at once instead of waiting for the timer.
 */
#include "shell/WindowGeometryStore.h"

#include "controller/Clock.h"
#include "core/base/AppError.h"
#include "core/base/Log.h"
#include "core/stores/Preferences.h"
#include "platform/Displays.h"
#include "shell/WindowGeometry.h"

namespace kestro {

WindowGeometryStore::WindowGeometryStore(Services services, QObject *parent)
    : QObject(parent), m_services(std::move(services)), m_clock(m_services.clock ? m_services.clock : &Clock::system())
{
}

WindowGeometryStore::~WindowGeometryStore()
{
    // The timer's callback captures this object, so it must not outlive it.
    cancelSave();
}

std::optional<QRectF> WindowGeometryStore::readSavedBounds() const
{
    if (!m_preferences)
        return std::nullopt;
    const auto w = m_preferences->real(QStringLiteral("winW"));
    const auto h = m_preferences->real(QStringLiteral("winH"));
    const auto x = m_preferences->real(QStringLiteral("winX"));
    const auto y = m_preferences->real(QStringLiteral("winY"));
    // All four values must be there, with a positive size; a partial set counts as nothing saved.
    // The position may be negative, as it is for a display left of the primary one.
    if (!w || !h || !x || !y || *w <= 0 || *h <= 0)
        return std::nullopt;
    return QRectF(*x, *y, *w, *h);
}

void WindowGeometryStore::restore()
{
    try {
        m_preferences = m_services.preferences ? m_services.preferences() : nullptr;
    } catch (const std::exception &) {
        m_preferences = nullptr;
    }
    const auto saved = readSavedBounds();
    std::optional<QRectF> fitted;
    if (saved) {
        if (m_services.displays->placesWindows()) {
            fitted = fitBoundsToDisplay(*saved, m_services.displays->displays());
        } else if (const auto primary = m_services.displays->primary()) {
            // The compositor places the window: only its size comes back.
            QRectF area = primary->usable();
            // Both the area and the saved bounds are moved to the origin, so the overlap test
            // cannot fail on a position that has no meaning here. What is left of the fitting is
            // the size limits.
            area.moveTo(0, 0);
            fitted = fitBoundsToDisplay(QRectF(QPointF(0, 0), saved->size()), {DisplayArea{area, area}});
        }
    }
    if (fitted && m_services.displays->placesWindows())
        m_services.window->setBounds(*fitted);
    else if (fitted)
        m_services.window->setSize(fitted->size());
    else
        defaultWindowPlacement();
    // Only remembered here; reapplyMaximized acts on it later, so the normal bounds are set before
    // the window is maximised.
    m_restoreMaximized = m_preferences && m_preferences->boolean(QStringLiteral("winMaximized")) == true;
}

QCoro::Task<void> WindowGeometryStore::restoreAtStartup()
{
    try {
        restore();
    } catch (const std::exception &e) {
        logLine(QStringLiteral("Window state could not be restored: ") + errorText(e));
        try {
            defaultWindowPlacement();
        } catch (const std::exception &) {
        }
    }
    // Set after the placement, and also when it failed, so events that arrive during the restore
    // are not taken for the user's own changes.
    m_listening = true;
    co_return;
}

void WindowGeometryStore::defaultWindowPlacement()
{
    Displays &displays = *m_services.displays;
    const QSizeF size = defaultWindowSize(displays.primary());
    if (!displays.placesWindows()) {
        m_services.window->setSize(size);
        return;
    }
    // The window opens on the display under the pointer, although its size was worked out from the
    // primary one. With no display known, just the size is set.
    auto area = displays.underPointer();
    if (!area)
        area = displays.primary();
    if (area)
        m_services.window->setBounds(centredIn(size, area->usable()));
    else
        m_services.window->setSize(size);
}

void WindowGeometryStore::reapplyMaximized()
{
    // Clears the flag as it reads it, so the state is applied once: a second call does nothing,
    // even if maximising failed the first time.
    if (!std::exchange(m_restoreMaximized, false))
        return;
    try {
        m_services.window->maximize();
    } catch (const std::exception &) {
    }
}

void WindowGeometryStore::save()
{
    if (m_suspended || !m_preferences)
        return;
    ShellWindow &window = *m_services.window;
    // In these states the bounds are not the normal ones. Skipping them keeps the last normal
    // bounds stored for the next start.
    if (window.isMaximized() || window.isMinimized() || window.isFullScreen())
        return;
    const QRectF b = window.bounds();
    if (b.width() <= 0 || b.height() <= 0)
        return;
    m_preferences->setReal(QStringLiteral("winX"), b.x());
    m_preferences->setReal(QStringLiteral("winY"), b.y());
    m_preferences->setReal(QStringLiteral("winW"), b.width());
    m_preferences->setReal(QStringLiteral("winH"), b.height());
}

void WindowGeometryStore::saveMaximized(bool maximized)
{
    // A bounds save still waiting is dropped, so it cannot run in the middle of the change of
    // state.
    cancelSave();
    if (m_preferences)
        m_preferences->setBoolean(QStringLiteral("winMaximized"), maximized);
}

void WindowGeometryStore::scheduleSave()
{
    if (m_suspended)
        return;
    // Each event restarts the wait: moves at 0, 100 and 200 ms lead to a single save at 500 ms.
    cancelSave();
    m_debounce = m_clock->startTimer(saveDelay, false, [this] {
        // The timer has fired, so its id is forgotten before saving; otherwise a later cancelSave
        // would stop a timer that is already over.
        m_debounce.reset();
        save();
    });
}

void WindowGeometryStore::flush()
{
    cancelSave();
    save();
    if (m_preferences)
        m_preferences->saveNow(); // the process may end right after: the store lets it finish
}

void WindowGeometryStore::suspend()
{
    m_suspended = true;
    // Without this, a timer started before a short suspension could still fire after resume.
    // resume schedules nothing itself; the next move or resize does.
    cancelSave();
}

void WindowGeometryStore::resume()
{
    m_suspended = false;
}

void WindowGeometryStore::ensureOnScreen()
{
    try {
        ShellWindow &window = *m_services.window;
        // A maximised or full-screen window already fills its display, and where the platform
        // places windows there is no position to correct.
        if (window.isMaximized() || window.isFullScreen() || !m_services.displays->placesWindows())
            return;
        const QRectF b = window.bounds();
        if (b.width() <= 0 || b.height() <= 0) {
            defaultWindowPlacement();
            return;
        }
        const auto fitted = fitBoundsToDisplay(b, m_services.displays->displays());
        if (!fitted)
            defaultWindowPlacement();
        else if (*fitted != b)
            window.setBounds(*fitted);
    } catch (const std::exception &) {
    }
}

void WindowGeometryStore::onWindowEvent(WindowEvent event)
{
    if (!m_listening)
        return;
    switch (event) {
    case WindowEvent::maximized:
        saveMaximized(true);
        break;
    case WindowEvent::unmaximized:
        saveMaximized(false);
        break;
    case WindowEvent::moved:
    case WindowEvent::resized:
        scheduleSave();
        break;
    case WindowEvent::minimized:
        break;
    }
}

void WindowGeometryStore::cancelSave()
{
    // The id is cleared before the timer is stopped, so calling this again is harmless.
    if (m_debounce)
        m_clock->stopTimer(*std::exchange(m_debounce, std::nullopt));
}

} // namespace kestro
