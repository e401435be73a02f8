// The home screen's side of the browser-extension bridge: the approval
// dialog (one at a time, answered only by its buttons) and the hand-off note.

#include "controller/Clock.h"
#include "controller/DownloadController.h"
#include "controller/ExtensionBridgeFake.h"
#include "core/texts/Localisation.h"
#include "tests/core/stores/TempHome.h"
#include "tests/support/FixtureServer.h"
#include "tests/support/RunTask.h"
#include "ui/main/AddFlow.h"
#include "ui/main/MessageBarModel.h"
#include "ui/main/WindowOverlays.h"
#include "ui/main/home/BridgePrompts.h"
#include "ui/main/home/HomeViewModel.h"

#include <QtTest>

using namespace kestro;

namespace {

// Two distinct ids, so that a check on the id also tells which of two offers a dialog belongs to.
const QString kFirst = QStringLiteral("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa");
const QString kSecond = QStringLiteral("bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb");
const QString kDialog = QStringLiteral("ExtensionApprovalDialog");

// Members are built from top to bottom and destroyed in reverse. The controller is given the
// clock's address and prompts refers to four members above it, so a new member has to stand after
// whatever it borrows.
struct Rig {
    test::TempHome temp; // the history a hand-off writes
    ManualClock clock;
    DownloadController controller{DownloadController::Services{.clock = &clock}};
    FakeExtensionBridge bridge;
    AddFlow flow{controller};
    HomeViewModel home{controller, flow};
    WindowOverlays overlays;
    MessageBarModel messages{clock};
    BridgePrompts prompts{controller, home, overlays, messages};
    QList<std::function<void()>> frames; // what waits for the next frame

    // The after-frame hook only stores its callback, which lets a test look at the state before
    // and after a frame. It captures this, so the rig has to stay where it was built.
    Rig()
    {
        setCurrentLang(AppLang::en);
        controller.setExtensionBridge(&bridge);
        home.setAfterFrame([this](std::function<void()> fn) { frames << std::move(fn); });
    }
    void frame()
    {
        // The list is emptied before the callbacks run. One that asks for another frame then lands
        // in the next round and cannot disturb the loop.
        const auto due = std::exchange(frames, {});
        for (const auto &fn : due)
            fn();
    }
};

} // namespace

class TestBridgePrompts : public QObject {
    Q_OBJECT
private slots:
    void approvalDialog_data()
    {
        QTest::addColumn<bool>("allow");
        QTest::newRow("allowed") << true;
        QTest::newRow("denied") << false;
    }
    void approvalDialog()
    {
        QFETCH(bool, allow);
        Rig rig;
        rig.controller.onExtensionPending(kFirst, QStringLiteral("Chrome"));
        QVERIFY(rig.overlays.kinds().isEmpty()); // after the frame
        rig.frame();
        QCOMPARE(rig.overlays.kinds(), QStringList{kDialog});
        const int id = rig.overlays.topOf(kDialog);
        QCOMPARE(rig.overlays.propsOf(id).value("browser").toString(), QStringLiteral("Chrome"));
        // The dialog carries the id as well as the browser's name, so the answer can be matched to
        // the offer.
        QCOMPARE(rig.overlays.propsOf(id).value("id").toString(), kFirst);
        // Escape does not answer it.
        QVERIFY(!rig.overlays.dismissTop());
        QVERIFY(rig.overlays.isOpen(id));
        rig.overlays.finish(id, allow);
        QVERIFY(!rig.controller.pendingApproval());
        // The id must land in exactly one of the two lists: with allow true approved holds kFirst
        // and denied is empty, with false it is the other way round.
        QCOMPARE(rig.bridge.approved, allow ? QStringList{kFirst} : QStringList{});
        QCOMPARE(rig.bridge.denied, allow ? QStringList{} : QStringList{kFirst});
        // One more frame shows that an answered offer does not bring the dialog back.
        rig.frame();
        QVERIFY(rig.overlays.kinds().isEmpty());
    }

    void oneDialogAtATime()
    {
        Rig rig;
        rig.controller.onExtensionPending(kFirst, QStringLiteral("Chrome"));
        rig.frame();
        // Asked again while it is open: still one dialog.
        rig.controller.onExtensionPending(kSecond, QStringLiteral("Firefox"));
        rig.frame();
        // This asks directly, past the frame hook, while the dialog is open. Nobody answers here,
        // so the wait can only end because the second request returns without waiting for an
        // answer.
        QCoro::waitFor(rig.prompts.askExtensionApproval());
        QCOMPARE(rig.overlays.kinds(), QStringList{kDialog});
        // The offer withdrawn (the bridge switched off): the dialog goes, and
        // nothing is applied.
        QCoro::waitFor(rig.controller.setBrowserIntegration(false));
        // Checked without another frame: the dialog must be gone as soon as the switch-off has
        // finished.
        QVERIFY(rig.overlays.kinds().isEmpty());
        QVERIFY(rig.bridge.approved.isEmpty() && rig.bridge.denied.isEmpty());
        QVERIFY(!rig.prompts.dialogOpen());
        // The next offer is asked again.
        rig.controller.onExtensionPending(kSecond, QStringLiteral("Firefox"));
        rig.frame();
        // The id is compared, not just the dialog's kind, since a reopened dialog could otherwise
        // still show the withdrawn offer.
        QCOMPARE(rig.overlays.propsOf(rig.overlays.topOf(kDialog)).value("id").toString(), kSecond);
    }

    void handoffNote()
    {
        Rig rig;
        test::FixtureServer server;
        QVERIFY(server.listen());
        server.get(QStringLiteral("/f.zip"), QByteArray(3000, 'z'));
        rig.prompts.showHandoffNote(); // nothing new
        QVERIFY(!rig.messages.shown());
        // runTask drives the coroutine to its result. The note is a separate step, which waits for
        // the frame below.
        const BrowserHandoff outcome = test::runTask(
            rig.controller.handleBridgeDownload({server.url(QStringLiteral("/f.zip")).toString(), {}, {}}));
        QCOMPARE(outcome, BrowserHandoff::queued);
        QVERIFY(!rig.messages.shown()); // after the frame
        rig.frame();
        QCOMPARE(rig.messages.text(), kestro::uiText("browserHandoff"));
        // The bar is hidden first, so anything shown afterwards could only come from the second
        // call to showHandoffNote().
        rig.messages.hide();
        rig.frame();
        rig.prompts.showHandoffNote(); // seen already
        QVERIFY(!rig.messages.shown());
    }
};

QTEST_MAIN(TestBridgePrompts)
#include "tst_BridgePrompts.moc"
