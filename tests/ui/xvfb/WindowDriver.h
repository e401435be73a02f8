#pragma once

#include "tests/support/QuickItems.h"
#include "ui/main/MainUi.h"

#include <QCoreApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtTest>

namespace kestro::test {

// The window on its home screen, still (no motion), at a size the flows fit.
inline void startStill(MainUi &ui, QSize size = {900, 700})
{
    ui.motion.setEnabled(false);
    ui.window.setStartScreen(QStringLiteral("home"));
    ui.window.resize(size);
    ui.window.startUi();
    ui.window.show();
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

inline void typeText(QQuickWindow &window, const QString &text)
{
    for (QChar c : text)
        QTest::keyClick(&window, c.toLatin1());
}

} // namespace kestro::test
