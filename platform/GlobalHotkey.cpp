/*
 * Runs a callback when Ctrl+Alt+V is pressed anywhere on an X11 desktop. grab looks up the key's
 * code and the NumLock bit, asks the server for one passive grab per lock state, then installs the
 * object as a native event filter, which recognises the press and posts the callback to the event
 * loop. ungrab rebuilds the same combinations from the stored keycode and NumLock bit, so neither
 * may change while m_grabbed is true. Without an X11 connection grab throws and releasing does
 * nothing.
 */
#include "platform/GlobalHotkey.h"

#include "platform/PlatformError.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QTimer>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <cstdlib>

namespace kestro {

namespace {

constexpr quint32 kKeysymV = 0x0076;
constexpr quint32 kKeysymUpperV = 0x0056;
constexpr quint32 kKeysymNumLock = 0xff7f;
constexpr quint16 kCtrlAlt = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1;
// The modifiers that make a different shortcut (Shift, Super) besides ours.
constexpr quint16 kSignificant = XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_4;

// The keycodes that carry any of `keysyms`.
QList<quint8> keycodesFor(xcb_connection_t *c, std::initializer_list<quint32> keysyms)
{
    QList<quint8> out;
    const xcb_setup_t *setup = xcb_get_setup(c);
    // Both ends of the range belong to it, hence the + 1: keycodes 8 to 255 make 248.
    const int count = setup->max_keycode - setup->min_keycode + 1;
    xcb_get_keyboard_mapping_reply_t *reply =
        xcb_get_keyboard_mapping_reply(c, xcb_get_keyboard_mapping(c, setup->min_keycode, quint8(count)), nullptr);
    if (!reply)
        return out;
    const xcb_keysym_t *syms = xcb_get_keyboard_mapping_keysyms(reply);
    const int perCode = reply->keysyms_per_keycode;
    // The reply is one flat table with perCode symbols for each keycode. With 7 per keycode, entry
    // 15 lies in row 2 and belongs to min_keycode + 2. The contains check keeps a key that carries
    // both v and V from being listed twice.
    for (int i = 0; i < count; ++i)
        for (int j = 0; j < perCode; ++j)
            for (quint32 wanted : keysyms)
                if (syms[i * perCode + j] == wanted && !out.contains(quint8(setup->min_keycode + i)))
                    out << quint8(setup->min_keycode + i);
    // syms points into the reply, so the reply is freed only after the search.
    std::free(reply);
    return out;
}

// The modifier bit that NumLock sets (Mod2 on most layouts).
quint16 numLockMask(xcb_connection_t *c)
{
    const QList<quint8> numLock = keycodesFor(c, {kKeysymNumLock});
    xcb_get_modifier_mapping_reply_t *reply = xcb_get_modifier_mapping_reply(c, xcb_get_modifier_mapping(c), nullptr);
    if (!reply)
        return XCB_MOD_MASK_2;
    quint16 mask = 0;
    const xcb_keycode_t *codes = xcb_get_modifier_mapping_keycodes(reply);
    const int per = reply->keycodes_per_modifier;
    // The rows follow the bit order of the modifier masks, so a NumLock key in row 4 gives 1 << 4
    // = 16, which is Mod2. A code of 0 is an unused slot.
    for (int mod = 0; mod < 8 && !mask; ++mod)
        for (int k = 0; k < per; ++k)
            if (codes[mod * per + k] && numLock.contains(codes[mod * per + k]))
                mask = quint16(1u << mod);
    std::free(reply);
    return mask ? mask : quint16(XCB_MOD_MASK_2);
}

} // namespace

XcbHotkey::XcbHotkey(xcb_connection_t *connection) : m_connection(connection)
{
    if (!m_connection) {
        if (auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr)
            m_connection = x11->connection();
    }
    if (!m_connection)
        return;
    // Grabs are placed on the first screen's root, and the event filter compares against the same
    // window.
    m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
}

XcbHotkey::~XcbHotkey()
{
    // A held grab is given back through the connection, which must therefore still be open at this
    // point.
    releaseAll();
    if (m_filtering && QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(this);
}

QList<quint16> XcbHotkey::lockCombinations() const
{
    const quint16 lock = XCB_MOD_MASK_LOCK;
    // A passive grab matches the modifier state exactly, so each lock state needs its own. With
    // NumLock on Mod2 the four masks are 0x0c, 0x1c, 0x0e and 0x1e.
    return {kCtrlAlt, quint16(kCtrlAlt | m_numLock), quint16(kCtrlAlt | lock), quint16(kCtrlAlt | m_numLock | lock)};
}

void XcbHotkey::grab(std::function<void()> onPressed)
{
    if (!m_connection)
        throw PlatformError(QStringLiteral("this desktop offers no global shortcuts"));
    // The old grab has to go first: ungrab needs the keycode and NumLock bit that are overwritten
    // below.
    if (m_grabbed)
        ungrab();
    const QList<quint8> codes = keycodesFor(m_connection, {kKeysymV, kKeysymUpperV});
    if (codes.isEmpty())
        throw PlatformError(QStringLiteral("the keyboard has no V key"));
    m_keycode = codes.first();
    m_numLock = numLockMask(m_connection);

    bool refused = false;
    for (quint16 mods : lockCombinations()) {
        const xcb_void_cookie_t cookie =
            xcb_grab_key_checked(m_connection, 1, m_root, mods, m_keycode, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
        if (xcb_generic_error_t *error = xcb_request_check(m_connection, cookie)) {
            refused = true;
            std::free(error);
        }
    }
    // Set even after a refusal, because ungrab returns at once while this is false and would leave
    // the accepted combinations held.
    m_grabbed = true;
    if (refused) {
        // Another client holds one of the combinations: give back the rest.
        ungrab();
        throw PlatformError(QStringLiteral("Ctrl+Alt+V is held by another program"));
    }
    m_onPressed = std::move(onPressed);
    if (!m_filtering && QCoreApplication::instance()) {
        QCoreApplication::instance()->installNativeEventFilter(this);
        m_filtering = true;
    }
}

// True when nothing was held or the server accepted every request. One refusal does not stop the
// remaining combinations, and m_grabbed is cleared either way, so a later call does not try again.
bool XcbHotkey::ungrab()
{
    if (!m_connection || !m_grabbed)
        return true;
    bool ok = true;
    for (quint16 mods : lockCombinations()) {
        const xcb_void_cookie_t cookie = xcb_ungrab_key_checked(m_connection, m_keycode, m_root, mods);
        if (xcb_generic_error_t *error = xcb_request_check(m_connection, cookie)) {
            ok = false;
            std::free(error);
        }
    }
    m_grabbed = false;
    return ok;
}

void XcbHotkey::release()
{
    m_onPressed = nullptr;
    if (!ungrab())
        throw PlatformError(QStringLiteral("the X server refused to release the key"));
}

void XcbHotkey::releaseAll()
{
    m_onPressed = nullptr;
    ungrab();
}

bool XcbHotkey::nativeEventFilter(const QByteArray &eventType, void *message, qintptr *)
{
    if (!m_grabbed || eventType != "xcb_generic_event_t")
        return false;
    auto *event = static_cast<xcb_generic_event_t *>(message);
    // The top bit marks events sent by another client; without masking it the type would not
    // compare equal.
    if ((event->response_type & ~0x80) != XCB_KEY_PRESS)
        return false;
    auto *press = reinterpret_cast<xcb_key_press_event_t *>(event);
    // Lock bits are dropped before comparing: with NumLock on Mod2 the state 0x1c becomes 0x0c and
    // matches, while an added Shift gives 0x0d and does not.
    if (press->detail != m_keycode || press->event != m_root || (press->state & kSignificant) != kCtrlAlt)
        return false;
    if (m_onPressed) {
        // Out of the event filter before anything shows a window.
        QTimer::singleShot(0, qApp, [fn = m_onPressed] { fn(); });
    }
    return true;
}

} // namespace kestro
