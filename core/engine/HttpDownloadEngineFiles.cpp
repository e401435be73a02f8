// The file side of the engine: the chunk plan and its sidecar, the final name
// and the final check.
#include "core/engine/HttpDownloadEngine.h"

#include "core/engine/EngineErrors.h"
#include "core/engine/HttpHeaders.h"
#include "core/engine/MimeExtensions.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStringDecoder>

namespace kestro {

namespace {

qint64 ceilDiv(qint64 a, qint64 b)
{
    return (a + b - 1) / b;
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

std::optional<std::vector<ChunkRange>> readPlan(const QString &planPath, qint64 size)
{
    QFile file(planPath);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    try {
        const auto json = nlohmann::ordered_json::parse(file.readAll().toStdString());
        if (json.at("totalSize").get<qint64>() != size)
            return std::nullopt;
        std::vector<ChunkRange> ranges;
        if (auto it = json.find("chunks"); it != json.end()) {
            for (const auto &entry : *it)
                ranges.push_back(ChunkRange::fromJson(entry));
        }
        return ranges;
    } catch (const std::exception &) {
        return std::nullopt; // unreadable plan: as if absent
    }
}

QString replaceUnsafeNameChars(QString name)
{
    static const QRegularExpression unsafe(QStringLiteral(R"([/\\<>:"|?*])"));
    return name.replace(unsafe, QStringLiteral("_"));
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
    ranges.reserve(count);
    for (qint64 j = 0; j < count; ++j)
        ranges.push_back({j * rangeSize, std::min((j + 1) * rangeSize - 1, size - 1), 0});
    return ranges;
}

void HttpDownloadEngine::writeMeta(const QString &planPath, const QString &url, qint64 size, const std::vector<ChunkRange> &ranges)
{
    nlohmann::ordered_json json;
    json["url"] = url.toStdString();
    json["totalSize"] = size;
    json["chunks"] = nlohmann::ordered_json::array();
    for (const ChunkRange &r : ranges)
        json["chunks"].push_back(r.toJson());
    const std::string text = json.dump();

    // Written beside and renamed over the old plan, so a crash mid-write never
    // leaves a torn plan behind.
    QSaveFile file(planPath);
    file.setDirectWriteFallback(false);
    if (!file.open(QIODevice::WriteOnly))
        return;
    file.write(text.data(), qint64(text.size()));
    file.commit(); // a failure is ignored: the next write tries again
}

std::vector<ChunkRange> HttpDownloadEngine::loadOrPlanChunks(const QString &planPath, const QString &dataPath, qint64 size,
                                                             int connections, std::optional<qint64> maxChunkSize)
{
    std::vector<ChunkRange> fresh = planChunks(size, connections, maxChunkSize);
    if (QFile::exists(planPath) && QFile::exists(dataPath)) {
        // The saved address is not compared: stream addresses change between runs.
        auto saved = readPlan(planPath, size);
        if (saved && saved->size() == fresh.size() && coversExactly(*saved, size))
            return std::move(*saved);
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
        throw FileError(file.errorString());
    if (file.size() != size && !file.resize(size))
        throw FileError(file.errorString());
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
    const auto decoded = http::decodeUriComponent(captured);
    if (!decoded)
        return replaceUnsafeNameChars(captured);
    QString name = replaceUnsafeNameChars(*decoded);
    // "." and ".." would name the folder itself or its parent.
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return std::nullopt;
    return name;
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
