#pragma once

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
    const char *fixture;     // JSON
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
// "speedText", "etaText", "isPaused", "retryCount", "speedSamples" and
// "chunkPercents" are taken as given), "analyzedInfo", "analyzedUrl" and
// "availableHeights" (the preview card), "analyzeErrorKey" (a text key) or
// "analyzeError", "loginUrl", "torrents" (stored torrent records),
// "linkText", "tab", "filter" (a filter's index), "pendingInstaller" (a task
// record), "clipboardLink", "updateOffer" ({"version", "pageUrl"}), "preset"
// ({"height", "audioOnly"}). Throws on a malformed fixture.
void applySnapFixture(const Json &fixture, DownloadController &controller, MainUi &ui);

// Fixture key "open", run once the screen is drawn: a list of what stands
// over it, each "rowMenu:ID", "deleteConfirm:ID", "properties:ID",
// "renameRow:ID", "renameCard", "formatSheet" or "formatSheet:TAB",
// "scheduleDate", "scheduleTime", "guide", "settings", "browser:STATE" (the
// in-app browser loading, detected, error or missing). Also "scroll": the
// download list's offset in pixels. Throws on an unknown entry.
void openSnapOverlays(const Json &fixture, DownloadController &controller, MainUi &ui);

} // namespace kestro
