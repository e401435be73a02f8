#pragma once

#include <QAbstractNativeEventFilter>
#include <QList>
#include <functional>

struct xcb_connection_t;

namespace kestro {

// The system-wide Ctrl+Alt+V. Both operations throw PlatformError: the key
// is held by another program, or the desktop offers no global keys.
class GlobalHotkey {
public:
    virtual ~GlobalHotkey() = default;
    virtual void grab(std::function<void()> onPressed) = 0;
    virtual void release() = 0;
    // Every key this process grabbed; never throws.
    virtual void releaseAll() = 0;
};

// X11: a passive grab on the root window for Ctrl+Alt+V with each of the
// lock-modifier combinations (NumLock, CapsLock), seen through Qt's native
// event filter. On Wayland (no X11 connection) it reports itself unavailable.
class XcbHotkey : public GlobalHotkey, public QAbstractNativeEventFilter {
public:
    // `connection` null: the application's own X11 connection, if any.
    explicit XcbHotkey(xcb_connection_t *connection = nullptr);
    ~XcbHotkey() override;

    void grab(std::function<void()> onPressed) override;
    void release() override;
    void releaseAll() override;

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;

private:
    QList<quint16> lockCombinations() const;
    bool ungrab();

    xcb_connection_t *m_connection = nullptr;
    quint32 m_root = 0;
    quint8 m_keycode = 0;
    quint16 m_numLock = 0;
    bool m_grabbed = false;
    bool m_filtering = false;
    std::function<void()> m_onPressed;
};

} // namespace kestro
