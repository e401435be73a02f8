#pragma once

#include "core/engine/Await.h"
#include "extractors/HiddenBrowser.h"

#include <QDeadlineTimer>
#include <QHash>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

namespace kestro {

// Ends a collecting run early; the run gives what it has collected so far.
class HiddenRunCancel {
public:
    void cancel();
    bool isCancelled() const { return m_cancelled; }

private:
    friend class WebViewExtractor;
    bool m_cancelled = false;
    std::function<void()> m_onCancel;
};

// Runs of the hidden browser for the sites that hand out their media
// addresses only to a page that plays them. Without a browser every run
// gives none. At most two hidden pages are open at once: a run waits for a
// free one within its own limit. A run that would open its page after its
// `notAfter` gives none.
class WebViewExtractor {
public:
    struct Timings {
        int scriptPollMs = 800;
        int playPollMs = 2000;
        int scriptLimitMs = 20000;
        int sniffLimitMs = 15000;
        int settleMs = 5000; // collecting's default
    };
    static constexpr int kMaxPages = 2;
    static constexpr qsizetype kMaxScriptResult = 4 * 1024 * 1024;
    static constexpr qsizetype kMaxMediaUrl = 16 * 1024;
    static constexpr qsizetype kMaxMediaUrls = 200;

    explicit WebViewExtractor(HiddenBrowser *browser = nullptr) : m_browser(browser) { }
    WebViewExtractor(const WebViewExtractor &) = delete;
    WebViewExtractor &operator=(const WebViewExtractor &) = delete;

    void setBrowser(HiddenBrowser *browser) { m_browser = browser; }
    bool hasBrowser() const { return m_browser != nullptr; }
    void setTimings(Timings timings) { m_timings = timings; }
    const Timings &timings() const { return m_timings; }

    struct ScriptOptions {
        std::optional<QString> seedCookie; // the stored Cookie header to seed first
        bool allowAutoplay = false;
        ScriptWorld world = ScriptWorld::isolated;
        QDeadlineTimer notAfter = QDeadlineTimer(QDeadlineTimer::Forever);
    };
    // The script's first text result that is neither empty, "null" nor
    // "undefined" (at most kMaxScriptResult long), polled after every load;
    // none after the script limit.
    QCoro::Task<std::optional<QString>> runScript(QString pageUrl, QString script, ScriptOptions options);

    // The first request that isInstagramMediaUrl accepts, while the page plays; none after the sniff limit.
    QCoro::Task<std::optional<QString>>
    sniffMediaUrl(QString pageUrl, QDeadlineTimer notAfter = QDeadlineTimer(QDeadlineTimer::Forever));

    struct CollectOptions {
        std::optional<QString> script; // run every play poll; none: mute and play
        int settleMs = -1;             // negative: the default
        std::optional<QString> seedCookie;
        QDeadlineTimer notAfter = QDeadlineTimer(QDeadlineTimer::Forever);
        std::shared_ptr<HiddenRunCancel> cancel;
    };
    // The accepted http(s) requests in the order first seen (each at most
    // kMaxMediaUrl long, at most kMaxMediaUrls), until `settle` after the
    // first or the overall limit.
    QCoro::Task<QStringList> collectMediaUrls(QString pageUrl, std::function<bool(const QString &)> filter, int limitMs,
                                              CollectOptions options);

    // Writes the stored Cookie header's pairs into the hidden store, unless
    // it is the header this site was last seeded with (the hidden store's
    // cookies, those the pages set included, then stay as they are).
    QCoro::Task<> seedCookies(QString pageUrl, QString storedCookie);

    // The hidden store's cookies for the address as a Cookie header; none when it holds none.
    QCoro::Task<std::optional<QString>> cookieHeaderFor(QString pageUrl);

    static const QString kMuteAndPlay;

private:
    QCoro::Task<bool> takePage(QDeadlineTimer until, QDeadlineTimer notAfter);
    void releasePage();
    // The browser's page for a taken slot; the slot goes back when the
    // engine cannot make one (its error reaches the caller).
    std::unique_ptr<HiddenPage> openTakenPage(HiddenBrowser::PageOptions options);

    HiddenBrowser *m_browser;
    Timings m_timings;
    int m_openPages = 0;
    std::shared_ptr<engine::AsyncEvent> m_pageFreed = std::make_shared<engine::AsyncEvent>();
    QHash<QString, QString> m_seeded; // site key → the header it was last seeded with
};

// The filters of the runs' requests (Facebook's and Instagram's CDN, TikTok's hosts).
bool isInstagramMediaUrl(const QString &url);
bool isTikTokMediaUrl(const QString &url);
bool isFacebookMediaUrl(const QString &url);
// What a Facebook media address says it is ("progressive", "dash", "audio"…), lower case; none when it says nothing.
std::optional<QString> facebookEfgTag(const QString &url);

} // namespace kestro
