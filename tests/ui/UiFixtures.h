#pragma once

// Small task builders for the download-list view tests.

#include "core/records/DownloadTask.h"
#include "core/texts/Localisation.h"

#include <QTest>
#include <memory>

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
