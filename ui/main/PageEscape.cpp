/*
 * Filters the window's events and takes a plain Escape press before the window handles it when the
 * top overlay is a page.
 */
#include "ui/main/PageEscape.h"

#include "ui/main/WindowOverlays.h"

#include <QKeyEvent>
#include <QWindow>

namespace kestro {

PageEscape::PageEscape(QWindow &window, WindowOverlays &overlays, QObject *parent)
    : QObject(parent), m_overlays(overlays)
{
    window.installEventFilter(this);
}

bool PageEscape::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    if (type != QEvent::KeyPress && type != QEvent::KeyRelease)
        return QObject::eventFilter(watched, event);
    const auto *key = static_cast<QKeyEvent *>(event);
    if (key->key() != Qt::Key_Escape || key->modifiers() != Qt::NoModifier)
        return false;
    if (type == QEvent::KeyRelease) {
        // The release is matched to the press by this flag, not by asking for the top overlay
        // again, since dismissTop may have changed it. The flag is used up by one release.
        const bool ours = m_swallowRelease;
        m_swallowRelease = false;
        return ours;
    }
    if (!m_overlays.topIsPage())
        return false; // dialogs, sheets and menus take Escape through the focus chain
    m_overlays.dismissTop();
    m_swallowRelease = true;
    return true;
}

} // namespace kestro
