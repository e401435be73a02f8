#pragma once

// Small task and analysis builders for the view and window tests.

#include "core/records/DownloadTask.h"
#include "core/texts/Localisation.h"

#include <QTest>
#include <memory>
#include <utility>

namespace kestro::test {

inline DownloadTaskPtr task(const QString &id, DownloadStatus status, bool isPaused = false)
{
    auto t = std::make_shared<DownloadTask>();
    t->id = id;
    t->status = status;
    t->isPaused = isPaused;
    t->info.title = id;
    return t;
}

// A direct file's task as the list shows it, its address on a host that never answers.
inline DownloadTaskPtr directTask(const QString &id, const QString &fileName, DownloadStatus status)
{
    auto t = task(id, status);
    t->url = QStringLiteral("https://files.example/") + fileName;
    t->info.title = fileName;
    t->info.isDirect = true;
    return t;
}

// A clip's analysis with two formats, 720p and 1080p.
inline MediaInfo twoFormats()
{
    MediaInfo info;
    info.id = QStringLiteral("8812");
    info.title = QStringLiteral("Market street");
    for (auto [id, height] : {std::pair{"hd720", 720}, std::pair{"hd1080", 1080}}) {
        MediaFormat f;
        f.format_id = QString::fromLatin1(id);
        f.ext = QStringLiteral("mp4");
        f.height = height;
        f.vcodec = QStringLiteral("h264");
        f.acodec = QStringLiteral("aac");
        info.formats.append(f);
    }
    return info;
}

inline MediaFormat format(const QString &ext, std::optional<qint64> filesize = {})
{
    MediaFormat f;
    f.format_id = QStringLiteral("direct");
    f.ext = ext;
    f.filesize = filesize;
    return f;
}

// The value of a _data() column in the running test row.
template <typename T>
T fetched(const char *column)
{
    return *static_cast<T *>(QTest::qData(column, qMetaTypeId<T>()));
}

} // namespace kestro::test
