#pragma once

#include "controller/DownloadController.h"
#include "core/texts/Localisation.h"
#include "extractors/LinkAnalysis.h"
#include "tests/support/QuickItems.h"
#include "ui/main/MainUi.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QtTest>
#include <functional>

namespace kestro::test {

// The window set to open on its home screen, still (no motion), at a size
// the flows fit; whoever starts the program shows it.
inline void prepareStill(MainUi &ui, QSize size = {900, 700})
{
    ui.motion.setEnabled(false);
    ui.window.setStartScreen(QStringLiteral("home"));
    ui.window.resize(size);
}

// The window on its home screen, still, shown.
inline void startStill(MainUi &ui, QSize size = {900, 700})
{
    prepareStill(ui, size);
    ui.window.startUi();
    ui.window.show();
}

// The texts in `lang` until the guard goes, then in English again.
[[nodiscard]] inline auto inLanguage(AppLang lang)
{
    setCurrentLang(lang);
    return qScopeGuard([] { setCurrentLang(AppLang::en); });
}

// An analysis of `url` on the preview card, the link bar holding the address.
inline void showAnalysis(DownloadController &controller, MainUi &ui, const MediaInfo &info, const QString &url)
{
    AnalysisOutcome outcome;
    outcome.info = info;
    ui.addFlow.showOutcome(outcome, url);
    ui.linkBar.setText(url);
}

// A click at the item's centre; fails the test when the item is not on screen.
inline void clickItem(QQuickWindow &window, QQuickItem *target, const QString &what = {},
                      Qt::MouseButton button = Qt::LeftButton)
{
    QVERIFY2(target, qPrintable(what + QStringLiteral(" is not on screen")));
    const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
    QTest::mouseClick(&window, button, {}, centre.toPoint());
    QCoreApplication::processEvents();
}

// Waits until the item found by `find` stands still: shown, not empty, at the
// same place and size for `stillMs` (its layout, its entrance and the window
// manager's resize done). On a loaded machine a press made sooner lands where
// the item stood before. False when it never settles within `timeoutMs`.
inline bool waitUntilSettled(const std::function<QQuickItem *()> &find, int stillMs = 200, int timeoutMs = 15000)
{
    QRectF last;
    QElapsedTimer still;
    return QTest::qWaitFor(
        [&] {
            QQuickItem *item = find();
            const QRectF now =
                item && item->isVisible() ? QRectF(item->mapToScene(QPointF(0, 0)), item->size()) : QRectF();
            if (now.isEmpty() || now != last) {
                last = now;
                still.start();
                return false;
            }
            return still.elapsed() >= stillMs;
        },
        timeoutMs);
}

// Clicks through the X server (xdotool), as a user's mouse does: the events
// come back from the display with its own timing and double-click
// detection. False when xdotool is missing.
inline bool runXdotool(const QStringList &args)
{
    QProcess p;
    p.start(QStringLiteral("xdotool"), args);
    return p.waitForFinished(10000) && p.exitCode() == 0;
}

// Moves the pointer through the X server. False when xdotool is missing.
inline bool realMove(QQuickWindow &window, QPointF scenePos)
{
    const QPoint at = window.mapToGlobal(scenePos.toPoint());
    return runXdotool({QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y())});
}

inline bool realClick(QQuickWindow &window, QPointF scenePos, int count = 1, int delayMs = 80)
{
    if (!realMove(window, scenePos))
        return false;
    QTest::qWait(50);
    const bool ok = runXdotool({QStringLiteral("click"), QStringLiteral("--repeat"), QString::number(count),
                                QStringLiteral("--delay"), QString::number(delayMs), QStringLiteral("1")});
    QTest::qWait(50);
    return ok;
}

inline QPointF centreOf(QQuickItem *item)
{
    return item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
}

inline void typeText(QQuickWindow &window, const QString &text)
{
    for (QChar c : text)
        QTest::keyClick(&window, c.toLatin1());
}

// A window manager on the test's display, for as long as it lives: without
// one nothing can minimise a window.
class WindowManager {
public:
    bool start()
    {
        const QString wm = QStandardPaths::findExecutable(QStringLiteral("icewm"));
        if (wm.isEmpty())
            return false;
        m_process.start(wm, {});
        if (!m_process.waitForStarted(5000))
            return false;
        QTest::qWait(1500); // it takes the display over
        return m_process.state() == QProcess::Running;
    }
    ~WindowManager()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(3000))
            m_process.kill();
        m_process.waitForFinished(1000);
    }

private:
    QProcess m_process;
};

} // namespace kestro::test
