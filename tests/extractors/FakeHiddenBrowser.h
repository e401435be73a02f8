#pragma once

// A hidden browser for the extractor tests: each page address has a plan of
// loads, requests and script answers on a clock in milliseconds, and the
// browser records what the runs asked of it.

#include "extractors/HiddenBrowser.h"
#include "extractors/WebViewExtractor.h"

#include <QHash>
#include <QObject>
#include <QTimer>

#include <memory>

namespace kestro::test {

class FakeHiddenBrowser : public HiddenBrowser {
public:
    struct Plan {
        QList<int> loadsAt = {0};            // each finished load, ms after load()
        QList<QPair<int, QString>> requests; // ms after load(), address
        // The answer to the n-th script run on the page (n from 0); none by default.
        std::function<std::optional<QString>(const QString &script, ScriptWorld world, int n)> answer;
    };
    struct Opened {
        QString url;
        PageOptions options;
        QStringList scripts;
        QList<ScriptWorld> worlds;
        bool disposed = false;
    };

    QHash<QString, Plan> plans; // by page address; an address without a plan loads once and answers nothing
    QList<std::shared_ptr<Opened>> opened;
    QList<BrowserCookie> store;
    QList<QList<BrowserCookie>> writes;
    int openNow = 0;
    int mostOpen = 0;

    std::unique_ptr<HiddenPage> openPage(PageOptions options) override
    {
        auto record = std::make_shared<Opened>();
        record->options = options;
        opened.append(record);
        mostOpen = std::max(mostOpen, ++openNow);
        return std::make_unique<Page>(this, record);
    }

    QCoro::Task<QList<QPair<QString, QString>>> cookiesFor(QUrl url) override
    {
        QList<QPair<QString, QString>> found;
        const QString host = QLatin1Char('.') + url.host();
        for (const BrowserCookie &c : store) {
            if (host.endsWith(c.domain))
                found.append({c.name, c.value});
        }
        co_return found;
    }

    QCoro::Task<> writeCookies(QUrl, QList<BrowserCookie> cookies) override
    {
        writes.append(cookies);
        for (const BrowserCookie &c : cookies) {
            store.erase(
                std::remove_if(store.begin(), store.end(),
                               [&c](const BrowserCookie &o) { return o.name == c.name && o.domain == c.domain; }),
                store.end());
            store.append(c);
        }
        co_return;
    }

private:
    class Page : public QObject, public HiddenPage {
    public:
        Page(FakeHiddenBrowser *browser, std::shared_ptr<Opened> record)
            : m_browser(browser), m_record(std::move(record))
        {
        }
        ~Page() override
        {
            m_record->disposed = true;
            --m_browser->openNow;
        }
        void load(const QUrl &url) override
        {
            m_record->url = url.toString();
            m_plan = m_browser->plans.value(m_record->url);
            for (int at : m_plan.loadsAt)
                QTimer::singleShot(at, this, [this] {
                    if (onLoaded)
                        onLoaded();
                });
            for (const auto &[at, request] : m_plan.requests)
                QTimer::singleShot(at, this, [this, request] {
                    if (m_record->options.reportRequests && onRequest)
                        onRequest(request);
                });
        }
        void runScript(const QString &script, ScriptWorld world,
                       std::function<void(std::optional<QString>)> done) override
        {
            m_record->scripts.append(script);
            m_record->worlds.append(world);
            const int n = m_calls++;
            const auto value = m_plan.answer ? m_plan.answer(script, world, n) : std::nullopt;
            QTimer::singleShot(0, this, [done, value] { done(value); });
        }

    private:
        FakeHiddenBrowser *m_browser;
        std::shared_ptr<Opened> m_record;
        Plan m_plan;
        int m_calls = 0;
    };
};

} // namespace kestro::test

#include "extractors/SiteExtractor.h"

namespace kestro::test {

// The fake installed as the hidden browser of `sites` for one test, with
// limits in milliseconds; the extractors get none again afterwards.
class BrowserScope {
public:
    BrowserScope(FakeHiddenBrowser &browser, SiteExtractor &sites) : m_sites(sites), m_saved(runs().timings())
    {
        runs().setBrowser(&browser);
        runs().setTimings(
            {.scriptPollMs = 10, .playPollMs = 20, .scriptLimitMs = 400, .sniffLimitMs = 300, .settleMs = 100});
    }
    ~BrowserScope()
    {
        runs().setBrowser(nullptr);
        runs().setTimings(m_saved);
    }
    BrowserScope(const BrowserScope &) = delete;
    BrowserScope &operator=(const BrowserScope &) = delete;

private:
    WebViewExtractor &runs() { return m_sites.webView(); }
    SiteExtractor &m_sites;
    WebViewExtractor::Timings m_saved;
};

// For the site tests: a fresh fake browser installed for each test.
class FakeBrowserCase {
protected:
    std::unique_ptr<FakeHiddenBrowser> browser;

    void startBrowser(SiteExtractor &sites)
    {
        browser = std::make_unique<FakeHiddenBrowser>();
        m_scope = std::make_unique<BrowserScope>(*browser, sites);
    }
    void stopBrowser()
    {
        m_scope.reset();
        browser.reset();
    }

private:
    std::unique_ptr<BrowserScope> m_scope;
};

} // namespace kestro::test
