#include "app/snap/SnapScenes.h"

#include "controller/DownloadController.h"
#include "core/records/DownloadStatus.h"
#include "ui/main/HomeViewModel.h"

namespace kestro {

namespace {

constexpr const char *kRunning = R"json({
  "tasks": [
    {"id": "task_3", "url": "https://cdn.example/films/harbour-lights-4k.mp4",
     "info": {"id": "h", "title": "Harbour Lights (4K)", "isDirect": true},
     "status": "downloading", "progress": 72.4, "totalSize": "1.8 GB", "speedText": "12.4 MB/s"},
    {"id": "task_2", "url": "https://mirror.example/iso/distro-12.5-amd64.iso",
     "info": {"id": "d", "title": "distro-12.5-amd64.iso", "isDirect": true},
     "status": "downloading", "progress": 38.0, "totalSize": "3.9 GB", "speedText": "8.1 MB/s"},
    {"id": "task_1", "url": "https://audio.example/podcast/episode-41.m4a",
     "info": {"id": "p", "title": "Night Shift Podcast — Episode 41", "isDirect": true},
     "status": "downloading", "progress": 9.5, "totalSize": "64.2 MB", "speedText": "1.2 MB/s"}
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
     "status": "downloading", "progress": 62.4, "totalSize": "1.8 GB", "speedText": "12.4 MB/s", "etaText": "1m 12s"},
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

constexpr const char *kMini = R"json({
  "tasks": [
    {"id": "task_1", "url": "https://cdn.example/v/harbour.mp4", "info": {"id": "h", "title": "Harbour Lights (4K)", "isDirect": true},
     "status": "downloading", "progress": 41.6, "totalSize": "1.8 GB", "speedText": "12.4 MB/s"}
  ]
})json";

constexpr SnapScene kScenes[] = {
    {"splash", "splash-still", "{}"},
    {"home-empty", "home", "{}"},
    {"home-running", "home", kRunning},
    {"link-error", "home",
     R"json({"linkText": "  ftp://files.example/archive.zip ", "analyzeError": "Only http and https links are supported"})json"},
    {"preview-direct", "home", kPreviewDirect},
    {"downloads-all", "home", kEveryStatus},
    {"mini-window", "mini", kMini},
    {"mini-mode", "mini-mode", kMini},
};

// The live fields of a task that its stored form leaves out.
void applySnapTaskState(DownloadTask &task, const Json &state)
{
    if (auto status = enumFromName<DownloadStatus>(QString::fromStdString(state.value("status", ""))))
        task.status = *status;
    if (state.contains("speedText"))
        task.speedText = QString::fromStdString(state["speedText"].get<std::string>());
    task.etaText = QString::fromStdString(state.value("etaText", task.etaText.toStdString()));
    task.isPaused = state.value("isPaused", task.isPaused);
    task.retryCount = state.value("retryCount", task.retryCount);
    if (state.contains("speedSamples"))
        task.speedSamples = QList<double>(state["speedSamples"].begin(), state["speedSamples"].end());
    if (state.contains("chunkPercents"))
        task.chunkPercents = QList<double>(state["chunkPercents"].begin(), state["chunkPercents"].end());
}

} // namespace

QStringList snapSceneNames()
{
    QStringList names;
    for (const auto &scene : kScenes)
        names << QString::fromLatin1(scene.name);
    return names;
}

std::optional<SnapScene> findSnapScene(const QString &name)
{
    for (const auto &scene : kScenes)
        if (name == QLatin1String(scene.name))
            return scene;
    return std::nullopt;
}

void applySnapFixture(const Json &fixture, DownloadController &controller, LinkBarModel &linkBar, HomeViewModel &home)
{
    for (const Json &stored : fixture.value("tasks", Json::array())) {
        auto task = std::make_shared<DownloadTask>(DownloadTask::fromJson(stored));
        applySnapTaskState(*task, stored);
        controller.queue().tasks().append(task);
    }
    for (const Json &stored : fixture.value("torrents", Json::array()))
        controller.torrents().append(std::make_shared<TorrentItem>(TorrentItem::fromJson(stored)));
    AnalysisOutcome outcome;
    if (fixture.contains("analyzedInfo"))
        outcome.info = MediaInfo::fromJson(fixture["analyzedInfo"]);
    if (fixture.contains("analyzeError"))
        outcome.error = QString::fromStdString(fixture["analyzeError"].get<std::string>());
    controller.addFlow().showOutcome(std::move(outcome), QString::fromStdString(fixture.value("analyzedUrl", "")));
    linkBar.setText(QString::fromStdString(fixture.value("linkText", "")));
    home.setTabIndex(fixture.value("tab", 0));
    controller.notifyAll();
}

} // namespace kestro
