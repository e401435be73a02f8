/*
 * Connects libcurl's socket and timer callbacks to Qt's event loop. libcurl says through
 * onSocketChange() and onTimerChange() what it wants watched; a notifier or the timer then calls
 * act(), which lets libcurl work, carries out the pauses its callbacks asked for and reports the
 * ended transfers. Running, idle and resting objects are kept per thread, so all calls for a
 * handle belong on the thread that added it.
 */
#include "core/engine/CurlMulti.h"

#include <QSocketNotifier>
#include <memory>

namespace kestro::http {

// The notifiers of one descriptor, each made when its direction is first wanted. While the socket
// is watched, libcurl holds the pointer (curl_multi_assign); between uses m_resting does.
struct CurlMulti::Watch {
    std::unique_ptr<QSocketNotifier> read;
    std::unique_ptr<QSocketNotifier> write;
};

namespace {

// A notifier may be the one whose signal is running: it goes from the loop.
void retire(std::unique_ptr<QSocketNotifier> &n)
{
    if (!n)
        return;
    n->setEnabled(false);
    n->disconnect();
    n.release()->deleteLater();
}

// Resting notifiers kept for connections that come back.
constexpr qsizetype kRestingWatches = 64;

} // namespace

thread_local bool CurlMulti::s_gone = false;

CurlMulti &CurlMulti::forThisThread()
{
    static const bool once = [] { return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; }();
    Q_UNUSED(once);
    thread_local std::unique_ptr<CurlMulti> multi(new CurlMulti);
    return *multi;
}

CurlMulti::CurlMulti() : m_multi(curl_multi_init())
{
    curl_multi_setopt(m_multi, CURLMOPT_SOCKETFUNCTION, &CurlMulti::onSocketChange);
    curl_multi_setopt(m_multi, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(m_multi, CURLMOPT_TIMERFUNCTION, &CurlMulti::onTimerChange);
    curl_multi_setopt(m_multi, CURLMOPT_TIMERDATA, this);
    // Kept connections for every host the program talks to at once (16 ranges and more).
    curl_multi_setopt(m_multi, CURLMOPT_MAXCONNECTS, 64L);
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, [this] { act(CURL_SOCKET_TIMEOUT, 0); });
}

CurlMulti::~CurlMulti()
{
    // Transfers still running are taken out without calling their `done`. The resting watches are
    // freed only after curl_multi_cleanup, because closing the kept connections may call
    // onSocketChange() again, which can add to m_resting.
    const auto running = m_running.keys();
    for (CURL *easy : running)
        curl_multi_remove_handle(m_multi, easy);
    curl_multi_cleanup(m_multi);
    s_gone = true;
    for (Watch *watch : std::as_const(m_resting)) {
        retire(watch->read);
        retire(watch->write);
        delete watch;
    }
    for (CURL *easy : std::as_const(m_idle))
        curl_easy_cleanup(easy);
}

CURL *CurlMulti::takeHandle()
{
    return m_idle.isEmpty() ? curl_easy_init() : m_idle.takeLast();
}

void CurlMulti::giveBack(CURL *easy)
{
    if (s_gone) { // a handle that outlived the thread's multi
        curl_easy_cleanup(easy);
        return;
    }
    forThisThread().keep(easy);
}

void CurlMulti::keep(CURL *easy)
{
    // Enough for the transfers that end and start again at once; each holds
    // libcurl's read buffer.
    constexpr qsizetype kIdleHandles = 4;
    if (!easy)
        return;
    if (m_idle.size() >= kIdleHandles) {
        curl_easy_cleanup(easy);
        return;
    }
    curl_easy_reset(easy);
    m_idle.append(easy);
}

void CurlMulti::add(CURL *easy, std::function<void(CURLcode)> done)
{
    m_running.insert(easy, std::move(done));
    curl_multi_add_handle(m_multi, easy); // asks for a time-out of 0 through the timer
}

void CurlMulti::remove(CURL *easy)
{
    // A pause still pending is forgotten too, so applyPauses() never meets a handle its owner has
    // since freed. For a transfer that has already ended, the rest does nothing.
    std::erase(m_toPause, easy);
    if (m_running.remove(easy))
        curl_multi_remove_handle(m_multi, easy);
}

void CurlMulti::applyPauses()
{
    while (!m_toPause.empty()) {
        CURL *easy = m_toPause.back();
        m_toPause.pop_back();
        if (m_running.contains(easy))
            curl_easy_pause(easy, CURLPAUSE_RECV);
    }
}

int CurlMulti::onSocketChange(CURL *, curl_socket_t s, int what, void *self, void *watchPtr)
{
    auto *multi = static_cast<CurlMulti *>(self);
    auto *watch = static_cast<Watch *>(watchPtr);
    if (what == CURL_POLL_REMOVE) {
        if (watch) {
            curl_multi_assign(multi->m_multi, s, nullptr);
            // A kept connection leaves after each transfer and comes back with
            // the next: its notifiers wait, off, for that.
            if (watch->read)
                watch->read->setEnabled(false);
            if (watch->write)
                watch->write->setEnabled(false);
            // A second watch for the same number would overwrite the first in the hash and leak
            // it, so it is retired instead.
            if (multi->m_resting.size() < kRestingWatches && !multi->m_resting.contains(s)) {
                multi->m_resting.insert(s, watch);
            } else {
                retire(watch->read);
                retire(watch->write);
                delete watch;
            }
        }
        return 0;
    }
    if (!watch) {
        // Notifiers watch a descriptor's number, whichever socket has it now.
        watch = multi->m_resting.take(s);
        if (!watch)
            watch = new Watch;
        // From now on libcurl passes this watch back as `watchPtr` for the socket, until the
        // removal above clears it.
        curl_multi_assign(multi->m_multi, s, watch);
    }
    // Brings one direction in line with what libcurl wants. Going from CURL_POLL_IN to
    // CURL_POLL_OUT switches the read notifier off but keeps it, and makes or re-enables the write
    // one.
    const auto want = [&](std::unique_ptr<QSocketNotifier> &n, QSocketNotifier::Type type, bool on, int event) {
        if (!on) {
            if (n)
                n->setEnabled(false);
            return;
        }
        if (!n) {
            n = std::make_unique<QSocketNotifier>(qintptr(s), type);
            connect(n.get(), &QSocketNotifier::activated, multi, [multi, s, event] { multi->act(s, event); });
        }
        n->setEnabled(true);
    };
    want(watch->read, QSocketNotifier::Read, what == CURL_POLL_IN || what == CURL_POLL_INOUT, CURL_CSELECT_IN);
    want(watch->write, QSocketNotifier::Write, what == CURL_POLL_OUT || what == CURL_POLL_INOUT, CURL_CSELECT_OUT);
    return 0;
}

int CurlMulti::onTimerChange(CURLM *, long ms, void *self)
{
    auto *multi = static_cast<CurlMulti *>(self);
    // A negative time means libcurl needs no timer; 0 fires on the next pass of the event loop. A
    // new time replaces the one before, as there is a single timer for all transfers.
    if (ms < 0)
        multi->m_timer.stop();
    else
        multi->m_timer.start(int(ms));
    return 0;
}

void CurlMulti::act(curl_socket_t s, int events)
{
    int running = 0;
    curl_multi_socket_action(m_multi, s, events, &running);
    // Only here has libcurl handed over its whole read, so the pauses asked for in the write
    // callbacks take effect now, before ended transfers are collected.
    applyPauses();
    collectDone();
}

void CurlMulti::collectDone()
{
    int left = 0;
    while (CURLMsg *msg = curl_multi_info_read(m_multi, &left)) {
        if (msg->msg != CURLMSG_DONE)
            continue;
        // Both values are copied out first: the message is no longer valid once the handle has
        // been removed from the multi.
        CURL *easy = msg->easy_handle;
        const CURLcode result = msg->data.result;
        curl_multi_remove_handle(m_multi, easy);
        std::erase(m_toPause, easy);
        // Taken out of m_running before the call, so `done` may add the same handle again or give
        // it back.
        if (auto done = m_running.take(easy))
            done(result);
    }
}

} // namespace kestro::http
