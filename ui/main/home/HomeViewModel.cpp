/*
 * Works out the numbers and texts of the home frame, and connects the controller's hand-overs to
 * the screen. The free functions are plain arithmetic or text on their arguments. The view model
 * stores only the tab index and the frame hook. Its counts and status texts are read from the
 * controller and the add flow at each call, so a change shows only when countsChanged or
 * addFlowChanged follows it.
 */
#include "ui/main/home/HomeViewModel.h"

#include "controller/DownloadController.h"
#include "core/texts/Localisation.h"
#include "ui/main/AddFlow.h"
#include "ui/main/home/LinkBarModel.h"

#include <QTimer>
#include <algorithm>
#include <cmath>

namespace kestro {

int runningCount(const DownloadTaskList &tasks)
{
    return int(std::count_if(tasks.begin(), tasks.end(), [](const DownloadTaskPtr &t) { return t->isRunning(); }));
}

QString subtitleKeyFor(int running)
{
    return running == 0 ? QStringLiteral("tag") : QStringLiteral("n") + QString::number(running);
}

QString subtitleFor(int running)
{
    if (running == 0)
        return kestro::uiText("appSubtitle");
    return kestro::uiText("downloading2") + QLatin1Char(' ') + QString::number(running) + QStringLiteral("...");
}

double contentInset(double windowWidth)
{
    // Half of what exceeds 1560 px goes to each side: 1920 gives 180, while 1000 would give −280
    // and is held at 0.
    return std::max(0.0, (windowWidth - 1560) / 2);
}

double headerSidePadding(double windowWidth)
{
    return contentInset(windowWidth) + 20;
}

double tabThumbAlignment(int index, int count)
{
    // A single tab would divide by zero below.
    if (count <= 1)
        return 0;
    // Three tabs give −1, 0 and 1. The 2.0 keeps the division in floating point; in integers the
    // second of four tabs would land on −1 instead of about −0.33.
    return 2.0 * index / (count - 1) - 1;
}

HeaderRow headerRowLayout(double rowWidth, double titleNeed, double tabLabelNeed, int tabCount, double buttonsWidth,
                          double titleOwn)
{
    constexpr double kLogo = 44 + 13; // the tile and the gap after it
    constexpr double kGaps = 2 * 12;  // the space around the tabs, while there is room
    constexpr double kCell = 132;
    constexpr double kCellFloor = 96;
    constexpr double kTitleMax = 320;
    constexpr double kTitleFloor = 110;
    constexpr double kPillPadding = 10; // 5 px on each side of the cells
    // At least one cell is assumed, because n is a divisor below.
    const int n = std::max(1, tabCount);
    const double space = rowWidth - kLogo - buttonsWidth - kGaps;
    double cell = std::max(kCell, tabLabelNeed);
    const double title = std::min({titleNeed, kTitleMax, space - n * cell - kPillPadding});
    // A title narrower than 110 px asks only for its own width.
    const double floor = std::min(titleNeed, kTitleFloor);
    const double own = std::min(titleOwn, kTitleMax);
    if (title >= std::max(floor, own))
        return {std::max(0.0, title), cell};
    if (own > 0) {
        // The title line stays whole: the gaps go, then the cells narrow
        // (their labels cut), down to 96 px.
        const double roomy = space + kGaps;
        // Whole pixels, so that rounding never makes the row overflow.
        const double c = std::clamp(std::floor((roomy - own - kPillPadding) / n), kCellFloor, cell);
        const double t = std::min({titleNeed, kTitleMax, roomy - n * c - kPillPadding});
        if (t >= floor)
            return {t, c};
    }
    // Last resort, also taken when titleOwn is 0: the title is held at its floor and the cells
    // share the rest. In the example above without titleOwn, the cells get (369 − 110 − 10) / 2 =
    // 124.5 and the title 110.
    cell = std::max(kCellFloor, (space - floor - kPillPadding) / n);
    return {std::max(0.0, std::min({titleNeed, kTitleMax, space - n * cell - kPillPadding})), cell};
}

QVariantMap HomeViewModel::headerRow(double rowWidth, double titleNeed, double titleOwn, double tabLabelNeed,
                                     int tabCount, double buttonsWidth)
{
    // titleOwn comes third here but last in headerRowLayout. All of these widths are doubles, so a
    // wrong order would still compile.
    const HeaderRow row = headerRowLayout(rowWidth, titleNeed, tabLabelNeed, tabCount, buttonsWidth, titleOwn);
    return {{QStringLiteral("titleWidth"), row.titleWidth}, {QStringLiteral("tabWidth"), row.tabWidth}};
}

HomeViewModel::HomeViewModel(DownloadController &controller, AddFlow &addFlow, QObject *parent)
    : QObject(parent), m_controller(controller), m_addFlow(addFlow)
{
    // A zero timer fires on a later pass of the event loop. With this object as its context, a
    // pending call is dropped when the object is destroyed.
    m_afterFrame = [this](std::function<void()> fn) { QTimer::singleShot(0, this, std::move(fn)); };
    connect(&controller, &DownloadController::tasksChanged, this, &HomeViewModel::countsChanged);
    connect(&controller, &DownloadController::torrentsChanged, this, &HomeViewModel::countsChanged);
    connect(&addFlow, &AddFlow::changed, this, &HomeViewModel::addFlowChanged);
    // The subtitle and the busy text follow the language.
    connect(&controller, &DownloadController::settingsChanged, this, &HomeViewModel::countsChanged);
    connect(&controller, &DownloadController::settingsChanged, this, &HomeViewModel::addFlowChanged);
    connect(&controller, &DownloadController::taskAdded, this, &HomeViewModel::scrollToTopRequested);
}

int HomeViewModel::running() const
{
    return runningCount(m_controller.queue().tasks());
}

int HomeViewModel::downloadsCount() const
{
    return int(m_controller.queue().tasks().size());
}

int HomeViewModel::torrentsCount() const
{
    return int(m_controller.torrents().size());
}

void HomeViewModel::setTabIndex(int index)
{
    // Without this test, setting the current tab again would notify the bindings for nothing.
    if (index == m_tabIndex)
        return;
    m_tabIndex = index;
    Q_EMIT tabIndexChanged();
}

QString HomeViewModel::analyzeError() const
{
    return m_addFlow.shownError().value_or(QString());
}

bool HomeViewModel::isAnalyzing() const
{
    return m_addFlow.isAnalyzing();
}

QString HomeViewModel::fetchingText() const
{
    return kestro::uiText(m_addFlow.isProbing() ? "fetchingFileInfo" : "fetchingInfo");
}

void installHandOverHooks(HomeViewModel &home, LinkBarModel &linkBar, DownloadController &controller)
{
    // The delayed calls may run after one of the three objects is gone, so they hold guarded
    // pointers and test them again. The outer lambdas need no test of the screen, because home is
    // the context of their connections.
    QPointer<LinkBarModel> bar(&linkBar);
    QPointer<HomeViewModel> screen(&home);
    QPointer<DownloadController> source(&controller);
    // Each hook takes its field after the frame: two hand-overs within one
    // frame act once, on the newer value.
    QObject::connect(&controller, &DownloadController::tabRequested, &home, [screen, source] {
        screen->afterFrame([screen, source] {
            if (!screen || !source)
                return;
            if (const auto tab = source->takeRequestedTab())
                screen->setTabIndex(*tab);
        });
    });
    QObject::connect(&controller, &DownloadController::linkHandedOver, &home, [screen, bar, source] {
        screen->afterFrame([bar, source] {
            if (!bar || !source)
                return;
            const auto link = source->takePendingLink();
            if (!link)
                return;
            // The text is set first because analyze() reads the link back from the field.
            bar->setText(*link);
            bar->analyze();
        });
    });
    QObject::connect(&controller, &DownloadController::noLinkFlagSet, &home, [screen, source] {
        screen->afterFrame([screen, source] {
            if (screen && source && source->takeNoLinkFlag())
                Q_EMIT screen->noticeRequested(kestro::uiText("quickAddNoLink"), 2000);
        });
    });
}

} // namespace kestro
