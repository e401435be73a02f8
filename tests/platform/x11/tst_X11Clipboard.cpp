// The clipboard layer on a real X server: a copy by another client (xclip)
// is announced and read as plain text; the primary selection is not ours.

#include "platform/Clipboard.h"

#include <QGuiApplication>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

using namespace kestro;

namespace {

// Waits at most 5 seconds for the program to exit and checks no result, so a copy that failed
// shows up only in the caller's checks.
void xclip(const QString &selection, const QByteArray &text)
{
    QProcess p;
    p.start(QStringLiteral("xclip"), {QStringLiteral("-selection"), selection});
    p.write(text);
    // xclip reads its standard input to the end; with the channel left open it would keep waiting
    // and the wait below would time out.
    p.closeWriteChannel();
    p.waitForFinished(5000);
}

} // namespace

class TestX11Clipboard : public QObject {
    Q_OBJECT

private slots:
    void anotherClientsCopyIsSeen()
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            QSKIP("needs an X display");
        if (QStandardPaths::findExecutable(QStringLiteral("xclip")).isEmpty())
            QSKIP("xclip is not installed");
        QtClipboard clipboard;
        QSignalSpy changed(&clipboard, &Clipboard::changed);
        xclip(QStringLiteral("clipboard"), "https://a.example/copied");
        QTRY_VERIFY(changed.count() >= 1);
        // The signal can come before the text is readable, so an empty read() falls back to blank
        // content and is retried.
        QTRY_COMPARE(clipboard.read().value_or(ClipboardContent{}).text, QStringLiteral("https://a.example/copied"));
        QVERIFY(!clipboard.read()->secret);

        changed.clear();
        xclip(QStringLiteral("primary"), "https://a.example/selected");
        // Absence cannot be polled for, so a fixed half second gives a wrong signal time to
        // arrive.
        QTest::qWait(500);
        QCOMPARE(changed.count(), 0);
        QCOMPARE(clipboard.read()->text, QStringLiteral("https://a.example/copied"));
    }
};

QTEST_MAIN(TestX11Clipboard)
#include "tst_X11Clipboard.moc"
