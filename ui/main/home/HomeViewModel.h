#pragma once

#include "core/records/DownloadTask.h"

#include <QObject>
#include <QPointer>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <vector>

namespace kestro {

class AddFlow;
class DownloadController;

// Tasks that are running: downloading, merging or paused, and not paused by the user.
int runningCount(const DownloadTaskList &tasks);
// "tag" with nothing running, else "n" and the count: a change of key replays
// the subtitle's transition.
QString subtitleKeyFor(int running);
QString subtitleFor(int running);
// Header and body inset: the content is at most 1560 px wide and centred.
double contentInset(double windowWidth);
double headerSidePadding(double windowWidth);
// The tab thumb's horizontal alignment for cell `index` of `count`, −1 to +1.
double tabThumbAlignment(int index, int count);

// The widths of the header row's two flexible parts, in px.
struct HeaderRow {
    double titleWidth = 0; // the title column; its lines are cut with an ellipsis within it
    double tabWidth = 0;   // one tab cell
};
// The header row inside its side padding is `rowWidth` wide; `titleNeed` is
// the wider of the title and subtitle lines, `tabLabelNeed` the widest tab
// label with its count pill, `buttonsWidth` the three round buttons, and
// `titleOwn` the title line alone (0: not known). Cells are 132 px, wider
// when a label needs it. When the row is short the subtitle gives way
// first; to keep the title line whole, the gaps around the tabs and then
// the cells give way (their labels cut) down to 96 px; after that the title
// is cut, down to 110 px, so nothing in the row overlaps down to a 640-px
// window.
HeaderRow headerRowLayout(double rowWidth, double titleNeed, double tabLabelNeed, int tabCount, double buttonsWidth,
                          double titleOwn = 0);

// What the home frame shows, read from DownloadController and the screen's own
// state; QML only draws it.
class HomeViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the application")
    Q_PROPERTY(int runningCount READ running NOTIFY countsChanged)
    Q_PROPERTY(int downloadsCount READ downloadsCount NOTIFY countsChanged)
    Q_PROPERTY(int torrentsCount READ torrentsCount NOTIFY countsChanged)
    Q_PROPERTY(QString subtitleKey READ subtitleKey NOTIFY countsChanged)
    Q_PROPERTY(QString subtitle READ subtitle NOTIFY countsChanged)
    Q_PROPERTY(int tabIndex READ tabIndex WRITE setTabIndex NOTIFY tabIndexChanged)
    Q_PROPERTY(QString analyzeError READ analyzeError NOTIFY addFlowChanged)
    Q_PROPERTY(bool isAnalyzing READ isAnalyzing NOTIFY addFlowChanged)
    Q_PROPERTY(QString fetchingText READ fetchingText NOTIFY addFlowChanged)
public:
    // Runs `fn` once after the frame being drawn now.
    using AfterFrame = std::function<void(std::function<void()> fn)>;

    HomeViewModel(DownloadController &controller, AddFlow &addFlow, QObject *parent = nullptr);

    int running() const;
    int downloadsCount() const;
    int torrentsCount() const;
    QString subtitleKey() const { return subtitleKeyFor(running()); }
    QString subtitle() const { return subtitleFor(running()); }
    int tabIndex() const { return m_tabIndex; }
    void setTabIndex(int index);
    QString analyzeError() const;
    bool isAnalyzing() const;
    // "fetchingFileInfo" while a plain file is probed, else "fetchingInfo".
    QString fetchingText() const;

    Q_INVOKABLE static double sidePadding(double windowWidth) { return headerSidePadding(windowWidth); }
    Q_INVOKABLE static double inset(double windowWidth) { return contentInset(windowWidth); }
    Q_INVOKABLE static double thumbAlignment(int index, int count) { return tabThumbAlignment(index, count); }
    // headerRowLayout as { titleWidth, tabWidth }.
    Q_INVOKABLE static QVariantMap headerRow(double rowWidth, double titleNeed, double titleOwn, double tabLabelNeed,
                                             int tabCount, double buttonsWidth);

    void setAfterFrame(AfterFrame afterFrame) { m_afterFrame = std::move(afterFrame); }
    // A hand-over from the shell runs after the frame being drawn now.
    void afterFrame(std::function<void()> fn) { m_afterFrame(std::move(fn)); }

signals:
    void countsChanged();
    void tabIndexChanged();
    // The status of the add flow: its error, busy flag and busy text.
    void addFlowChanged();
    // The downloads list animates to offset 0 (300 ms, ease-out).
    void scrollToTopRequested();
    // A short floating message (the hotkey's quickAddNoLink, 2 seconds).
    void noticeRequested(const QString &text, int durationMs);

private:
    DownloadController &m_controller;
    AddFlow &m_addFlow;
    int m_tabIndex = 0;
    AfterFrame m_afterFrame;
};

class LinkBarModel;

// The hand-overs of the controller that the home screen takes after a frame:
// a requested tab is shown; a handed-over link goes into the link field and
// is analysed; the hotkey's no-link flag becomes a notice.
void installHandOverHooks(HomeViewModel &home, LinkBarModel &linkBar, DownloadController &controller);

} // namespace kestro
