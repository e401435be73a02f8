/*
 * Holds named, fixed states of the program's window and puts one of them into a live controller
 * and user interface. snapSceneFixture() joins a scene's JSON with its overlay row, and the joined
 * object is what the other functions read. applySnapFixture() has to run before
 * openSnapOverlays(), which looks for the rows and the pending torrent it makes;
 * settleSnapOverlays() follows, since it works on a sheet that is already open. A missing row, an
 * unknown overlay kind or an unknown settings section throws std::runtime_error.
 */
#include "app/snap/SnapScenes.h"

#include "controller/DownloadController.h"
#include "core/base/Detached.h"
#include "core/records/DateTimeText.h"
#include "core/records/DownloadStatus.h"
#include "core/records/TorrentStatus.h"
#include "core/texts/Localisation.h"
#include "shell/BrowserFakes.h"
#include "shell/BrowserScreenState.h"
#include "ui/main/MainUi.h"

#include <QQmlComponent>
#include <QQmlEngine>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QQuickItem>
#include <QTemporaryDir>
#include <stdexcept>

namespace kestro {

namespace {

// Three running downloads, in the order the list takes them. speedText and bytesPerSecond are two
// separate fields that have to be kept in step by hand, in units of 1024: 12.4 MB/s is 12.4 *
// 1048576 = 13002342 bytes. These literals are parsed only when a scene is asked for, so a JSON
// mistake shows up then and not at compile time.
constexpr const char *kRunning = R"json({
  "tasks": [
    {"id": "task_3", "url": "https://cdn.example/films/harbour-lights-4k.mp4",
     "info": {"id": "h", "title": "Harbour Lights (4K)", "isDirect": true},
     "status": "downloading", "progress": 72.4, "totalSize": "1.8 GB", "speedText": "12.4 MB/s", "bytesPerSecond": 13002342},
    {"id": "task_2", "url": "https://mirror.example/iso/distro-12.5-amd64.iso",
     "info": {"id": "d", "title": "distro-12.5-amd64.iso", "isDirect": true},
     "status": "downloading", "progress": 38.0, "totalSize": "3.9 GB", "speedText": "8.1 MB/s", "bytesPerSecond": 8493466},
    {"id": "task_1", "url": "https://audio.example/podcast/episode-41.m4a",
     "info": {"id": "p", "title": "Night Shift Podcast — Episode 41", "isDirect": true},
     "status": "downloading", "progress": 9.5, "totalSize": "64.2 MB", "speedText": "1.2 MB/s", "bytesPerSecond": 1258291}
  ]
})json";

// A direct file analysed and waiting in the preview card.
constexpr const char *kPreviewDirect = R"json({
  "linkText": "https://files.example/reports/annual-report-2026.pdf",
  "analyzedUrl": "https://files.example/reports/annual-report-2026.pdf",
  "analyzedInfo": {"id": "r", "title": "annual-report-2026.pdf", "isDirect": true, "viewCount": "4.2 MB",
                   "formats": [{"format_id": "direct", "ext": "pdf", "filesize": 4404019}]}
})json";

// One task of every status, running ones with and without the user's pause.
constexpr const char *kEveryStatus = R"json({
  "tasks": [
    {"id": "task_9", "url": "https://cdn.example/v/harbour.mp4", "qualityLabel": "1080p HD",
     "info": {"id": "h", "title": "Harbour Lights (4K)", "isDirect": false},
     "status": "downloading", "progress": 62.4, "totalSize": "1.8 GB", "speedText": "12.4 MB/s", "bytesPerSecond": 13002342, "etaText": "1m 12s"},
    {"id": "task_8", "url": "https://mirror.example/iso/distro.iso",
     "info": {"id": "d", "title": "distro-12.5-amd64.iso", "isDirect": true},
     "status": "downloading", "isPaused": true, "progress": 38.0, "totalSize": "3.9 GB"},
    {"id": "task_7", "url": "https://cdn.example/a/podcast.m4a", "info": {"id": "p", "title": "Night Shift Podcast", "isDirect": true},
     "status": "queued", "progress": 0},
    {"id": "task_6", "url": "https://cdn.example/f/lecture.mp4", "info": {"id": "l", "title": "Lecture 4: Signals", "isDirect": true},
     "status": "scheduled", "progress": 0, "scheduledAt": "2026-12-16T08:00:00.000"},
    {"id": "task_5", "url": "https://files.example/setup.exe", "info": {"id": "s", "title": "setup-2.3.exe", "isDirect": true},
     "status": "completed", "progress": 100, "totalSize": "88.0 MB", "filePath": "/tmp/setup-2.3.exe", "category": "Apps"},
    {"id": "task_4", "url": "https://files.example/archive.zip", "info": {"id": "z", "title": "photos-2026.zip", "isDirect": true},
     "status": "error", "progress": 12.0, "retryCount": 3, "errorMessage": "Connection failed"},
    {"id": "task_3", "url": "https://files.example/notes.pdf", "info": {"id": "n", "title": "notes.pdf", "isDirect": true},
     "status": "cancelled", "progress": 40.0, "isPaused": true,
     "chunkPercents": [100, 100, 84, 61, 40, 22, 9, 0], "speedSamples": [800, 1200, 2100, 2600, 2400, 3000]},
    {"id": "task_2", "url": "https://files.example/movie.mkv", "info": {"id": "m", "title": "movie.mkv", "isDirect": true},
     "status": "cancelled", "progress": 5.0}
  ]
})json";

// One running task for the two 320 by 120 scenes. "mini-window" and "mini-mode" share this state
// and differ only in the view their rows name.
constexpr const char *kMini = R"json({
  "tasks": [
    {"id": "task_1", "url": "https://cdn.example/v/harbour.mp4", "info": {"id": "h", "title": "Harbour Lights (4K)", "isDirect": true},
     "status": "downloading", "progress": 41.6, "totalSize": "1.8 GB", "speedText": "12.4 MB/s", "bytesPerSecond": 13002342}
  ]
})json";

// Finished rows only, so each is on screen for its menu.
constexpr const char *kFinished = R"json({
  "tasks": [
    {"id": "task_5", "url": "https://files.example/releases/setup-2.3.exe", "info": {"id": "s", "title": "setup-2.3.exe", "isDirect": true},
     "status": "completed", "progress": 100, "totalSize": "88.0 MB", "filePath": "/home/user/Downloads/Kestro/setup-2.3.exe",
     "category": "Apps", "addedAt": "2026-12-15T18:42:00.000"},
    {"id": "task_4", "url": "https://files.example/archive.zip", "info": {"id": "z", "title": "photos-2026.zip", "isDirect": true},
     "status": "error", "progress": 12.0, "retryCount": 3, "errorMessage": "Connection failed"},
    {"id": "task_2", "url": "https://files.example/movie.mkv", "info": {"id": "m", "title": "movie.mkv", "isDirect": true},
     "status": "cancelled", "progress": 5.0}
  ]
})json";

// The list as a user sees it at first: a few finished files with their sizes,
// and a torrent, so both tabs count.
constexpr const char *kSizes = R"json({
  "tasks": [
    {"id": "task_3", "url": "https://files.example/lecture-4.mp4", "info": {"id": "l", "title": "lecture-4.mp4", "isDirect": true},
     "status": "completed", "progress": 100, "totalSize": "501.5 MB", "filePath": "/home/user/Downloads/Kestro/lecture-4.mp4",
     "addedAt": "2026-12-15T18:42:00.000"},
    {"id": "task_2", "url": "https://files.example/notes.pdf", "info": {"id": "n", "title": "notes.pdf", "isDirect": true},
     "status": "completed", "progress": 100, "totalSize": "2.4 MB", "filePath": "/home/user/Downloads/Kestro/notes.pdf",
     "addedAt": "2026-12-15T18:40:00.000"},
    {"id": "task_1", "url": "https://files.example/photos.zip", "info": {"id": "z", "title": "photos.zip", "isDirect": true},
     "status": "completed", "progress": 100, "totalSize": "1.2 GB", "filePath": "/home/user/Downloads/Kestro/photos.zip",
     "addedAt": "2026-12-15T18:30:00.000"}
  ],
  "torrents": [
    {"id": "4c5d6e7f8091a2b3c4d5e6f708192a3b4c5d6e7f", "name": "open-movie-4k.mkv", "status": "completed", "progress": 100,
     "totalSize": 2254857830, "files": [{"path": "open-movie-4k.mkv", "size": 2254857830}]}
  ]
})json";

// The torrents tab with one torrent in each state a row draws differently.
constexpr const char *kTorrents = R"json({
  "tab": 1,
  "torrents": [
    {"id": "1f0e2d3c4b5a69788796a5b4c3d2e1f001234567", "name": "Harbour Lights (2026) 1080p", "status": "fetching",
     "magnetUri": "magnet:?xt=urn:btih:1f0e2d3c4b5a69788796a5b4c3d2e1f001234567&dn=Harbour+Lights",
     "outputDir": "/home/user/Downloads/Kestro", "addedAt": "2026-12-16T09:10:00.000"},
    {"id": "2a3b4c5d6e7f8091a2b3c4d5e6f708192a3b4c5d", "name": "distro-12.5-amd64-DVD", "status": "downloading",
     "progress": 46.2, "totalSize": 3951034368, "speedText": "6.2 MB/s", "etaText": "5m 40s", "peers": 14, "seeds": 9, "utpPeers": 4,
     "magnetUri": "magnet:?xt=urn:btih:2a3b4c5d6e7f8091a2b3c4d5e6f708192a3b4c5d&dn=distro",
     "files": [{"path": "distro-12.5-amd64-DVD/disc1.iso", "size": 3951000000}, {"path": "distro-12.5-amd64-DVD/SHA256SUMS", "size": 34368}],
     "outputDir": "/home/user/Downloads/Kestro", "addedAt": "2026-12-16T08:55:00.000"},
    {"id": "3b4c5d6e7f8091a2b3c4d5e6f708192a3b4c5d6e", "name": "Field Recordings Vol. 3", "status": "paused", "progress": 71.0,
     "totalSize": 734003200, "peers": 3, "speedText": "",
     "files": [{"path": "Field Recordings Vol. 3/01.flac", "size": 367001600}, {"path": "Field Recordings Vol. 3/02.flac", "size": 367001600, "selected": false}],
     "outputDir": "/home/user/Downloads/Kestro", "addedAt": "2026-12-15T21:02:00.000"},
    {"id": "4c5d6e7f8091a2b3c4d5e6f708192a3b4c5d6e7f", "name": "open-movie-4k.mkv", "status": "completed", "progress": 100,
     "totalSize": 2254857830, "files": [{"path": "open-movie-4k.mkv", "size": 2254857830}],
     "outputDir": "/home/user/Downloads/Kestro", "addedAt": "2026-12-14T18:42:00.000"},
    {"id": "5d6e7f8091a2b3c4d5e6f708192a3b4c5d6e7f80", "name": "lecture-series.zip", "status": "error", "progress": 12.0,
     "totalSize": 524288000, "errorKey": "torrentNoPeers",
     "files": [{"path": "lecture-series.zip", "size": 524288000}],
     "outputDir": "/home/user/Downloads/Kestro", "addedAt": "2026-12-14T10:00:00.000"},
    {"id": "6e7f8091a2b3c4d5e6f708192a3b4c5d6e7f8091", "name": "photo-archive-2026", "status": "parsing",
     "outputDir": "/home/user/Downloads/Kestro", "addedAt": "2026-12-16T09:29:00.000"}
  ]
})json";

// A .torrent of four files waiting for its selection.
constexpr const char *kPendingFiles = R"json({
  "tab": 1,
  "pendingTorrent": {"id": "7f8091a2b3c4d5e6f708192a3b4c5d6e7f8091a2", "name": "Coastal Films — Complete Season (2026)",
    "totalSize": 5583457484, "torrentFilePath": "/home/user/Downloads/season.torrent", "outputDir": "/home/user/Downloads/Kestro",
    "files": [{"path": "Coastal Films/Episode 01 — Harbour.mkv", "size": 1395864371},
              {"path": "Coastal Films/Episode 02 — Lighthouse.mkv", "size": 1395864371},
              {"path": "Coastal Films/Extras/Behind the scenes.mkv", "size": 2791728742},
              {"path": "Coastal Films/Subtitles/en.srt", "size": 48210}]}
})json";

// A magnet link whose metadata is still to come.
constexpr const char *kPendingMagnet = R"json({
  "tab": 1,
  "pendingTorrent": {"id": "8091a2b3c4d5e6f708192a3b4c5d6e7f8091a2b3", "name": "Harbour Lights (2026) 1080p",
    "magnetUri": "magnet:?xt=urn:btih:8091a2b3c4d5e6f708192a3b4c5d6e7f8091a2b3&dn=Harbour+Lights", "outputDir": "/home/user/Downloads/Kestro"}
})json";

// A YouTube page: presets filtered by the heights it offers.
constexpr const char *kPreviewYouTube = R"json({
  "linkText": "https://www.youtube.com/watch?v=harbour01",
  "analyzedUrl": "https://www.youtube.com/watch?v=harbour01",
  "availableHeights": [1080, 720, 360],
  "analyzedInfo": {"id": "harbour01", "title": "Harbour Lights — a night on the water", "isYouTube": true,
                   "duration": 754, "uploader": "Coastal Films", "viewCount": "1.2M",
                   "formats": [
                     {"format_id": "18", "ext": "mp4", "height": 360, "vcodec": "avc1.42001E", "acodec": "mp4a.40.2", "filesize": 24117248},
                     {"format_id": "137", "ext": "mp4", "height": 1080, "vcodec": "avc1.640028", "acodec": "none", "filesize_approx": 188743680},
                     {"format_id": "136", "ext": "mp4", "height": 720, "vcodec": "avc1.4d401f", "acodec": "none", "filesize": 98566144},
                     {"format_id": "140", "ext": "m4a", "vcodec": "none", "acodec": "mp4a.40.2", "format_note": "128k", "filesize": 12189696},
                     {"format_id": "251", "ext": "webm", "vcodec": "none", "acodec": "opus", "format_note": "160k"}
                   ]}
})json";

// Another site's page with two formats: chips, the higher one chosen.
constexpr const char *kPreviewFormats = R"json({
  "linkText": "https://video.example/clip/8812",
  "analyzedUrl": "https://video.example/clip/8812",
  "analyzedInfo": {"id": "8812", "title": "Market street in the rain", "uploader": "citywalks", "duration": 95,
                   "formats": [
                     {"format_id": "hd720", "ext": "mp4", "height": 720, "vcodec": "h264", "acodec": "aac", "tbr": 2200, "filesize": 26214400},
                     {"format_id": "hd1080", "ext": "mp4", "height": 1080, "vcodec": "h264", "acodec": "aac", "tbr": 4800, "filesize": 57671680}
                   ]}
})json";

// The settings sheet over a few finished downloads.
constexpr const char *kSettings = R"json({
  "settings": {"downloadDir": "/home/you/Downloads/Kestro", "maxConcurrent": 3, "connectionsPerDownload": 8},
  "tasks": [
    {"id": "task_2", "url": "https://files.example/movie.mkv", "info": {"id": "m", "title": "movie.mkv", "isDirect": true},
     "status": "completed", "progress": 100, "totalSize": "1.4 GB"},
    {"id": "task_1", "url": "https://files.example/notes.pdf", "info": {"id": "n", "title": "notes.pdf", "isDirect": true},
     "status": "completed", "progress": 100, "totalSize": "2.3 MB"}
  ]
})json";
// "bridge" and "extensionFolder" are not read by applySnapFixture(): applySnapBridge() and
// snapExtensionFolder() take them, so both must be called for this state to be complete.
constexpr const char *kSettingsExtension = R"json({
  "settings": {"downloadDir": "/home/you/Downloads/Kestro"},
  "bridge": {"live": true, "browser": "Chromium", "port": 47623,
             "approved": ["chrome-extension://kestro-helper", "chrome-extension://media-picker"]},
  "extensionFolder": "/opt/kestro/extension/chrome"
})json";
// The settings reach the controller through applySnapFixture(), while "speedResult" waits for
// settleSnapOverlays(), which hands it to the settings screen.
constexpr const char *kSettingsProxy = R"json({
  "settings": {"downloadDir": "/home/you/Downloads/Kestro", "proxyAddress": "socks5://127.0.0.1:1080",
               "speedTestUrl": "https://speed.example/10MB.bin"},
  "speedResult": "48.2 MB/s"
})json";

// Each row gives a name, the view it shows, its fixture and, where needed, a width and height; a
// row without a size takes the defaults of SnapScene. Names must be unique, because
// findSnapScene() stops at the first match. Scenes may share a fixture and differ only by their
// row in kSceneOverlays: "settings" and "settings-about" both use kSettings, and the second one
// adds a section to scroll to.
constexpr SnapScene kScenes[] = {
    {"splash", "splash-still", "{}"},
    {"home-empty", "home", "{}"},
    {"home-running", "home", kRunning},
    {"home-list", "home", kSizes, 860, 600},   // the default window size
    {"home-narrow", "home", kSizes, 640, 480}, // the whole of a 640 by 480 display
    {"home-banners", "home",
     R"json({"pendingInstaller": {"id": "task_7", "url": "https://files.example/tools-setup.exe",
                                  "info": {"id": "t", "title": "tools-setup.exe", "isDirect": true},
                                  "status": "completed", "filePath": "/home/user/Downloads/Kestro/tools-setup.exe"},
             "updateOffer": {"version": "2.4.0", "pageUrl": "https://kestro.example/download"},
             "clipboardLink": "https://media.example/watch/2026/12/harbour-lights-night-on-the-water-full-length",
             "tasks": [{"id": "task_1", "url": "https://files.example/notes.pdf", "info": {"id": "n", "title": "notes.pdf", "isDirect": true},
                        "status": "completed", "progress": 100, "totalSize": "1.2 MB", "filePath": "/tmp/notes.pdf"}]})json",
     900, 700},
    // After a start over a damaged list: the notice over the downloads given back.
    {"home-state-notice", "home",
     R"json({"stateNotices": [{"key": "historyNotReadFmt",
                               "fields": {"{path}": "/home/you/Documents/download_history.json.bad"}}],
             "tasks": [{"id": "task_7", "url": "https://files.example/films/harbour-lights.mp4",
                        "info": {"id": "h", "title": "harbour-lights.mp4", "isDirect": true},
                        "status": "paused", "isPaused": true, "progress": 41.0, "totalSize": "1.8 GB"},
                       {"id": "task_6", "url": "https://mirror.example/iso/distro-12.5-amd64.iso",
                        "info": {"id": "d", "title": "distro-12.5-amd64.iso", "isDirect": true},
                        "status": "paused", "isPaused": true, "progress": 12.5, "totalSize": "3.9 GB"}]})json"},
    {"update-downloading", "home",
     R"json({"updateOffer": {"version": "2.4.0", "pageUrl": "https://kestro.app/apps/kestro/"},
             "updateProgress": {"stage": "downloading", "received": 5242880, "total": 52428800}})json"},
    {"update-failed", "home",
     R"json({"updateOffer": {"version": "2.4.0", "pageUrl": "https://kestro.app/apps/kestro/"},
             "updateProgress": {"stage": "failed"}})json"},
    {"home-login", "home",
     R"json({"linkText": "https://social.example/p/Cx81kq", "loginUrl": "https://social.example/accounts/login"})json"},
    {"link-error", "home",
     R"json({"linkText": "  ftp://files.example/archive.zip ", "analyzeErrorKey": "errInvalidScheme"})json"},
    {"filter-no-match", "home", kFinished, 900, 640},
    {"preview-direct", "home", kPreviewDirect},
    {"preview-youtube", "home", kPreviewYouTube, 900, 700},
    {"preview-formats", "home", kPreviewFormats, 900, 700},
    {"format-sheet", "home", kPreviewYouTube, 900, 700},
    {"format-sheet-empty-tab", "home", kPreviewFormats, 900, 700},
    {"schedule-date", "home", kPreviewFormats, 900, 700},
    {"schedule-time", "home", kPreviewFormats, 900, 700},
    {"rename-card", "home", kPreviewFormats, 900, 700},
    {"downloads-all", "home", kEveryStatus},
    {"row-menu-completed", "home", kFinished, 900, 700},
    {"row-menu-cancelled", "home", kFinished, 900, 700},
    {"delete-confirm", "home", kFinished},
    {"row-properties", "home", kFinished, 900, 700},
    {"rename-row", "home", kFinished},
    {"torrents-empty", "home", R"json({"tab": 1})json"},
    {"approval-dialog", "home",
     R"json({"pendingApproval": {"browser": "Chrome", "id": "hkpdmgjdlbfnbeiobkjocfelcbknpmgd"}})json"},
    {"torrents-list", "home", kTorrents, 900, 760},
    {"add-torrent", "home", R"json({"tab": 1})json"},
    {"add-torrent-busy", "home", R"json({"tab": 1})json"},
    {"torrent-files", "home", kPendingFiles, 900, 700},
    {"torrent-files-magnet", "home", kPendingMagnet, 900, 700},
    {"torrent-menu", "home", kTorrents, 900, 760},
    {"torrent-open-sheet", "home", kTorrents, 900, 760},
    {"torrent-properties", "home", kTorrents, 900, 760},
    {"mini-window", "mini", kMini, 320, 120},
    {"mini-mode", "mini-mode", kMini, 320, 120},
    {"settings", "home", kSettings, 900, 700},
    {"settings-switches", "home", kSettings, 900, 700},
    {"settings-extension", "home", kSettingsExtension, 900, 700},
    {"settings-extension-offline", "home", kSettings, 900, 700},
    {"settings-proxy-speed", "home", kSettingsProxy, 900, 700},
    {"settings-browser", "home", kSettings, 900, 700},
    {"settings-about", "home", kSettings, 900, 700},
    {"about-checking", "home", kSettings, 900, 700},
    {"about-uptodate", "home", kSettings, 900, 700},
    {"about-update", "home", kSettings, 900, 700},
    {"about-update-downloading", "home", kSettings, 900, 700},
    {"guide", "home", "{}", 900, 700},
    {"guide-first-run", "home", "{}", 900, 700},
    {"browser-loading", "home", "{}"},
    {"browser-detected", "home", "{}"},
    {"browser-error", "home", "{}"},
    {"browser-missing", "home", "{}"},
    {"file-chooser", "home", R"json({"tab": 1})json", 900, 700},
    {"folder-chooser", "home", kSettings, 900, 700},
};

// The overlays each scene opens over its state, unless its fixture says.
struct SceneOverlays {
    // Must equal a name in kScenes letter for letter. A row that matches no scene is passed over
    // without an error.
    const char *scene;
    // A JSON array of "kind" or "kind:argument" strings, opened from left to right by
    // openSnapOverlays(); "[]" opens nothing and leaves the row to its extra keys.
    const char *open;
    const char *extra; // more fixture keys, JSON
};
// The ids after a colon have to exist in the scene's own fixture: "rowMenu:task_5" works over
// kFinished because that list holds task_5. The order within a list counts too, as in
// "file-chooser", where the add-torrent sheet opens first and the chooser opens over it.
constexpr SceneOverlays kSceneOverlays[] = {
    {"filter-no-match", "[]", R"json({"filter": 7})json"}, // audio: none of the three
    {"format-sheet", R"json(["formatSheet"])json", "{}"},
    {"format-sheet-empty-tab", R"json(["formatSheet:1"])json", "{}"},
    {"schedule-date", R"json(["scheduleDate"])json", R"json({"now": "2026-12-16T23:30:00"})json"},
    {"schedule-time", R"json(["scheduleTime"])json", R"json({"now": "2026-12-16T23:30:00"})json"},
    {"rename-card", R"json(["renameCard"])json", "{}"},
    {"row-menu-completed", R"json(["rowMenu:task_5"])json", "{}"},
    {"row-menu-cancelled", R"json(["rowMenu:task_2"])json", "{}"},
    {"delete-confirm", R"json(["deleteConfirm:task_5"])json", "{}"},
    {"row-properties", R"json(["properties:task_5"])json", "{}"},
    {"rename-row", R"json(["renameRow:task_5"])json", "{}"},
    {"settings", R"json(["settings"])json", "{}"},
    {"settings-switches", R"json(["settings"])json", R"json({"settingsSection": "switches"})json"},
    {"settings-extension", R"json(["settings"])json", R"json({"settingsSection": "browserIntegration"})json"},
    {"settings-extension-offline", R"json(["settings"])json", R"json({"settingsSection": "browserIntegration"})json"},
    {"settings-proxy-speed", R"json(["settings"])json", R"json({"settingsSection": "proxy"})json"},
    {"settings-browser", R"json(["settings"])json", R"json({"settingsSection": "browserSettings"})json"},
    {"settings-about", R"json(["settings"])json", R"json({"settingsSection": "about"})json"},
    {"about-checking", R"json(["settings"])json", R"json({"settingsSection": "about", "about": "checking"})json"},
    {"about-uptodate", R"json(["settings"])json", R"json({"settingsSection": "about", "about": "upToDate"})json"},
    {"about-update", R"json(["settings"])json",
     R"json({"settingsSection": "about", "about": {"version": "2.4.0", "pageUrl": "https://kestro.example/download"}})json"},
    {"about-update-downloading", R"json(["settings"])json",
     R"json({"settingsSection": "about", "about": {"version": "2.4.0", "pageUrl": "https://kestro.example/download"},
             "updateProgress": {"stage": "downloading", "received": 5242880, "total": 52428800}})json"},
    {"guide", R"json(["guide"])json", "{}"},
    {"guide-first-run", R"json(["guideFirstRun"])json", "{}"},
    {"add-torrent", R"json(["addTorrent"])json", "{}"},
    {"add-torrent-busy", R"json(["addTorrent:busy"])json",
     R"json({"magnetText": "magnet:?xt=urn:btih:8091a2b3c4d5e6f708192a3b4c5d6e7f8091a2b3"})json"},
    {"torrent-files", R"json(["torrentFiles"])json", "{}"},
    {"torrent-files-magnet", R"json(["torrentFiles"])json", "{}"},
    {"torrent-menu", R"json(["torrentMenu:2a3b4c5d6e7f8091a2b3c4d5e6f708192a3b4c5d"])json", "{}"},
    {"torrent-open-sheet", R"json(["torrentOpen:4c5d6e7f8091a2b3c4d5e6f708192a3b4c5d6e7f"])json", "{}"},
    {"torrent-properties", R"json(["torrentProperties:2a3b4c5d6e7f8091a2b3c4d5e6f708192a3b4c5d"])json", "{}"},
    {"browser-loading", R"json(["browser:loading"])json", "{}"},
    {"browser-detected", R"json(["browser:detected"])json", "{}"},
    {"browser-error", R"json(["browser:error"])json", "{}"},
    {"browser-missing", R"json(["browser:missing"])json", "{}"},
    {"file-chooser", R"json(["addTorrent", "chooser:file"])json", "{}"},
    {"folder-chooser", R"json(["settings", "chooser:folder"])json", "{}"},
};

// The live fields of a task that its stored form leaves out.
void applySnapTaskState(DownloadTask &task, const Json &state)
{
    // A missing or unknown status name keeps the status that fromJson() chose.
    if (auto status = enumFromName<DownloadStatus>(QString::fromStdString(state.value("status", ""))))
        task.status = *status;
    if (state.contains("speedText"))
        task.speedText = QString::fromStdString(state["speedText"].get<std::string>());
    // Here and below the fallback is the task's present value, so a key the fixture leaves out
    // changes nothing. This is why fromJson() has to have run on the task before.
    task.bytesPerSecond = state.value("bytesPerSecond", task.bytesPerSecond);
    task.etaText = QString::fromStdString(state.value("etaText", task.etaText.toStdString()));
    task.isPaused = state.value("isPaused", task.isPaused);
    task.retryCount = state.value("retryCount", task.retryCount);
    // The list is built from the array's iterators, each JSON number becoming a double. In
    // kEveryStatus, task_3 gives six speed samples and eight chunk percents, from 100 down to 0.
    // Without the key the task's own list stays.
    if (state.contains("speedSamples"))
        task.speedSamples = QList<double>(state["speedSamples"].begin(), state["speedSamples"].end());
    if (state.contains("chunkPercents"))
        task.chunkPercents = QList<double>(state["chunkPercents"].begin(), state["chunkPercents"].end());
}

// The live fields of a torrent that its stored form leaves out (a stored
// running torrent would come back queued).
void applySnapTorrentState(TorrentItem &item, const Json &state)
{
    // As with tasks, a missing or unknown name leaves the status from fromJson() in place.
    if (auto status = enumFromName<TorrentStatus>(QString::fromStdString(state.value("status", ""))))
        item.status = *status;
    item.speedText = QString::fromStdString(state.value("speedText", item.speedText.toStdString()));
    item.etaText = QString::fromStdString(state.value("etaText", item.etaText.toStdString()));
    item.peers = state.value("peers", item.peers);
    item.seeds = state.value("seeds", item.seeds);
    item.utpPeers = state.value("utpPeers", item.utpPeers);
    // Ready-made text, shown as it is in every language. When a fixture gives both keys,
    // "errorKey" is read after this one and replaces it.
    if (state.contains("error"))
        item.error = QString::fromStdString(state["error"].get<std::string>());
    if (state.contains("errorKey")) // in the scene's language, as the service words it
        item.error = kestro::uiText(QString::fromStdString(state["errorKey"].get<std::string>()));
}

// Builds the item from its stored form and then writes the live fields over it. The order matters:
// the second step overrides the status that loading chose and uses the loaded values as its
// fallbacks. Used for the list's rows and for the pending torrent alike.
TorrentItemPtr snapTorrent(const Json &stored)
{
    auto item = std::make_shared<TorrentItem>(TorrentItem::fromJson(stored));
    applySnapTorrentState(*item, stored);
    return item;
}

} // namespace

// Names come in the table's order, and findSnapScene() accepts each of them.
QStringList snapSceneNames()
{
    QStringList names;
    for (const auto &scene : kScenes)
        names << QString::fromLatin1(scene.name);
    return names;
}

// The match is exact and case-sensitive. The result is a copy of the row; its texts are string
// literals, so they stay valid for the whole run. An unknown name gives nullopt and the caller
// decides what to do.
std::optional<SnapScene> findSnapScene(const QString &name)
{
    for (const auto &scene : kScenes)
        if (name == QLatin1String(scene.name))
            return scene;
    return std::nullopt;
}

// Joins a scene's state with what lies open over it. For "schedule-date" the result is
// kPreviewFormats plus "open": ["scheduleDate"] and "now": "2026-12-16T23:30:00". A scene without
// an overlay row returns its own JSON unchanged.
Json snapSceneFixture(const SnapScene &scene)
{
    Json fixture = Json::parse(scene.fixture);
    for (const auto &extra : kSceneOverlays) {
        // Compares the characters; == on two char pointers would compare addresses. The loop goes
        // on after a match, so a second row for the same scene would be applied as well, over the
        // first.
        if (qstrcmp(extra.scene, scene.name) != 0)
            continue;
        // Set after the scene's own JSON is read, so an "open" written in the fixture itself gives
        // way to the table's.
        fixture["open"] = Json::parse(extra.open);
        const Json more = Json::parse(extra.extra);
        // Whole top-level keys are replaced, not merged. Extra keys with a "settings" object would
        // drop the fixture's own settings, so extras should hold only keys the fixture lacks or
        // means to lose.
        for (auto it = more.begin(); it != more.end(); ++it)
            fixture[it.key()] = it.value();
    }
    return fixture;
}

// The moment the scene takes as the present. A "now" that cannot be parsed is treated like a
// missing one and falls through to the default.
QDateTime snapNow(const Json &fixture)
{
    if (fixture.contains("now"))
        if (auto when = parseDateTimeText(QString::fromStdString(fixture["now"].get<std::string>())))
            return *when;
    // A fixed moment, so that ages and dates reckoned from it do not change from run to run. The
    // fixtures' times are written around it: the newest torrent in kTorrents was added at 09:29,
    // one minute before. Moving this date means moving theirs.
    return QDateTime(QDate(2026, 12, 16), QTime(9, 30));
}

namespace {

// A missing key reads as an empty string, so callers that must tell the two apart ask contains()
// first. A key that holds something other than a string makes the JSON library throw.
QString text(const Json &obj, const char *key)
{
    return QString::fromStdString(obj.value(key, std::string()));
}

// Searches the visual tree depth first, an item before its children, and returns the first match
// that is visible. isVisible() also counts hidden parents, so an item of the same name inside a
// hidden page is passed over. Only items that exist at this moment can be found: the window must
// have made its rows before this is called. Returns null when nothing matches.
QQuickItem *findItem(QQuickItem *from, const QString &name)
{
    if (from->objectName() == name && from->isVisible())
        return from;
    for (QQuickItem *child : from->childItems())
        if (QQuickItem *found = findItem(child, name))
            return found;
    return nullptr;
}

} // namespace

// Turns the fixture into state: list rows, the analysed link, banners, settings, tab and filter.
// Absent keys mostly leave things alone, but the link text, tab and analysis outcome are set every
// time, to empty or 0 when not given. Rows are appended, so a second call on the same controller
// would add them again. It expects a controller and a window that already exist and opens no
// overlay itself.
void applySnapFixture(const Json &fixture, DownloadController &controller, MainUi &ui)
{
    for (const Json &stored : fixture.value("tasks", Json::array())) {
        auto task = std::make_shared<DownloadTask>(DownloadTask::fromJson(stored));
        // Comes after fromJson(), whose values it keeps wherever the fixture gives no live field.
        applySnapTaskState(*task, stored);
        // Appended in the fixture's order, without sorting: the first entry of "tasks" is the
        // first in the queue's list.
        controller.queue().tasks().append(task);
    }
    for (const Json &stored : fixture.value("torrents", Json::array()))
        controller.torrents().append(snapTorrent(stored));
    // Filled from up to three independent parts: the info, an error and a sign-in address.
    // "home-login" gives only the address, "link-error" only the error, and "preview-direct" only
    // the info.
    AnalysisOutcome outcome;
    if (fixture.contains("analyzedInfo")) {
        outcome.info = MediaInfo::fromJson(fixture["analyzedInfo"]);
        // Read only beside "analyzedInfo", since without an info there is nothing to hold the
        // heights. The fixture gives them separately from the formats: kPreviewYouTube lists 1080,
        // 720 and 360.
        if (fixture.contains("availableHeights"))
            outcome.info->availableHeights =
                QList<int>(fixture["availableHeights"].begin(), fixture["availableHeights"].end());
    }
    // Errors are given by their text key, so each language shows its own.
    if (fixture.contains("analyzeErrorKey"))
        outcome.error = kestro::uiText(text(fixture, "analyzeErrorKey"));
    else if (fixture.contains("analyzeError"))
        outcome.error = text(fixture, "analyzeError");
    // Not tied to the error above, so a fixture may give an error and a sign-in address together.
    if (fixture.contains("loginUrl"))
        outcome.loginUrl = text(fixture, "loginUrl");
    AddFlow &flow = ui.addFlow;
    // Called for every fixture; with no analysis in it, the outcome and the address are both
    // empty. The steps below rely on this having run: the analysing state and the preset are set
    // over the outcome, not before it.
    flow.showOutcome(std::move(outcome), text(fixture, "analyzedUrl"));
    if (fixture.contains("analyzing")) // "page" or "file"
        flow.showAnalyzing(text(fixture, "analyzing") == QLatin1String("file"));
    // Missing parts have defaults, so {"audioOnly": true} still passes 1080 as the height, and {}
    // asks for 1080 with the picture.
    if (fixture.contains("preset"))
        flow.setPreset(fixture["preset"].value("height", 1080), fixture["preset"].value("audioOnly", false));
    // Goes to the add flow only and is not appended to the queue. In "home-banners" the installer
    // is therefore offered in its banner, while the list itself is given just notes.pdf.
    if (fixture.contains("pendingInstaller")) {
        auto task = std::make_shared<DownloadTask>(DownloadTask::fromJson(fixture["pendingInstaller"]));
        applySnapTaskState(*task, fixture["pendingInstaller"]);
        flow.offerInstaller(task);
    }
    // Kept by the add flow, where the "torrentFiles" overlay fetches it again through
    // pendingTorrent(). It is not added to the torrents list.
    if (fixture.contains("pendingTorrent"))
        flow.offerTorrent(snapTorrent(fixture["pendingTorrent"]));
    // Enters by the same controller method that the clipboard watcher calls in the running
    // program, so the link is handled as a copied one would be.
    if (fixture.contains("clipboardLink"))
        controller.onClipboardLink(text(fixture, "clipboardLink"));
    if (fixture.contains("pendingApproval")) {
        const Json &offer = fixture["pendingApproval"];
        controller.onExtensionPending(text(offer, "id"), text(offer, "browser"));
    }
    if (fixture.contains("updateOffer")) {
        const Json &offer = fixture["updateOffer"];
        const UpdateFile setup{QStringLiteral("https://kestro.app/kestro.deb"), 0, QString(64, QLatin1Char('0'))};
        ui.homeScreen.setUpdateOffer(UpdateInfo{text(offer, "version"), text(offer, "pageUrl"), setup});
    }
    // Without an updater among the services the key is ignored and no error is raised.
    if (fixture.contains("updateProgress") && ui.services.updates) {
        const Json &p = fixture["updateProgress"];
        const QString stage = text(p, "stage");
        UpdateDownloader &progress = ui.services.updates->downloader();
        // A failure has its own call and takes no byte counts. Any other stage name that is
        // neither "verifying" nor "ready" counts as downloading. The update scenes give 5242880 of
        // 52428800 bytes, which is 10 percent; missing counts are 0.
        if (stage == QLatin1String("failed"))
            progress.fail(QStringLiteral("network"));
        else
            progress.setProgress(stage == QLatin1String("verifying")   ? UpdateStage::verifying
                                     : stage == QLatin1String("ready") ? UpdateStage::ready
                                                                       : UpdateStage::downloading,
                                 p.value("received", qint64(0)), p.value("total", qint64(0)));
    }
    for (const Json &notice : fixture.value("stateNotices", Json::array())) {
        QList<QPair<QString, QString>> fields;
        // Kept in a variable because value() returns a copy: begin() and end() must come from one
        // and the same object. Each key is a placeholder with its braces, such as {path}, and its
        // value is the text put in its place.
        const Json given = notice.value("fields", Json::object());
        for (auto it = given.begin(); it != given.end(); ++it)
            fields.append({QString::fromStdString(it.key()), QString::fromStdString(it.value().get<std::string>())});
        controller.tellStateNotice(text(notice, "key"), fields);
    }
    // Only the five keys below are taken over; another key in "settings" has no effect until a
    // line is added for it. Each is set by itself, so a fixture that names only the folder leaves
    // the other settings as they were.
    if (fixture.contains("settings")) {
        const Json &settings = fixture["settings"];
        if (settings.contains("downloadDir"))
            controller.setSetting(&AppSettings::downloadDir, text(settings, "downloadDir"));
        if (settings.contains("proxyAddress"))
            controller.setSetting(&AppSettings::proxyAddress, text(settings, "proxyAddress"));
        if (settings.contains("speedTestUrl"))
            controller.setSetting(&AppSettings::speedTestUrl, text(settings, "speedTestUrl"));
        if (settings.contains("maxConcurrent"))
            controller.setSetting(&AppSettings::maxConcurrent, settings["maxConcurrent"].get<int>());
        if (settings.contains("connectionsPerDownload"))
            controller.setSetting(&AppSettings::connectionsPerDownload, settings["connectionsPerDownload"].get<int>());
    }
    // Passed as written, blanks included: "link-error" has spaces on both sides of its address. A
    // fixture without the key empties the field.
    ui.linkBar.setText(text(fixture, "linkText"));
    // Tab 0 is the default; the torrent scenes give 1.
    ui.home.setTabIndex(fixture.value("tab", 0));
    if (fixture.contains("filter"))
        ui.downloads.setFilter(fixture["filter"].get<int>());
    // Kept last, when all the state is in place: the rows above were put into the controller's
    // lists directly, so the views are told here to read them.
    controller.notifyAll();
}

namespace {

// A page for the fake view to show: a plain sheet with a video frame.
QQuickItem *snapPage(QQmlEngine &engine)
{
    // Compiles the page from text, with no file behind it; the URL passed along only gives the
    // component a name for messages. The video frame keeps 16:9 unless the page is too low: on a
    // page of 900 by 700 it is 852 wide and 479.25 high, the smaller of that and 700 - 140 = 560.
    // The 140 covers the 72 above the frame and leaves at least 68 below it.
    QQmlComponent component(&engine);
    component.setData(R"QML(
import QtQuick
Rectangle {
    color: "#FAFAF7"
    Rectangle { x: 24; y: 24; width: parent.width - 48; height: 28; radius: 4; color: "#E4E7E5" }
    Rectangle {
        x: 24; y: 72; width: parent.width - 48; height: Math.min(parent.height - 140, (parent.width - 48) * 9 / 16)
        radius: 6; color: "#101418"
        Text { anchors.centerIn: parent; text: "\u25B6"; color: "white"; font.pixelSize: 42 }
    }
}
)QML",
                      QUrl(QStringLiteral("snap:page")));
    // The component may still be loading after setData(), and create() works only on one that is
    // ready. Running the event loop here lets it finish, but it also means other pending events
    // are handled during this call.
    while (component.isLoading())
        QCoreApplication::processEvents();
    auto *item = qobject_cast<QQuickItem *>(component.create());
    if (!item)
        throw std::runtime_error("the snap page did not load: " + component.errorString().toStdString());
    // Keeps QML's garbage collector from deleting the item while C++ code still points to it.
    if (item)
        QQmlEngine::setObjectOwnership(item, QQmlEngine::CppOwnership);
    return item;
}

// The in-app browser opened on a page, in the start state `what` names:
// "loading", "detected", "error" or "missing".
void openSnapBrowser(const QString &what, MainUi &ui)
{
    // Sets up the fake engine for the wanted state first and opens the browser afterwards, because
    // the version, the failure and the page are looked at while the view is being made. Only
    // "detected" has work left after the opening.
    InAppBrowser *browser = ui.services.inAppBrowser;
    // One null check covers every case here: no browser among the services, a browser without an
    // engine, or an engine that is not the fake. The rest of the function depends on the fake's
    // fields, so it throws instead of going on.
    auto *engine = browser ? dynamic_cast<FakeBrowserEngine *>(browser->services().engine) : nullptr;
    if (!engine)
        throw std::runtime_error("no browser to open");
    const QString page = QStringLiteral("https://video.example/watch/harbour-lights");
    if (what == QLatin1String("missing")) {
        // This is what sets "missing" apart from "error": both give a creation failure, but here
        // the engine has no version either.
        engine->version.reset();
        engine->createFailure = QStringLiteral("Qt WebEngine's helper process was not found");
    } else if (what == QLatin1String("error")) {
        engine->createFailure = QStringLiteral("The page's process ended (status 2, exit code 11)");
    } else if (what == QLatin1String("detected")) {
        QQmlEngine *qml = ui.window.engine();
        // Captures the engine pointer by value, since the function is called later, when the view
        // is made, and a reference to this local would be dead if it were called after the return.
        engine->onCreate = [qml](FakeWebView &view) { view.viewItem = snapPage(*qml); };
    } else if (what != QLatin1String("loading")) {
        throw std::runtime_error("unknown browser state " + what.toStdString());
    }
    ui.homeScreen.openBrowser(page);
    if (what != QLatin1String("detected"))
        return;
    // The cast needs no check of its own, since the engine was found to be the fake one above. It
    // does rely on openBrowser() having made the shared view by the time it returned.
    auto *view = static_cast<FakeWebView *>(browser->sharedWebView());
    // The fake view loads nothing by itself, so the signals of a page load are sent by hand: the
    // address, the history, the end of loading and then the page's message. That message carries a
    // media address, an HLS segment, and is what the scene is named for.
    Q_EMIT view->urlChanged(page);
    Q_EMIT view->historyChanged(true, false);
    Q_EMIT view->loadStateChanged(BrowserWebView::LoadState::completed);
    Q_EMIT view->webMessage(
        QJsonObject{{QStringLiteral("__kestroSniff"), true},
                    {QStringLiteral("url"), QStringLiteral("https://cdn.video.example/hls/720p/seg-00031.ts")}});
}

// The window's own chooser over a folder of fixed contents, choosing a
// .torrent file or a folder.
void openSnapChooser(bool file, MainUi &ui)
{
    static QTemporaryDir root; // lives as long as the picture is taken
    const QString folder = root.filePath(QStringLiteral("Downloads"));
    // mkpath() makes the missing parents too, so this first call also creates Downloads. Its
    // results are not looked at, but if the folder could not be made, opening the files below
    // fails and throws.
    QDir(folder).mkpath(QStringLiteral("Films"));
    QDir(folder).mkpath(QStringLiteral("Music"));
    QDir(folder).mkpath(QStringLiteral("Torrents"));
    // The files are created empty and closed at the end of each turn. notes.pdf lacks the
    // "torrent" extension that the file chooser is given below. A second call finds the same
    // folder, as the directory is static, and writes the same names again.
    for (const char *name : {"Harbour Lights (2026) 1080p.torrent", "distro-12.5-amd64-DVD.torrent", "notes.pdf"}) {
        QFile f(folder + QLatin1Char('/') + QLatin1String(name));
        if (!f.open(QIODevice::WriteOnly))
            throw std::runtime_error("the chooser's folder cannot be written");
    }
    // One overlay serves both uses. The file form passes a filter name and an extension; the
    // folder form passes both as empty strings and changes the title.
    ui.overlays.open(QStringLiteral("FileChooser"),
                     {{QStringLiteral("title"), kestro::uiText(file ? "browseFile" : "chooseSaveFolder")},
                      {QStringLiteral("filterName"), file ? kestro::uiText("torrentFilesFilter") : QString()},
                      {QStringLiteral("extension"), file ? QStringLiteral("torrent") : QString()},
                      {QStringLiteral("start"), folder}});
}

} // namespace

// Opens the overlays in the order listed, through the calls the interface itself offers, so a
// later one may depend on an earlier one. It needs the fixture applied and the window laid out,
// because some entries look up a row and measure its place. An entry of an unknown kind throws, so
// a misspelt name cannot pass for a scene without overlays.
void openSnapOverlays(const Json &fixture, DownloadController &controller, MainUi &ui)
{
    QQuickItem *root = ui.window.contentItem();
    // Done before any overlay opens, so a menu placed at a row uses the row's position after
    // scrolling. If no visible list is found, the key is ignored.
    if (fixture.contains("scroll"))
        if (QQuickItem *list = findItem(root, QStringLiteral("downloadsList")))
            list->setProperty("contentY", fixture["scroll"].get<double>());
    for (const Json &entry : fixture.value("open", Json::array())) {
        const QString what = QString::fromStdString(entry.get<std::string>());
        // Splits at the first colon only, so the argument may contain colons itself.
        // "formatSheet:1" gives "formatSheet" and "1"; "settings" gives "settings" and an empty
        // argument.
        const QString kind = what.section(QLatin1Char(':'), 0, 0);
        const QString arg = what.section(QLatin1Char(':'), 1);
        if (kind == QLatin1String("rowMenu")) {
            // As the row's more button opens it: at the button's lower corner.
            QQuickItem *row = findItem(root, QStringLiteral("row:") + arg);
            if (!row)
                throw std::runtime_error("no row " + arg.toStdString());
            // Arabic runs from right to left, which puts the row's more button near the left edge.
            const bool rtl = currentLang() == AppLang::ar;
            // The point is worked out in the row and then mapped to the window, since the menu is
            // placed in window coordinates. A row 800 wide and 70 high gives (760, 52) within the
            // row, or (40, 52) in Arabic.
            const QPointF corner = row->mapToScene(QPointF(rtl ? 40 : row->width() - 40, row->height() - 18));
            ui.rowActions.showMenu(arg, corner.x(), corner.y());
        } else if (kind == QLatin1String("deleteConfirm")) {
            // The menu is opened only to be answered at once, so its place does not matter and 0,
            // 0 will do.
            ui.rowActions.showMenu(arg, 0, 0);
            // Closes the menu with an action id, as if that entry had been chosen, and the
            // confirmation follows by the usual path. The id must be one the row menu knows.
            // "properties" and "renameRow" below work in the same way with their own ids.
            ui.overlays.finish(ui.overlays.topOf(QStringLiteral("PopupMenu")), QStringLiteral("delete_file"));
        } else if (kind == QLatin1String("properties")) {
            ui.rowActions.showMenu(arg, 0, 0);
            ui.overlays.finish(ui.overlays.topOf(QStringLiteral("PopupMenu")), QStringLiteral("properties"));
        } else if (kind == QLatin1String("renameRow")) {
            ui.rowActions.showMenu(arg, 0, 0);
            ui.overlays.finish(ui.overlays.topOf(QStringLiteral("PopupMenu")), QStringLiteral("rename"));
        } else if (kind == QLatin1String("renameCard")) {
            ui.preview.rename();
        } else if (kind == QLatin1String("formatSheet")) {
            // Without an argument the sheet opens on tab 0. toInt() also gives 0 for text that is
            // not a number.
            ui.preview.openFormatSheet(arg.isEmpty() ? 0 : arg.toInt());
        } else if (kind == QLatin1String("scheduleDate") || kind == QLatin1String("scheduleTime")) {
            // Both kinds start here, because the time is asked for after the date. "scheduleDate"
            // stops at the first picker.
            ui.preview.schedule();
            if (kind == QLatin1String("scheduleTime")) {
                const int date = ui.overlays.topOf(QStringLiteral("DatePicker"));
                // Answers the date picker with the date it was opened on, as if it had been
                // accepted unchanged, which leads on to the time. The value is read while the
                // picker is still open: arguments are worked out before finish() is entered.
                ui.overlays.finish(date, ui.overlays.propsOf(date).value(QStringLiteral("initial")));
            }
        } else if (kind == QLatin1String("addTorrent")) {
            // Must come before showBusy(), which is called on the sheet this opens.
            ui.torrentScreens.openAddSheet();
            if (arg == QLatin1String("busy"))
                ui.torrentScreens.addSheet()->showBusy(text(fixture, "magnetText"));
        } else if (kind == QLatin1String("torrentFiles")) {
            // Takes the torrent that applySnapFixture() offered, so the scene's fixture has to
            // have a "pendingTorrent".
            ui.torrentScreens.showTorrentFileSelection(ui.addFlow.pendingTorrent());
        } else if (kind == QLatin1String("torrentMenu")) {
            // As the row's more button opens it: at the button's lower corner.
            QQuickItem *row = findItem(root, QStringLiteral("torrent:") + arg);
            if (!row)
                throw std::runtime_error("no torrent row " + arg.toStdString());
            const bool rtl = currentLang() == AppLang::ar;
            // Measured 56 down from the row's top, not up from its bottom as for a download. An
            // 800 wide row gives (756, 56), or (44, 56) in Arabic, whatever the row's height.
            const QPointF corner = row->mapToScene(QPointF(rtl ? 44 : row->width() - 44, 56));
            ui.torrentScreens.showMenu(arg, corner.x(), corner.y());
        } else if (kind == QLatin1String("torrentOpen")) {
            // Acts as a click on the row; "torrent-open-sheet" names the completed torrent of
            // kTorrents.
            ui.torrentScreens.click(arg);
        } else if (kind == QLatin1String("torrentProperties")) {
            ui.torrentScreens.showMenu(arg, 0, 0);
            ui.overlays.finish(ui.overlays.topOf(QStringLiteral("PopupMenu")), QStringLiteral("properties"));
        } else if (kind == QLatin1String("guide")) {
            ui.homeScreen.openHelp();
        } else if (kind == QLatin1String("guideFirstRun")) {
            // openGuide() returns a task that would have to be awaited, and this function is not a
            // coroutine; run detached, it goes on by itself while the next entry is handled.
            runDetached(ui.homeScreen.openGuide(true), QStringLiteral("kestro-snap"));
        } else if (kind == QLatin1String("settings")) {
            ui.homeScreen.openSettings();
        } else if (kind == QLatin1String("browser")) {
            openSnapBrowser(arg, ui);
        } else if (kind == QLatin1String("chooser")) {
            // Any argument other than "file" opens the folder chooser.
            openSnapChooser(arg == QLatin1String("file"), ui);
        } else {
            throw std::runtime_error("unknown overlay " + what.toStdString());
        }
    }
}

// Puts the "bridge" part of a fixture into the fake that stands for the extension's connection.
// Without that key only the bound port is cleared, and the fake's other fields stay as they were;
// "settings-extension-offline" is such a scene.
void applySnapBridge(const Json &fixture, FakeExtensionBridge &bridge)
{
    bridge.boundPort.reset();
    if (!fixture.contains("bridge"))
        return;
    const Json &b = fixture["bridge"];
    bridge.live = b.value("live", false);
    // A port has to lie within 0 to 65535, as 47623 does: the cast to 16 bits would wrap a larger
    // number without an error.
    if (b.contains("port"))
        bridge.boundPort = quint16(b["port"].get<int>());
    // Copied after the port is read, so both are set to the same port or both are empty.
    bridge.listeningPort = bridge.boundPort;
    bridge.ping = BridgePing{QDateTime::currentDateTime(), text(b, "browser")};
    // Added to the ids the fake already holds, so a fake used for a second scene would keep those
    // of the first.
    for (const Json &id : b.value("approved", Json::array()))
        bridge.approved << QString::fromStdString(id.get<std::string>());
}

// nullopt means that the fixture says nothing about the folder, while an empty string is an answer
// given by the fixture. The caller can tell the two apart.
std::optional<QString> snapExtensionFolder(const Json &fixture)
{
    if (!fixture.contains("extensionFolder"))
        return std::nullopt;
    return text(fixture, "extensionFolder");
}

// Sets what can be shown only on an open settings sheet. The about state and the speed result come
// before the scrolling, since they may change the height of the contents and so the place of the
// section.
void settleSnapOverlays(const Json &fixture, MainUi &ui)
{
    if (fixture.contains("about")) {
        const Json &about = fixture["about"];
        // An object is an offered update with its version and page. A string is one of the two
        // plain states: "checking" sets the first flag, "upToDate" the second, and any other
        // string sets neither.
        if (about.is_object())
            ui.settingsScreen.showAboutState(false, false,
                                             UpdateInfo{text(about, "version"), text(about, "pageUrl"), std::nullopt});
        else
            ui.settingsScreen.showAboutState(about == "checking", about == "upToDate", std::nullopt);
    }
    if (fixture.contains("speedResult"))
        ui.settingsScreen.showSpeedResult(text(fixture, "speedResult"));
    if (fixture.contains("settingsSection")) {
        QQuickItem *list = findItem(ui.window.contentItem(), QStringLiteral("settingsList"));
        // A "settingsSection" therefore needs "settings" among the scene's overlays.
        if (!list)
            throw std::runtime_error("the settings sheet is not open");
        QVariant shown;
        // Calls a function written in QML by its name; its argument and result travel as QVariant.
        // If the list had no such function, the call would fail and leave the result invalid,
        // which reads as false below and throws just as an unknown section does.
        QMetaObject::invokeMethod(
            list, "showSection", Q_RETURN_ARG(QVariant, shown),
            Q_ARG(QVariant, QString::fromStdString(fixture["settingsSection"].get<std::string>())));
        if (!shown.toBool())
            throw std::runtime_error("no settings section " + fixture["settingsSection"].get<std::string>());
    }
}

} // namespace kestro
