/*
 * Derives what the home screen shows from the controller and passes one-time requests from the
 * controller on to the view models. The counts and texts are read afresh on each call, so build()
 * only has to emit changed(). It runs on every controller change and tab switch, and also
 * schedules through m_afterFrame the hooks whose condition holds. installHandOverHooks() uses
 * these to deliver a requested tab and a pending link, the latter by way of LinkBarModel.
 */
#include "ui/main/HomeViewModel.h"

#include "controller/DownloadController.h"
#include "core/texts/Localisation.h"

#include <QTimer>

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

// Half of what exceeds 1560 goes to each side: a width of 1960 gives 200, while 1560 or less gives
// 0.
double contentInset(double windowWidth)
{
    return std::max(0.0, (windowWidth - 1560) / 2);
}

double headerSidePadding(double windowWidth)
{
    return contentInset(windowWidth) + 20;
}

// Spreads the tabs evenly from -1 to 1: of three tabs, index 0 gives -1, 1 gives 0 and 2 gives 1.
// A single tab would divide by zero, hence the early return.
double tabThumbAlignment(int index, int count)
{
    if (count <= 1)
        return 0;
    return 2.0 * index / (count - 1) - 1;
}

HomeViewModel::HomeViewModel(DownloadController &controller, QObject *parent)
    : QObject(parent), m_controller(controller)
{
    // Until another scheduler is set, work waits for the next pass of the event loop; with this as
    // context it is dropped if the model is gone.
    m_afterFrame = [this](std::function<void()> fn) { QTimer::singleShot(0, this, std::move(fn)); };
    connect(&m_controller, &DownloadController::changed, this, &HomeViewModel::build);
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
    if (index == m_tabIndex)
        return;
    m_tabIndex = index;
    build();
}

QString HomeViewModel::analyzeError() const
{
    return m_controller.addFlow().analyzeError().value_or(QString());
}

bool HomeViewModel::isAnalyzing() const
{
    return m_controller.addFlow().isAnalyzing();
}

QString HomeViewModel::fetchingText() const
{
    return kestro::uiText(m_controller.addFlow().isProbing() ? "fetchingFileInfo" : "fetchingInfo");
}

void HomeViewModel::addHandOverHook(std::function<bool()> isSet, std::function<void()> run)
{
    auto hook = std::make_shared<Hook>();
    hook->isSet = std::move(isSet);
    hook->run = std::move(run);
    m_hooks.push_back(std::move(hook));
}

void HomeViewModel::build()
{
    QPointer<HomeViewModel> self(this);
    m_controller.scrollListToTop = [self] {
        if (self)
            Q_EMIT self->scrollToTopRequested();
    };
    for (const auto &hook : m_hooks) {
        // A hook already waiting is not queued again when build() runs several times before the
        // frame.
        if (hook->scheduled || !hook->isSet())
            continue;
        hook->scheduled = true;
        m_afterFrame([hook] {
            // Cleared before run(), which may itself lead back to build() and need to schedule the
            // hook anew.
            hook->scheduled = false;
            hook->run();
        });
    }
    Q_EMIT changed();
}

void installHandOverHooks(HomeViewModel &home, LinkBarModel &linkBar, DownloadController &controller)
{
    QPointer<DownloadController> c(&controller);
    QPointer<LinkBarModel> bar(&linkBar);
    QPointer<HomeViewModel> screen(&home);
    home.addHandOverHook([c] { return c && c->requestedTab; },
                         [c, screen] {
                             // Checked again because the request may have been taken or an object
                             // destroyed since the hook was scheduled.
                             if (!c || !screen || !c->requestedTab)
                                 return;
                             // The request is emptied before setTabIndex() runs, as the build() in
                             // there would otherwise find it still set and schedule this hook once
                             // more.
                             screen->setTabIndex(*std::exchange(c->requestedTab, std::nullopt));
                         });
    home.addHandOverHook([c] { return c && c->pendingLink; },
                         [c, bar] {
                             if (!c || !bar || !c->pendingLink)
                                 return;
                             bar->setText(*std::exchange(c->pendingLink, std::nullopt));
                             bar->analyze();
                         });
}

LinkBarModel::LinkBarModel(Actions actions, QObject *parent) : QObject(parent), m_actions(std::move(actions)) {}

void LinkBarModel::setText(const QString &text)
{
    if (text == m_text)
        return;
    m_text = text;
    Q_EMIT textChanged();
}

// Returns false, starting nothing, when the text is blank or no action was given.
bool LinkBarModel::analyze()
{
    const QString link = m_text.trimmed();
    if (link.isEmpty() || !m_actions.analyze)
        return false;
    m_actions.analyze(link);
    return true;
}

void LinkBarModel::clear()
{
    setText(QString());
    clearAnalysis();
}

} // namespace kestro
