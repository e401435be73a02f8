/*
 * Decides which downloads a filter chip lets through and what the chip shows. Some filters test
 * the task's state and others its file extension, so one task can pass several: a finished mp4
 * matches both completed and video. filterDownloads() applies the test to each task and keeps the
 * order, while the labels and icons are looked up by the filter's position in the enum.
 */
#include "ui/main/downloads/DownloadFilterBar.h"

#include "core/records/TaskActions.h"

#include <QSet>

namespace kestro {

namespace {

// The match is exact: the sets hold lower-case extensions without a dot, and a task with no
// extension belongs to no file type.
bool hasExtensionIn(const DownloadTask &task, const QSet<QString> &set)
{
    const QString ext = task.fileExtension();
    return !ext.isEmpty() && set.contains(ext);
}

// The extension alone decides, not the streams inside: m4v and webm count as video, m4a and weba
// as audio. Each set is built once, on first use.
const QSet<QString> &videoExtensions()
{
    static const QSet<QString> s{"mp4", "mkv", "avi", "mov", "webm", "flv", "ts", "m4v", "3gp"};
    return s;
}
const QSet<QString> &audioExtensions()
{
    static const QSet<QString> s{"mp3", "aac", "flac", "wav", "ogg", "m4a", "opus", "wma", "weba"};
    return s;
}
const QSet<QString> &appExtensions()
{
    static const QSet<QString> s{"apk", "xapk", "obb", "exe", "msi"};
    return s;
}
const QSet<QString> &documentExtensions()
{
    static const QSet<QString> s{"pdf", "doc", "docx", "xls", "xlsx", "ppt", "pptx", "txt", "csv", "epub"};
    return s;
}
const QSet<QString> &archiveExtensions()
{
    static const QSet<QString> s{"zip", "rar", "7z", "tar", "gz", "bz2", "xz", "iso"};
    return s;
}

} // namespace

bool downloadMatchesFilter(const DownloadTask &task, DLFilter filter)
{
    using S = DownloadStatus;
    switch (filter) {
    case DLFilter::all:
        return true;
    case DLFilter::downloading:
        // A paused transfer can still have the status downloading, so the flag is tested as well.
        return task.status == S::downloading && !task.isPaused;
    case DLFilter::queued:
        return task.status == S::queued || task.status == S::scheduled;
    case DLFilter::incomplete:
        return isPausedTask(task);
    case DLFilter::completed:
        return task.status == S::completed;
    case DLFilter::failed:
        return task.status == S::error || task.status == S::cancelled;
    case DLFilter::video:
        return hasExtensionIn(task, videoExtensions());
    case DLFilter::audio:
        return hasExtensionIn(task, audioExtensions());
    case DLFilter::apps:
        return hasExtensionIn(task, appExtensions());
    case DLFilter::documents:
        return hasExtensionIn(task, documentExtensions());
    case DLFilter::archives:
        return hasExtensionIn(task, archiveExtensions());
    }
    // Reached only by a value outside the enum. The switch has no default, so compilers can warn
    // when a new filter is not handled.
    return false;
}

DownloadTaskList filterDownloads(const DownloadTaskList &tasks, DLFilter filter)
{
    DownloadTaskList passed;
    for (const auto &task : tasks)
        if (downloadMatchesFilter(*task, filter))
            passed.append(task);
    return passed;
}

QString DownloadFilterBar::labelFor(DLFilter filter)
{
    // The order must follow DLFilter: failed is 5 and so picks "filterFailed". A filter inserted
    // in the enum needs its entry at the same place here and in iconFor(), and a higher
    // dlFilterCount.
    static const std::array<const char *, dlFilterCount> keys{
        "filterAll",   "downloading", "queued",     "filterIncomplete", "completed",     "filterFailed",
        "filterVideo", "filterAudio", "filterApps", "filterDocuments",  "filterArchives"};
    return QString::fromLatin1(keys[static_cast<size_t>(filter)]);
}

char32_t DownloadFilterBar::iconFor(DLFilter filter)
{
    // apps, file_download, hourglass_empty, pause_circle, check_circle,
    // error_outline, movie, music_note, android, description, archive
    static const std::array<char32_t, dlFilterCount> icons{0xE5C3, 0xF090, 0xE88B, 0xE035, 0xE86C, 0xE001,
                                                           0xE02C, 0xE405, 0xE859, 0xE873, 0xE149};
    return icons[static_cast<size_t>(filter)];
}

} // namespace kestro
