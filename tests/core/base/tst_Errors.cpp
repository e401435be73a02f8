// The one error vocabulary: what each failure counts as and what the user
// reads of it, and the log line of a task that nobody awaits.

#include "core/base/AppError.h"
#include "core/base/Detached.h"
#include "core/base/Log.h"
#include "core/engine/EngineErrors.h"
#include "core/records/Json.h"

#include <QTest>
#include <functional>
#include <stdexcept>

#include <qcoro/qcorotimer.h>

using namespace kestro;

// Feeds exception pointers through errorKind() and userMessage() and compares the retry class and
// the text with a table of expected results. A second test starts two coroutines with
// runDetached() and captures what reaches the log through a replaced log sink. The table carries
// std::exception_ptr and ErrorKind in its columns, and QtTest can store and fetch those because
// both are declared as metatypes here.
Q_DECLARE_METATYPE(std::exception_ptr)
Q_DECLARE_METATYPE(kestro::ErrorKind)

class TestErrors : public QObject {
    Q_OBJECT

private slots:
    void kindsAndMessages_data()
    {
        QTest::addColumn<std::exception_ptr>("error");
        QTest::addColumn<ErrorKind>("kind");
        QTest::addColumn<QString>("shown");
        auto row = [](const char *name, std::exception_ptr error, ErrorKind kind, const char *shown) {
            QTest::newRow(name) << error << kind << QString::fromUtf8(shown);
        };
        // A translated message is shown as it is, whatever it holds.
        row("app error", std::make_exception_ptr(AppError("Exception: kept")), ErrorKind::permanent, "Exception: kept");
        // The address given as second argument is not part of what the user reads: the expected
        // text is "Sign in" alone.
        row("login needed", std::make_exception_ptr(LoginNeededError("Sign in", "https://a/login")),
            ErrorKind::loginNeeded, "Sign in");
        row("range cut short", std::make_exception_ptr(EngineError("cut short")), ErrorKind::transient, "cut short");
        row("client failure", std::make_exception_ptr(NetworkError(NetFailure::connectionClosed, "closed")),
            ErrorKind::transient, "closed");
        row("disk full", std::make_exception_ptr(FileError("No space left on device")), ErrorKind::permanent,
            "No space left on device");
        // Untranslated texts of every layer lose their first "Exception: " only.
        row("own untranslated", std::make_exception_ptr(RecordFormatError("Exception: bad Exception: key")),
            ErrorKind::permanent, "bad Exception: key");
        row("foreign", std::make_exception_ptr(std::runtime_error("Exception: disk full Exception: again")),
            ErrorKind::permanent, "disk full Exception: again");
        // A std::runtime_error has no kind of its own, so its wording decides: this text counts as
        // transient, while the "disk full" text in the row before is permanent.
        row("foreign socket words", std::make_exception_ptr(std::runtime_error("Connection reset by peer")),
            ErrorKind::transient, "Connection reset by peer");
        // A file failure that happens to mention a connection is still not retried.
        row("own kind wins over words", std::make_exception_ptr(FileError("connection.db: locked")),
            ErrorKind::permanent, "connection.db: locked");
        // An int can be thrown too but has no text to show, so the caller's fallback comes back
        // unchanged.
        row("not an exception", std::make_exception_ptr(42), ErrorKind::permanent, "fallback");
    }
    void kindsAndMessages()
    {
        QFETCH(std::exception_ptr, error);
        QFETCH(ErrorKind, kind);
        QFETCH(QString, shown);
        QCOMPARE(errorKind(error), kind);
        QCOMPARE(userMessage(error, QStringLiteral("fallback")), shown);
    }

    void detachedFailureIsLogged()
    {
        QStringList lines;
        // The sink holds a reference to the local list, so it has to be taken out again before
        // this function returns.
        setLogSink([&](const QString &line) { lines << line; });
        // The sleep makes the throw happen after runDetached() has returned, from the event loop,
        // where no caller could catch it.
        auto failing = []() -> QCoro::Task<int> {
            co_await QCoro::sleepFor(std::chrono::milliseconds(1));
            throw EngineError("lost");
        };
        auto fine = []() -> QCoro::Task<void> { co_return; };
        runDetached(failing(), QStringLiteral("Test.failing"));
        runDetached(fine(), QStringLiteral("Test.fine"));
        // Runs the event loop until the lines match or the time is up. The whole list is compared,
        // so a line logged for Test.fine would fail it as well.
        QTRY_COMPARE(lines, QStringList{QStringLiteral("Test.failing: lost")});
        setLogSink({});
    }
};

QTEST_GUILESS_MAIN(TestErrors)
#include "tst_Errors.moc"
