#pragma once

#include "controller/ExtensionBridgeFake.h"
#include "core/records/Json.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <optional>

namespace kestro {

class DownloadController;
struct MainUi;

// A scene: which screen starts, the state it shows unless a fixture file
// gives another, and its window size unless --size gives another.
struct SnapScene {
    const char *name;
    // "splash-still", "home", "mini" (the mini window alone) or "mini-mode"
    // (the window's root in mini mode).
    const char *startScreen;
    const char *fixture; // JSON
    int width = 900;
    int height = 640;
};

QStringList snapSceneNames();
std::optional<SnapScene> findSnapScene(const QString &name);
// The scene's fixture with the overlays it opens.
Json snapSceneFixture(const SnapScene &scene);

// The scenes' clock stands still at the fixture's "now" (local ISO time),
// else at this moment.
QDateTime snapNow(const Json &fixture);

// Fixture keys of the state: "tasks" (stored task records; "status",
// "speedText", "bytesPerSecond" (the speed the text shows), "etaText",
// "isPaused", "retryCount", "speedSamples" and "chunkPercents" are taken as
// given), "analyzedInfo", "analyzedUrl" and
// "availableHeights" (the preview card), "analyzeErrorKey" (a text key) or
// "analyzeError", "loginUrl", "torrents" (stored torrent records),
// "linkText", "tab", "filter" (a filter's index), "pendingTorrent" (a stored
// torrent record; "status", "speedText", "etaText", "peers", "seeds",
// "utpPeers" and "error" are taken as given here and in "torrents"),
// "pendingInstaller" (a task
// record), "clipboardLink", "updateOffer" ({"version", "pageUrl"}), "preset"
// ({"height", "audioOnly"}), "pendingApproval" ({"browser", "id"}: the
// extension offered for approval), "analyzing" (the fetching indicator:
// "page" or "file"), "stateNotices" (each {"key": a text key, "fields":
// {"{name}": value}}). Throws on a malformed fixture.
void applySnapFixture(const Json &fixture, DownloadController &controller, MainUi &ui);

// Fixture key "open", run once the screen is drawn: a list of what stands
// over it, each "rowMenu:ID", "deleteConfirm:ID", "properties:ID",
// "renameRow:ID", "renameCard", "formatSheet" or "formatSheet:TAB",
// "scheduleDate", "scheduleTime", "guide", "settings", "addTorrent" or
// "addTorrent:busy" (with "magnetText" in its field), "torrentFiles" (the
// pending torrent), "torrentMenu:ID", "torrentOpen:ID",
// "torrentProperties:ID", "browser:STATE" (the in-app browser loading,
// detected, error or missing). Also "scroll": the
// download list's offset in pixels. Throws on an unknown entry.
void openSnapOverlays(const Json &fixture, DownloadController &controller, MainUi &ui);

// The fixture key "bridge": {"live", "browser", "port", "approved"} set on
// the fake bridge; absent: no port, never live.
void applySnapBridge(const Json &fixture, FakeExtensionBridge &bridge);
// The fixture key "extensionFolder".
std::optional<QString> snapExtensionFolder(const Json &fixture);

// Run a few frames after the overlays opened, once they are laid out:
// "settingsSection" scrolls the settings sheet to a section ("about",
// "proxy"...), "about" sets the about card ("checking", "upToDate" or
// {"version"} of an update found), "speedResult" the speed test's result.
void settleSnapOverlays(const Json &fixture, MainUi &ui);

} // namespace kestro
