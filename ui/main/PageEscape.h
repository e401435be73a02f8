#pragma once

#include <QObject>

class QWindow;

namespace kestro {

class WindowOverlays;

// While a page of the window (the guide, the in-app browser) is on top,
// Escape is the window's: it closes the page, whatever has the keyboard. A
// web page would otherwise take the key and the user could not leave it.
class PageEscape : public QObject {
    Q_OBJECT
public:
    PageEscape(QWindow &window, WindowOverlays &overlays, QObject *parent = nullptr);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    WindowOverlays &m_overlays;
    bool m_swallowRelease = false; // the release of an Escape taken here
};

} // namespace kestro
