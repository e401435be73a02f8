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

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
    QString taskId;
    QByteArray dataFile;  // identity of the data file it was made for; empty in older plans
    QByteArray dataStamp; // the data file's size and time when the plan was saved; empty in older plans
};

// The size and modification time of a file, to tell whether anything wrote to
// it after the plan was saved; empty when it cannot be read.
QByteArray fileStamp(const QString &path)
{
    struct stat st { };
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return {};
    return QByteArray::number(qint64(st.st_size)) + ':' + QByteArray::number(qint64(st.st_mtim.tv_sec)) + '.'
        + QByteArray::number(qint64(st.st_mtim.tv_nsec));
}

// Where the first hole of the file at or after `offset` begins: bytes there
// were never written. The file's end when the file system keeps no holes;
// none when it cannot be asked.
std::optional<qint64> holeFrom(int fd, qint64 offset)
{
    const off_t hole = ::lseek(fd, off_t(offset), SEEK_HOLE);
    return hole < 0 ? std::nullopt : std::optional<qint64>(hole);
}

// A plan can only claim what its data file holds: bytes past the file's end
// (a cut file) or in another file put in its place are fetched again. A file
// written to after the plan was saved (a process that ended without saving
// it, or another program) is asked where its holes are: a claimed range that
// lies in one was never written, whatever the plan says.
void holdAgainstData(std::vector<ChunkRange> &ranges, const QString &dataPath, const QByteArray &madeFor,
                     const QByteArray &stamp)
{
    const qint64 length = QFileInfo(dataPath).size();
    const bool sameFile = madeFor.isEmpty() || madeFor == HttpDownloadEngine::fileIdentity(dataPath);
    for (ChunkRange &r : ranges)
        r.written = sameFile ? std::max<qint64>(0, std::min(length - r.start, r.written)) : 0;
    if (!sameFile || (!stamp.isEmpty() && stamp == fileStamp(dataPath)))
        return;
    const int fd = ::open(QFile::encodeName(dataPath).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    for (ChunkRange &r : ranges) {
        if (r.written <= 0)
            continue;
        if (const auto hole = holeFrom(fd, r.start))
            r.written = std::clamp<qint64>(*hole - r.start, 0, r.written);
    }
    ::close(fd);
}

QString textField(const nlohmann::ordered_json &json, const char *key)
{
    const auto it = json.find(key);
    return it != json.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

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
        plan.taskId = textField(json, "taskId");
        plan.dataFile = textField(json, "dataFile").toLatin1();
        plan.dataStamp = textField(json, "dataStamp").toLatin1();
        return plan;
    } catch (const std::exception &) {
        return std::nullopt; // unreadable plan: as if absent
    }
}

// The file-name parameters of a Content-Disposition value, as sent.
struct DispositionNames {
    std::optional<QByteArray> plain;    // filename=
    std::optional<QByteArray> extended; // filename*=, still charset'language'encoded
};

// Parameters are "name=value" between semicolons; a value is a token or a
// quoted string (with backslash escapes), in which ";" and "'" are text.
DispositionNames dispositionNames(const QByteArray &raw)
{
    DispositionNames out;
    qsizetype i = 0;
    const qsizetype n = raw.size();
    while (i < n) {
        const qsizetype nameStart = i;
        while (i < n && raw[i] != '=' && raw[i] != ';')
            ++i;
        if (i >= n || raw[i] == ';') {
            ++i; // a parameter without a value (the disposition type)
            continue;
        }
        const QByteArray name = raw.mid(nameStart, i - nameStart).trimmed().toLower();
        ++i;
        while (i < n && (raw[i] == ' ' || raw[i] == '\t'))
            ++i;
        QByteArray value;
        if (i < n && raw[i] == '"') {
            for (++i; i < n && raw[i] != '"'; ++i) {
                if (raw[i] == '\\' && i + 1 < n)
                    ++i;
                value += raw[i];
            }
            while (i < n && raw[i] != ';')
                ++i; // whatever follows the closing quote
        } else {
            const qsizetype valueStart = i;
            while (i < n && raw[i] != ';')
                ++i;
            value = raw.mid(valueStart, i - valueStart).trimmed();
            // Some servers quote with single quotes.
            if (value.size() >= 2 && value.startsWith('\'') && value.endsWith('\'') && name != "filename*")
                value = value.mid(1, value.size() - 2);
        }
        ++i;
        if (name == "filename" && !out.plain)
            out.plain = value;
        else if (name == "filename*" && !out.extended)
            out.extended = value;
    }
    return out;
}

// charset'language'percent-encoded bytes; none for an unknown charset or bytes
// that are not text in it.
std::optional<QString> extendedValue(const QByteArray &value)
{
    const qsizetype first = value.indexOf('\'');
    const qsizetype second = first < 0 ? -1 : value.indexOf('\'', first + 1);
    // Without its two quotes the value is read as UTF-8, as browsers do.
    const QByteArray charset = second < 0 ? QByteArray("UTF-8") : value.left(first).trimmed();
    const QByteArray encoded = second < 0 ? value : value.mid(second + 1);
    QByteArray bytes;
    for (qsizetype i = 0; i < encoded.size(); ++i) {
        if (encoded[i] != '%') {
            bytes += encoded[i];
            continue;
        }
        const int hi = i + 1 < encoded.size() ? http::hexDigit(encoded[i + 1]) : -1;
        const int lo = i + 2 < encoded.size() ? http::hexDigit(encoded[i + 2]) : -1;
        if (hi < 0 || lo < 0)
            return std::nullopt;
        bytes += char(hi * 16 + lo);
        i += 2;
    }
    QStringDecoder decoder(charset.constData(), QStringDecoder::Flag::Stateless);
    if (!decoder.isValid())
        return std::nullopt;
    QString text = decoder(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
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

QByteArray HttpDownloadEngine::planText(const QString &planPath, const QString &url, qint64 size,
                                        const std::vector<ChunkRange> &ranges, const QByteArray &validator,
                                        const QString &taskId, const QByteArray &dataFile)
{
    nlohmann::ordered_json json;
    json["url"] = url.toStdString();
    json["totalSize"] = size;
    json["chunks"] = nlohmann::ordered_json::array();
    for (const ChunkRange &r : ranges)
        json["chunks"].push_back(r.toJson());
    if (!validator.isEmpty())
        json["validator"] = validator.toStdString();
    if (!taskId.isEmpty())
        json["taskId"] = taskId.toStdString();
    if (!dataFile.isEmpty())
        json["dataFile"] = dataFile.toStdString();
    if (planPath.endsWith(QLatin1String(".meta"))) {
        if (const QByteArray stamp = fileStamp(planPath.chopped(5)); !stamp.isEmpty())
            json["dataStamp"] = stamp.toStdString();
    }
    const std::string text = json.dump();
    return QByteArray(text.data(), qsizetype(text.size()));
}

void HttpDownloadEngine::writeMeta(const QString &planPath, const QString &url, qint64 size,
                                   const std::vector<ChunkRange> &ranges, const QByteArray &validator,
                                   const QString &taskId, const QByteArray &dataFile)
{
    // A failure is ignored: the next write tries again, and the old plan stays whole.
    // Not flushed: the data file's bytes are not either, so a flushed plan would
    // promise no more after a lost power (its reader checks it against the data file).
    saveFileUnflushed(planPath, planText(planPath, url, size, ranges, validator, taskId, dataFile));
}

std::vector<ChunkRange> HttpDownloadEngine::loadOrPlanChunks(const QString &planPath, const QString &dataPath,
                                                             qint64 size, int connections,
                                                             std::optional<qint64> maxChunkSize, QByteArray *validator,
                                                             const QString &taskId)
{
    std::vector<ChunkRange> fresh = planChunks(size, connections, maxChunkSize);
    if (QFile::exists(planPath) && QFile::exists(dataPath)) {
        // The saved address is not compared: stream addresses change between runs.
        auto saved = readPlan(planPath, size);
        const bool sameVersion = !saved || !validator || validator->isEmpty() || saved->validator.isEmpty()
            || saved->validator == *validator;
        if (saved && saved->taskId == taskId && sameVersion && refines(saved->ranges, fresh)
            && coversExactly(saved->ranges, size)) {
            if (validator && validator->isEmpty())
                *validator = saved->validator;
            holdAgainstData(saved->ranges, dataPath, saved->dataFile, saved->dataStamp);
            return std::move(saved->ranges);
        }
    }
    QString path = dataPath;
    if (path.endsWith(QLatin1String(".download")))
        path.chop(int(qstrlen(".download")));
    if (ownsWorkingFiles(path, taskId))
        deleteSidecars(path);
    return fresh;
}

namespace {

// The plan file as JSON: none when it cannot be read or is not an object.
std::optional<nlohmann::ordered_json> planJson(const QString &planPath)
{
    QFile file(planPath);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    try {
        auto json = nlohmann::ordered_json::parse(file.readAll().toStdString());
        if (!json.is_object())
            return std::nullopt;
        return json;
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

} // namespace

std::optional<QString> HttpDownloadEngine::planWriter(const QString &planPath)
{
    const auto json = planJson(planPath);
    if (!json)
        return std::nullopt;
    return textField(*json, "taskId");
}

bool HttpDownloadEngine::ownsWorkingFiles(const QString &path, const QString &taskId, const QString &url)
{
    const QString planPath = path + QStringLiteral(".download.meta");
    if (!QFile::exists(planPath))
        return !QFile::exists(path + QStringLiteral(".download"));
    auto json = planJson(planPath);
    if (!json)
        return false;
    const QString writer = textField(*json, "taskId");
    if (writer == taskId)
        return true;
    if (!writer.isEmpty() || taskId.isEmpty() || url.isEmpty())
        return false;
    // Earlier builds wrote plans without a task id: such a plan for this very
    // address is this task's paused download, and is named its own from now on.
    if (textField(*json, "url") != url)
        return false;
    (*json)["taskId"] = taskId.toStdString();
    const std::string text = json->dump();
    return saveFileSafely(planPath, QByteArrayView(text.data(), qsizetype(text.size())));
}

QByteArray HttpDownloadEngine::fileIdentity(const QString &path)
{
    struct stat st { };
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return {};
    return QByteArray::number(quint64(st.st_dev)) + ':' + QByteArray::number(quint64(st.st_ino));
}

void HttpDownloadEngine::preallocate(const QString &dataPath, qint64 size)
{
    QFile file(dataPath);
    if (!file.open(QIODevice::ReadWrite))
        throwFileError(file);
    if (file.size() != size && !file.resize(size))
        throwFileError(file);
}

QStringList HttpDownloadEngine::sidecars(const QString &path)
{
    // Only the names this engine writes: a "x.part" beside the target is some
    // other program's download in progress.
    return {path + QStringLiteral(".download"), path + QStringLiteral(".download.meta")};
}

void HttpDownloadEngine::deleteSidecars(const QString &path)
{
    for (const QString &sidecar : sidecars(path))
        QFile::remove(sidecar);
}

std::optional<QString> HttpDownloadEngine::fileNameFromDisposition(const ResponseHeaders &headers)
{
    const QByteArray raw = headers.value("content-disposition").value_or(QByteArray());
    const DispositionNames names = dispositionNames(raw);
    // The extended form wins when its charset is known and it gives a name.
    if (names.extended) {
        if (auto name = extendedValue(*names.extended)) {
            if (auto clean = sanitizedFileName(*name))
                return clean;
        }
    }
    if (!names.plain)
        return std::nullopt;
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString value = utf8(*names.plain);
    if (utf8.hasError())
        value = QString::fromLatin1(*names.plain);
    value = value.trimmed();
    // Decoded or not, the name is the server's: control characters and path
    // separators go; nothing usable left keeps the path's own name.
    return sanitizedFileName(http::decodeUriComponent(value).value_or(value));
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
