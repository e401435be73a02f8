#include "app/snap/SnapScenes.h"

#include "core/controller/DownloadController.h"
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

constexpr SnapScene kScenes[] = {
    {"splash", "splash-still", "{}"},
    {"home-empty", "home", "{}"},
    {"home-running", "home", kRunning},
    {"link-error", "home",
     R"json({"linkText": "  ftp://files.example/archive.zip ", "analyzeError": "Only http and https links are supported"})json"},
};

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
        if (auto status = enumFromName<DownloadStatus>(QString::fromStdString(stored.value("status", ""))))
            task->status = *status;
        task->speedText = QString::fromStdString(stored.value("speedText", ""));
        controller.queue().tasks().append(task);
    }
    for (const Json &stored : fixture.value("torrents", Json::array()))
        controller.torrents().append(std::make_shared<TorrentItem>(TorrentItem::fromJson(stored)));
    if (fixture.contains("analyzeError"))
        controller.analyzeError = QString::fromStdString(fixture["analyzeError"].get<std::string>());
    linkBar.setText(QString::fromStdString(fixture.value("linkText", "")));
    home.setTabIndex(fixture.value("tab", 0));
    controller.notify();
}

} // namespace kestro
