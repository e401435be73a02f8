// The X11 grab of Ctrl+Alt+V on a real X server: keys pressed with xdotool
// (also with NumLock on) reach it, and a key another client holds is refused.

#include "platform/GlobalHotkey.h"
#include "platform/PlatformError.h"

#include <QGuiApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <xcb/xcb.h>

using namespace kestro;

namespace {

void xdotool(const QStringList &args)
{
    QProcess p;
    p.start(QStringLiteral("xdotool"), args);
    p.waitForFinished(5000);
}

} // namespace

class TestXcbHotkey : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            QSKIP("needs an X display");
        if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
            QSKIP("xdotool is not installed");
    }

    void pressesReachTheGrab()
    {
        XcbHotkey hotkey;
        int presses = 0;
        hotkey.grab([&] { ++presses; });
        xdotool({"key", "ctrl+alt+v"});
        QTRY_COMPARE(presses, 1);
        xdotool({"key", "Num_Lock"});
        xdotool({"key", "ctrl+alt+v"});
        xdotool({"key", "Num_Lock"});
        QTRY_COMPARE(presses, 2);
        xdotool({"key", "ctrl+v"}); // not ours
        xdotool({"key", "ctrl+alt+shift+v"});
        QTest::qWait(300);
        QCOMPARE(presses, 2);
        hotkey.release();
        xdotool({"key", "ctrl+alt+v"});
        QTest::qWait(300);
        QCOMPARE(presses, 2);
    }

    void keyHeldByAnotherClientIsRefused()
    {
        // A second X client grabs the same key first.
        xcb_connection_t *other = xcb_connect(nullptr, nullptr);
        QVERIFY(!xcb_connection_has_error(other));
        {
            XcbHotkey holder(other);
            holder.grab([] {});
            XcbHotkey hotkey;
            QVERIFY_THROWS_EXCEPTION(PlatformError, hotkey.grab([] {}));
            holder.releaseAll();
            hotkey.grab([] {}); // free again
            hotkey.release();
        }
        xcb_disconnect(other);
    }
};

QTEST_MAIN(TestXcbHotkey)
#include "tst_XcbHotkey.moc"
