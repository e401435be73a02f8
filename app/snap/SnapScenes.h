#pragma once

#include "core/records/Json.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace kestro {

class DownloadController;
class LinkBarModel;
class HomeViewModel;

// A scene: which screen starts, and the state it shows unless a fixture
// file gives another.
struct SnapScene {
    const char *name;
    // "splash-still", "home", "mini" (the mini window alone) or "mini-mode"
    // (the window's root in mini mode).
    const char *startScreen;
    const char *fixture;     // JSON
};

QStringList snapSceneNames();
std::optional<SnapScene> findSnapScene(const QString &name);

// Fixture keys: "tasks" (stored task records; "status", "speedText",
// "etaText", "isPaused", "retryCount", "speedSamples" and "chunkPercents" are
// taken as given), "analyzedInfo" and "analyzedUrl" (the preview card), "torrents" (stored torrent records), "linkText",
// "analyzeError", "tab". Throws on a malformed fixture.
void applySnapFixture(const Json &fixture, DownloadController &controller, LinkBarModel &linkBar, HomeViewModel &home);

} // namespace kestro
