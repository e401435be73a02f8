// The tray's menu on a real X server with a panel (icewm): in Arabic its
// entries stand at the right edge, in English at the left.

#include "platform/SystemTray.h"

#include <QApplication>
#include <QMenu>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

using namespace kestro;

namespace {

// The columns of the widest gap-free run of text pixels in one entry: the
// first and the last column that differ from the entry's background.
std::pair<int, int> inkColumns(const QImage &image, const QRect &entry)
{
    // Sampled just inside the corner, clear of the entry's border and, by assumption, of its text.
    const QRgb background = image.pixel(entry.left() + 2, entry.top() + 2);
    int first = -1;
    int last = -1;
    // Blank columns between letters or words do not end the scan, so the pair spans the whole
    // text.
    for (int x = entry.left() + 1; x < entry.right(); ++x) {
        for (int y = entry.top() + 2; y < entry.bottom() - 1; ++y) {
            // Faint differences are ignored: on a background of gray 240, a pixel of 200 differs
            // by 40 and is skipped, while one of 100 counts.
            if (qAbs(qGray(image.pixel(x, y)) - qGray(background)) > 60) {
                if (first < 0)
                    first = x;
                last = x;
                break;
            }
        }
    }
    // Both values stay -1 when nothing stands out; the caller must check that before computing a
    // gap.
    return {first, last};
}

} // namespace

class TestTrayMenu : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        const QString wm = QStandardPaths::findExecutable(QStringLiteral("icewm"));
        if (wm.isEmpty())
            QSKIP("icewm is needed (scripts/deps.sh)");
        m_wm.start(wm, {});
        QVERIFY(m_wm.waitForStarted(5000));
        // A started process does not yet mean a panel that is ready, so it gets time to set up its
        // tray.
        QTest::qWait(1500);
    }
    void cleanupTestCase()
    {
        m_wm.terminate();
        if (!m_wm.waitForFinished(3000))
            m_wm.kill();
    }

    void entriesStandAtTheLanguagesEdge_data()
    {
        QTest::addColumn<QStringList>("labels");
        QTest::addColumn<Qt::LayoutDirection>("direction");
        QTest::newRow("Arabic") << QStringList{QStringLiteral("إظهار Kestro Download"),
                                               QStringLiteral("إيقاف الكل مؤقتًا"), QStringLiteral("خروج")}
                                << Qt::RightToLeft;
        QTest::newRow("English") << QStringList{QStringLiteral("Show Kestro Download"), QStringLiteral("Pause all"),
                                                QStringLiteral("Quit")}
                                 << Qt::LeftToRight;
    }
    void entriesStandAtTheLanguagesEdge()
    {
        QFETCH(QStringList, labels);
        QFETCH(Qt::LayoutDirection, direction);
        QtSystemTray tray;
        // The panel may announce its tray late, so availability is polled for up to 10 s before
        // the icon is created.
        QTRY_VERIFY_WITH_TIMEOUT(tray.isAvailable(), 10000);
        tray.create(QStringLiteral(":/missing.png"), QStringLiteral("Kestro Download"));
        QList<TrayMenuEntry> entries;
        for (const QString &label : labels)
            entries << TrayMenuEntry{label, label};
        tray.setMenu(entries, direction);
        // The menu is found through the application's top-level widgets. The last QMenu wins, so
        // the test needs the tray's menu to be the only one alive.
        QMenu *menu = nullptr;
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *m = qobject_cast<QMenu *>(w))
                menu = m;
        QVERIFY(menu);
        // popup returns at once, where exec would block the test until the menu closed.
        menu->popup(QPoint(600, 400));
        QVERIFY(QTest::qWaitForWindowExposed(menu));
        QTest::qWait(200);
        // Image pixels and actionGeometry share coordinates only at a device pixel ratio of 1.
        const QImage image = menu->grab().toImage();
        menu->hide();

        // The gap to the language's own edge is the same for every entry.
        QList<int> gaps;
        for (QAction *action : menu->actions()) {
            const QRect entry = menu->actionGeometry(action);
            const auto [first, last] = inkColumns(image, entry);
            QVERIFY2(first >= 0, qPrintable(action->text() + QStringLiteral(": no text drawn")));
            // For an entry from column 4 to 203, right-to-left text ending at 183 gives a gap of
            // 20, as does left-to-right text starting at 24.
            gaps << (direction == Qt::RightToLeft ? entry.right() - last : first - entry.left());
        }
        const auto [low, high] = std::minmax_element(gaps.begin(), gaps.end());
        // The labels differ in width, so text at the wrong edge would give widely spread gaps.
        // Three pixels allow for letter shapes: 20, 21 and 23 pass, 20 and 24 do not.
        QVERIFY2(*high - *low <= 3, qPrintable(QStringLiteral("gaps to the edge: %1").arg([&] {
            QStringList s;
            for (int g : gaps)
                s << QString::number(g);
            return s.join(u' ');
        }())));
    }

private:
    // One window manager serves both language rows; it is stopped after the last test.
    QProcess m_wm;
};

// Menus are widgets and need a QApplication, which the guiless main would not create.
QTEST_MAIN(TestTrayMenu)
#include "tst_TrayMenu.moc"
