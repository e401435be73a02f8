#pragma once

// libcurl's multi interface driven by this thread's event loop: a notifier per
// socket libcurl watches and one timer for its time-outs. One per thread, shared
// by every HTTP client on it, so that connections are kept from one client's
// request to the next's.

#include <QHash>
#include <QList>
#include <QObject>
#include <QTimer>
#include <functional>
#include <vector>

#include <curl/curl.h>

class QSocketNotifier;

namespace kestro::http {

class CurlMulti : public QObject {
public:
    // The one of the calling thread, made when first asked for.
    static CurlMulti &forThisThread();
    ~CurlMulti() override;

    // Starts the transfer; `done` is called from the event loop once it ended,
    // after the handle left the multi. The handle stays the caller's.
    void add(CURL *easy, std::function<void(CURLcode)> done);
    // Stops a transfer that has not ended; `done` is not called.
    void remove(CURL *easy);
    // Pauses the transfer's receiving once libcurl has handed over all of its
    // current read (asked from the write callback, which gets a read in
    // slices: pausing there has libcurl copy the rest aside and hand it over
    // again later).
    void pauseAfterRead(CURL *easy) { m_toPause.push_back(easy); }
    // Carries out those pauses; after each call into libcurl that may read.
    void applyPauses();

    // A handle for a new transfer: one an ended transfer gave back, or a new
    // one. Reusing spares setting up libcurl's state and buffers per request.
    CURL *takeHandle();
    // A handle no transfer uses any more (not running): its options are reset
    // and it waits for the next transfer, a few at most.
    static void giveBack(CURL *easy);

private:
    CurlMulti();
    struct Watch;

    static int onSocketChange(CURL *easy, curl_socket_t s, int what, void *self, void *watch);
    static int onTimerChange(CURLM *multi, long ms, void *self);
    void act(curl_socket_t s, int events);
    void collectDone();
    void keep(CURL *easy);
    static thread_local bool s_gone;

    CURLM *m_multi = nullptr;
    QTimer m_timer;
    QHash<CURL *, std::function<void(CURLcode)>> m_running;
    QList<CURL *> m_idle;
    QHash<curl_socket_t, Watch *> m_resting;
    std::vector<CURL *> m_toPause;
};

} // namespace kestro::http
