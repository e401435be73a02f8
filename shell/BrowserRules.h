#pragma once

// The in-app browser's rules on addresses: which navigations are files to
// hand off, which reported addresses are media, what the address bar's text
// becomes, and the two browser identities.

#include <QString>
#include <QStringList>
#include <optional>

namespace kestro {

// The endings, without the dot, that make a link or a navigation a file to
// download; the click script carries the same list.
const QStringList &downloadFileExtensions();

// The lower-cased text after the last "." of the address's path, when that
// is one of downloadFileExtensions; none otherwise (also for a text that is
// no address).
std::optional<QString> downloadExtensionOf(const QString &url);

// Whether a reported address is media the page plays: its path (the whole
// text when it is no address), lower-cased, ends with one of ".mp4",
// ".m3u8", ".mpd", ".webm", ".mkv", ".ts", ".mp3", ".m4a". Query and
// fragment take no part.
bool isSniffedMediaUrl(const QString &url);

// What the address bar's text opens: an http(s) address (scheme in any
// letter case) unchanged; a word without "." or words with a blank become a
// web search; a name with "." and no blank gets "https://" in front. None
// for a blank text.
std::optional<QString> addressFromInput(const QString &text);

// The web search engine, whose front page is also the default home page.
inline constexpr const char *kSearchHost = "duckduckgo.com";

QString desktopUserAgent();
QString mobileUserAgent();

} // namespace kestro
