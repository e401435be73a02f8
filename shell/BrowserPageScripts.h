#pragma once

// The two scripts the in-app browser runs in every document. Both post their
// findings through window.__kestroPost(message, now), which the web view's
// own channel script defines: `now` true posts at once and answers whether
// the host got it, false queues it until the channel is up.

#include <QString>

namespace kestro {

// Reports every address the page fetches (resource timing entries) and the
// source of every video, audio and source element, checked each second, as
// {__kestroSniff: true, url}; each address once per document.
QString sniffScript();

// In the top document only: catches a main-button click on an http(s) link
// with a download attribute or whose path ends in one of the download
// endings, posts {__kestroDownload: true, url, name} and, only when the
// post went through, keeps the page from following the link.
QString downloadClickScript();

} // namespace kestro
