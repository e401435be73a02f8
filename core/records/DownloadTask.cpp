/*
 * Derives what is shown about a download from its stored fields, and converts the task to and from
 * its JSON record. Name, extension and size each try the most reliable source first and fall back
 * to weaker ones. Reading a record is more than the reverse of writing it: states that need a live
 * transfer are turned back into queued, and missing optional fields get defaults. Only a few
 * fields are required, so that sparse records still load.
 */
#include "core/records/DownloadTask.h"

#include "core/records/DateTimeText.h"
#include "core/records/TaskActions.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <cmath>

namespace kestro {

// Scheduled tasks do not count here, nor do failed, cancelled or completed ones.
bool DownloadTask::isUnfinished() const
{
    switch (status) {
    case DownloadStatus::queued:
    case DownloadStatus::downloading:
    case DownloadStatus::merging:
    case DownloadStatus::paused:
        return true;
    default:
        return false;
    }
}

bool DownloadTask::isRunning() const
{
    // Pausing sets a flag and leaves the status as it was, so both have to be looked at.
    return isActive(*this) && !isPaused;
}

QString DownloadTask::shownName() const
{
    if (customName && !customName->isEmpty())
        return *customName;
    // A task whose own file is named apart from its title (a second
    // "movie.bin" writes "movie (1).bin") shows that name, so that two
    // tasks of one title read apart.
    const QString path = filePath ? *filePath : targetPath.value_or(QString());
    if (!path.isEmpty()) {
        static const QRegularExpression numbered(QStringLiteral(" \\(\\d+\\)$"));
        const QFileInfo own(path);
        // For "movie (1).bin" the base name "movie (1)" matches while the title "movie.bin" does
        // not, so the file name is shown. A title that already ends in a number, such as "Concert
        // (2)", is kept.
        if (numbered.match(own.completeBaseName()).hasMatch()
            && !numbered.match(QFileInfo(info.title).completeBaseName()).hasMatch())
            return own.fileName();
    }
    return info.title;
}

QString DownloadTask::fileExtension() const
{
    // Only the file name part counts, so a dotted folder name is not taken
    // for an extension.
    if (filePath) {
        const QString name = QFileInfo(*filePath).fileName();
        const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
        // A file name without a dot falls through to the first format and then to the title.
        if (dot >= 0)
            return name.mid(dot + 1).toLower();
    }
    if (!info.formats.isEmpty() && !info.formats.first().ext.isEmpty())
        return info.formats.first().ext.toLower();
    const qsizetype dot = info.title.lastIndexOf(QLatin1Char('.'));
    // Titles may come from an address, so a query is cut off: "clip.mp4?x=1" gives "mp4".
    if (dot >= 0)
        return info.title.mid(dot + 1).section(QLatin1Char('?'), 0, 0).toLower();
    return QString();
}

// The result 0 stands for an unknown size, so callers cannot tell it from an empty file.
qint64 DownloadTask::knownSizeBytes() const
{
    if (sizeBytes)
        return *sizeBytes;
    // Older histories hold only the text.
    static const QRegularExpression size(QStringLiteral(R"(([\d.]+)\s*(GB|MB|KB|B))"),
                                         QRegularExpression::CaseInsensitiveOption);
    // The first number with a unit counts, wherever it stands in the text.
    const QRegularExpressionMatch m = size.match(totalSize);
    if (!m.hasMatch())
        return 0;
    // The pattern also lets "1.2.3" through; the conversion fails on it and the size stays
    // unknown.
    bool ok = false;
    const double number = m.captured(1).toDouble(&ok);
    if (!ok)
        return 0;
    const QString unit = m.captured(2).toUpper();
    // Units are powers of 1024: "1.5 MB" gives 1.5 * 1048576 = 1572864 bytes.
    const double factor = unit == QLatin1String("GB") ? 1024.0 * 1024 * 1024
        : unit == QLatin1String("MB")                 ? 1024.0 * 1024
        : unit == QLatin1String("KB")                 ? 1024.0
                                                      : 1.0;
    return qint64(std::llround(number * factor));
}

Json DownloadTask::toJson() const
{
    Json obj = Json::object();
    // The namespace is spelled out because the member toJson() hides the free functions of that
    // name.
    obj["id"] = kestro::toJson(id);
    obj["url"] = kestro::toJson(url);
    obj["info"] = info.toJson();
    obj["formatSelector"] = kestro::toJson(formatSelector);
    obj["qualityLabel"] = kestro::toJson(qualityLabel);
    obj["isAudioOnly"] = isAudioOnly;
    obj["outputDir"] = kestro::toJson(outputDir);
    obj["addedAt"] = kestro::toJson(dateTimeText(addedAt));
    // Enums are stored by name, so their numeric order does not matter to saved records.
    obj["status"] = kestro::toJson(nameOf(status));
    obj["progress"] = progress;
    obj["totalSize"] = kestro::toJson(totalSize);
    // Optional fields are written only when set, and fromJson() reads a missing key as none.
    if (sizeBytes)
        obj["totalBytes"] = *sizeBytes;
    obj["priority"] = priority;
    obj["type"] = kestro::toJson(nameOf(type));
    if (scheduledAt)
        obj["scheduledAt"] = kestro::toJson(dateTimeText(*scheduledAt));
    if (filePath)
        obj["filePath"] = kestro::toJson(*filePath);
    if (errorMessage)
        obj["errorMessage"] = kestro::toJson(*errorMessage);
    if (category)
        obj["category"] = kestro::toJson(*category);
    // Written only when true; a missing key reads as false.
    if (isPlaylist)
        obj["isPlaylist"] = true;
    if (customName)
        obj["customName"] = kestro::toJson(*customName);
    if (targetPath)
        obj["targetPath"] = kestro::toJson(*targetPath);
    return obj;
}

namespace {

// Running states never survive a restart: their transfer is gone.
DownloadStatus statusAfterReading(const std::optional<QString> &stored)
{
    // A status that is missing or has an unknown name counts as completed, so such a record is not
    // started again.
    if (!stored)
        return DownloadStatus::completed;
    const auto status = enumFromName<DownloadStatus>(*stored);
    if (!status)
        return DownloadStatus::completed;
    switch (*status) {
    case DownloadStatus::downloading:
    case DownloadStatus::merging:
    // A stored paused state also goes back to the queue; scheduled, error and cancelled stay as
    // they are.
    case DownloadStatus::paused:
        return DownloadStatus::queued;
    default:
        return *status;
    }
}

} // namespace

// The id, url and info must be there, or reading throws; the other fields have fallbacks. The
// caller passes the current time, which stands in for a missing or unreadable addedAt.
DownloadTask DownloadTask::fromJson(const Json &obj, const QDateTime &now)
{
    json::requireObject(obj, "task");
    DownloadTask t;
    t.id = json::requireString(obj, "id");
    t.url = json::requireString(obj, "url");
    const Json *info = json::find(obj, "info");
    if (!info)
        throw RecordFormatError("missing \"info\"");
    t.info = MediaInfo::fromJson(*info);

    t.formatSelector = json::optString(obj, "formatSelector").value_or(QStringLiteral("best"));
    t.qualityLabel = json::optString(obj, "qualityLabel").value_or(QString());
    t.isAudioOnly = json::optBool(obj, "isAudioOnly").value_or(false);
    t.outputDir = json::optString(obj, "outputDir").value_or(QString());
    t.addedAt = storedDateTime(obj, "addedAt").value_or(now);

    const auto storedStatus = json::optString(obj, "status");
    t.status = statusAfterReading(storedStatus);
    // Looks at the status after its conversion, so a record that became completed by fallback also
    // shows 100, whatever progress it stored.
    if (t.status == DownloadStatus::completed)
        t.progress = 100;
    else
        t.progress = json::optNumber(obj, "progress").value_or(0);

    t.totalSize = json::optString(obj, "totalSize").value_or(QString());
    // When this is missing, knownSizeBytes() works the size out from the totalSize text.
    t.sizeBytes = json::optInt(obj, "totalBytes");
    t.priority = json::optInt32(obj, "priority").value_or(5);
    const Json *type = json::find(obj, "type");
    // A type that is missing, not text or unknown becomes http.
    t.type = (type && type->is_string() ? enumFromName<DownloadType>(jsonText(*type)) : std::nullopt)
                 .value_or(DownloadType::http);
    t.scheduledAt = storedDateTime(obj, "scheduledAt");
    t.filePath = json::optString(obj, "filePath");

    // The error of an interrupted transfer means nothing after a restart.
    const auto error = json::optString(obj, "errorMessage");
    // Tests the stored text, because t.status already reads queued for these two. A stored paused
    // task is not included and keeps its error message.
    const bool wasRunning =
        storedStatus && (*storedStatus == QLatin1String("downloading") || *storedStatus == QLatin1String("merging"));
    if (!wasRunning)
        t.errorMessage = error;

    t.category = json::optString(obj, "category");
    t.isPlaylist = json::optBool(obj, "isPlaylist").value_or(false);
    t.customName = json::optString(obj, "customName");
    t.targetPath = json::optString(obj, "targetPath");
    return t;
}

} // namespace kestro
