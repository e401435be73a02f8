// The file side of the engine: the chunk plan and its sidecar, the final name
// and the final check.
#include "core/engine/HttpDownloadEngine.h"

#include "core/base/SafeSave.h"
#include "core/engine/EngineErrors.h"
#include "core/engine/HttpHeaders.h"
#include "core/engine/MimeExtensions.h"
#include "core/records/FileName.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringDecoder>

namespace kestro {

namespace {

// Without overflow for any positive a and b.
qint64 ceilDiv(qint64 a, qint64 b)
{
    return a / b + (a % b != 0);
}

// Ranges that start at 0, follow each other without gap or overlap, end at the
// last byte, and count no more written bytes than they hold.
bool coversExactly(const std::vector<ChunkRange> &ranges, qint64 size)
{
    qint64 next = 0;
    for (const ChunkRange &r : ranges) {
        if (r.start != next || r.end < r.start || r.end >= size || r.written < 0 || r.written > r.length())
            return false;
        next = r.end + 1;
    }
    return next == size;
}

// Whether `saved` is `fresh` itself or `fresh` with ranges split further: every
// fresh range starts where a saved one does. Both are ordered.
bool refines(const std::vector<ChunkRange> &saved, const std::vector<ChunkRange> &fresh)
{
    if (saved.size() == fresh.size())
        return true;
    if (saved.size() < fresh.size())
        return false;
    size_t i = 0;
    for (const ChunkRange &f : fresh) {
        while (i < saved.size() && saved[i].start < f.start)
            ++i;
        if (i == saved.size() || saved[i].start != f.start)
            return false;
    }
    return true;
}

struct SavedPlan {
    std::vector<ChunkRange> ranges;
    QByteArray validator;
};

std::optional<SavedPlan> readPlan(const QString &planPath, qint64 size)
{
    QFile file(planPath);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    try {
        const auto json = nlohmann::ordered_json::parse(file.readAll().toStdString());
        if (ChunkRange::integerField(json, "totalSize") != size)
            return std::nullopt;
        SavedPlan plan;
        if (auto it = json.find("chunks"); it != json.end()) {
            for (const auto &entry : *it)
                plan.ranges.push_back(ChunkRange::fromJson(entry));
        }
        if (auto it = json.find("validator"); it != json.end())
            plan.validator = QByteArray::fromStdString(it->get<std::string>());
        return plan;
    } catch (const std::exception &) {
        return std::nullopt; // unreadable plan: as if absent
    }
}


} // namespace

std::vector<ChunkRange> HttpDownloadEngine::planChunks(qint64 size, int connections, std::optional<qint64> maxChunkSize)
{
    if (size <= 0)
        return {};
    connections = std::clamp(connections, 1, kMaxConnections);
    const qint64 per = ceilDiv(size, connections);
    qint64 rangeSize;
    if (maxChunkSize && *maxChunkSize > 0)
        rangeSize = std::min(per, *maxChunkSize);
    else if (connections > 1)
        rangeSize = std::min(std::max(ceilDiv(size, 4 * qint64(connections)), kMinRangeSize), per);
    else
        rangeSize = per;
    rangeSize = std::max<qint64>(rangeSize, 1);

    std::vector<ChunkRange> ranges;
    const qint64 count = ceilDiv(size, rangeSize);
    ranges.reserve(size_t(count));
    for (qint64 j = 0; j < count; ++j) {
        const qint64 start = j * rangeSize; // below size, so it cannot overflow
        ranges.push_back({start, size - start <= rangeSize ? size - 1 : start + rangeSize - 1, 0});
    }
    return ranges;
}

void HttpDownloadEngine::writeMeta(const QString &planPath, const QString &url, qint64 size, const std::vector<ChunkRange> &ranges,
                                   const QByteArray &validator)
{
    nlohmann::ordered_json json;
    json["url"] = url.toStdString();
    json["totalSize"] = size;
    json["chunks"] = nlohmann::ordered_json::array();
    for (const ChunkRange &r : ranges)
        json["chunks"].push_back(r.toJson());
    if (!validator.isEmpty())
        json["validator"] = validator.toStdString();
    const std::string text = json.dump();

    // A failure is ignored: the next write tries again, and the old plan stays whole.
    saveFileSafely(planPath, QByteArrayView(text.data(), qsizetype(text.size())));
}

std::vector<ChunkRange> HttpDownloadEngine::loadOrPlanChunks(const QString &planPath, const QString &dataPath, qint64 size,
                                                             int connections, std::optional<qint64> maxChunkSize,
                                                             QByteArray *validator)
{
    std::vector<ChunkRange> fresh = planChunks(size, connections, maxChunkSize);
    if (QFile::exists(planPath) && QFile::exists(dataPath)) {
        // The saved address is not compared: stream addresses change between runs.
        auto saved = readPlan(planPath, size);
        const bool sameVersion = !saved || !validator || validator->isEmpty() || saved->validator.isEmpty()
            || saved->validator == *validator;
        if (saved && sameVersion && refines(saved->ranges, fresh) && coversExactly(saved->ranges, size)) {
            if (validator && validator->isEmpty())
                *validator = saved->validator;
            return std::move(saved->ranges);
        }
    }
    QString path = dataPath;
    if (path.endsWith(QLatin1String(".download")))
        path.chop(int(qstrlen(".download")));
    deleteSidecars(path);
    return fresh;
}

void HttpDownloadEngine::preallocate(const QString &dataPath, qint64 size)
{
    QFile file(dataPath);
    if (!file.open(QIODevice::ReadWrite))
        throwFileError(file);
    if (file.size() != size && !file.resize(size))
        throwFileError(file);
}

void HttpDownloadEngine::deleteSidecars(const QString &path)
{
    for (const char *suffix : {".download", ".download.meta", ".part", ".meta.json", ".assembling"})
        QFile::remove(path + QLatin1String(suffix));
    for (int i = 0; i < 32; ++i)
        QFile::remove(path + QStringLiteral(".part.") + QString::number(i));
}

std::optional<QString> HttpDownloadEngine::fileNameFromDisposition(const ResponseHeaders &headers)
{
    static const QRegularExpression pattern(QStringLiteral(R"(filename[*]?\s*=\s*(?:UTF-8'')?["']?([^"';\r\n]+)["']?)"),
                                            QRegularExpression::CaseInsensitiveOption);
    const QByteArray raw = headers.value("content-disposition").value_or(QByteArray());
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString value = utf8(raw);
    if (utf8.hasError())
        value = QString::fromLatin1(raw);

    const auto match = pattern.match(value);
    if (!match.hasMatch())
        return std::nullopt;
    const QString captured = match.captured(1).trimmed();
    // Decoded or not, the name is the server's: control characters and path
    // separators go; nothing usable left keeps the path's own name.
    return sanitizedFileName(http::decodeUriComponent(captured).value_or(captured));
}

QString HttpDownloadEngine::finalPath(const QString &path, const std::optional<ResponseHeaders> &headers, bool keepName)
{
    std::optional<QString> contentType;
    if (headers) {
        if (auto ct = headers->value("content-type"))
            contentType = QString::fromLatin1(*ct);
    }
    const auto ext = extensionForMimeType(contentType);
    if (!keepName && headers) {
        if (auto name = fileNameFromDisposition(*headers)) {
            if (!name->contains(QLatin1Char('.')) && ext)
                *name += QLatin1Char('.') + *ext;
            return QDir(QFileInfo(path).path()).filePath(*name);
        }
    }
    if (!QFileInfo(path).fileName().contains(QLatin1Char('.')) && ext)
        return path + QLatin1Char('.') + *ext;
    return path;
}

void HttpDownloadEngine::verifyFile(const QString &path, qint64 expectedSize)
{
    const QFileInfo info(path);
    const qint64 length = info.exists() ? info.size() : 0;
    if (length == 0 || (expectedSize > 0 && std::abs(length - expectedSize) > 1024)) {
        QFile::remove(path);
        throw CorruptFileError();
    }
}

} // namespace kestro
