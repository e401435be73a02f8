#include "core/stores/HistoryStore.h"

#include <qcoro/qcorosignal.h>

#include "core/base/AsyncDisk.h"
#include "core/base/Log.h"
#include "core/base/SafeSave.h"
#include "core/records/Json.h"
#include "core/stores/UserFolders.h"

#include <QDir>
#include <QFile>
#include <QPointer>

namespace kestro {

namespace {

// Copies a damaged history aside so that the next save cannot erase it.
std::optional<QString> keepAside(const QString &path)
{
    const QString bad = path + QStringLiteral(".bad");
    QFile::remove(bad);
    // What cannot be copied (a file we may not read, a folder in its place)
    // is moved aside whole.
    if (!QFile::copy(path, bad) && !QDir().rename(path, bad))
        return std::nullopt;
    return bad;
}

class Unreadable : public std::runtime_error {
public:
    Unreadable(const char *what, std::optional<QString> copy) : std::runtime_error(what), copy(std::move(copy)) { }
    std::optional<QString> copy;
};

// A list cut short (a copy broken off, a disk that filled under another
// program) still holds the records before the cut: the longest prefix that
// closes as an array, found from the end within a bounded number of tries.
std::optional<Json> salvagePrefix(const QByteArray &bytes)
{
    if (!bytes.trimmed().startsWith('['))
        return std::nullopt;
    qsizetype at = bytes.size();
    for (int tries = 0; tries < 256; ++tries) {
        at = bytes.lastIndexOf('}', at - 1);
        if (at <= 0)
            return std::nullopt;
        const QByteArray candidate = bytes.left(at + 1) + ']';
        Json doc = Json::parse(candidate.constData(), candidate.constData() + candidate.size(), nullptr, false);
        if (doc.is_array())
            return doc;
    }
    return std::nullopt;
}

struct StoredArray {
    std::optional<Json> array; // none: nothing stored
    bool salvaged = false;     // only the records before a cut
    std::optional<QString> copy{};
};

// The stored array, or none when the file is missing or holds null.
// Throws Unreadable when not even a prefix reads as one, after keeping it aside.
StoredArray readArray(const QString &path)
{
    QFile file(path);
    if (!file.exists())
        return {};
    if (!file.open(QIODevice::ReadOnly))
        throw Unreadable(file.errorString().toUtf8().constData(), keepAside(path));
    const QByteArray bytes = file.readAll();
    file.close();

    Json doc = Json::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr, false);
    if (doc.is_discarded()) {
        if (auto prefix = salvagePrefix(bytes))
            return {std::move(prefix), true, keepAside(path)};
    }
    if (!doc.is_array() && !doc.is_null())
        throw Unreadable(doc.is_discarded() ? "invalid JSON" : "not a JSON array", keepAside(path));
    if (doc.is_null())
        return {};
    return {std::move(doc)};
}

// A list salvaged from a cut, or one that lost entries as it was read, is
// damaged; its copy is the one made while salvaging, or one made now.
void noteDamage(const StoredArray &stored, bool entriesLost, const QString &path, bool &damaged,
                std::optional<QString> &copy)
{
    if (stored.salvaged) {
        damaged = true;
        copy = stored.copy;
    } else if (entriesLost) {
        damaged = true;
        copy = keepAside(path);
    }
}

// Reads each element with `read`; a bad element is logged and skipped.
// Returns how many were skipped.
template <typename Item, typename Read>
int appendElements(const Json &array, QList<std::shared_ptr<Item>> &list, const QString &elementLog, Read read)
{
    int dropped = 0;
    for (const Json &element : array) {
        try {
            list.push_back(std::make_shared<Item>(read(element)));
        } catch (const std::exception &e) {
            logLine(elementLog + QString::fromUtf8(e.what()));
            ++dropped;
        }
    }
    return dropped;
}

// A torrent record with a field of the wrong type keeps its other fields:
// each optional field that does not read on its own is left out.
TorrentItem readTorrent(const Json &element, int *repaired)
{
    try {
        return TorrentItem::fromJson(element);
    } catch (const std::exception &e) {
        if (!element.is_object() || !element.contains("id") || !element.contains("name"))
            throw;
        Json kept = element;
        QStringList left;
        for (auto it = element.begin(); it != element.end(); ++it) {
            if (it.key() == "id" || it.key() == "name")
                continue;
            Json alone = Json::object();
            alone["id"] = element["id"];
            alone["name"] = element["name"];
            alone[it.key()] = it.value();
            try {
                TorrentItem::fromJson(alone);
            } catch (const std::exception &) {
                kept.erase(it.key());
                left << QString::fromStdString(it.key());
            }
        }
        if (left.isEmpty())
            throw;
        TorrentItem item = TorrentItem::fromJson(kept); // "id" or "name" itself bad: dropped after all
        logLine(QStringLiteral("Torrent history load error: ") + QString::fromUtf8(e.what())
                + QStringLiteral("; kept the record without ") + left.join(QStringLiteral(", ")));
        ++*repaired;
        return item;
    }
}

// The list as stored: one JSON array.
template <typename Item>
std::optional<QByteArray> arrayText(const QList<std::shared_ptr<Item>> &items, const QString &where)
{
    try {
        Json array = Json::array();
        for (const auto &item : items)
            array.push_back(item->toJson());
        const std::string text = array.dump();
        return QByteArray(text.data(), qsizetype(text.size()));
    } catch (const std::exception &e) {
        logFailure(where, QString::fromUtf8(e.what()));
        return std::nullopt;
    }
}

int taskNumber(const QString &id)
{
    QString rest = id;
    const qsizetype at = rest.indexOf(QLatin1String("task_"));
    if (at >= 0)
        rest.remove(at, 5);
    bool ok = false;
    const int n = rest.toInt(&ok);
    return ok ? n : 0;
}

} // namespace

HistoryStore::HistoryStore(QObject *parent) : QObject(parent)
{
    m_timer.setSingleShot(true);
    // The pause is a promise to the user's disk, not a hint: never early.
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setInterval(defaultSaveDelay);
    m_bound.setSingleShot(true);
    m_bound.setTimerType(Qt::PreciseTimer);
    m_bound.setInterval(defaultSaveBound);
    connect(&m_timer, &QTimer::timeout, this, &HistoryStore::savePendingNow);
    connect(&m_bound, &QTimer::timeout, this, &HistoryStore::savePendingNow);
    const auto saved = [this](bool downloads) {
        return [this, downloads](const QString &error) {
            if (!error.isEmpty())
                logFailure(
                    downloads ? QStringLiteral("HistoryStore.save") : QStringLiteral("HistoryStore.saveTorrents"),
                    (downloads ? m_downloadFile : m_torrentFile).value_or(QString()) + QStringLiteral(": ") + error);
            wrote(downloads, error);
        };
    };
    m_downloadWriter.onSaved = saved(true);
    m_torrentWriter.onSaved = saved(false);
}

void HistoryStore::setSaveDelay(std::chrono::milliseconds delay)
{
    m_timer.setInterval(delay);
}

HistoryStore::~HistoryStore()
{
    // Whoever listens may be going too.
    blockSignals(true);
    if (!m_downloadWriter.finish(std::chrono::seconds(1)) || !m_torrentWriter.finish(std::chrono::seconds(1)))
        logFailure(QStringLiteral("HistoryStore"), QStringLiteral("a save under way did not end"));
}

void HistoryStore::setSaveBound(std::chrono::milliseconds bound)
{
    m_bound.setInterval(bound);
}

void HistoryStore::savePendingNow()
{
    const DownloadTaskList tasks = std::exchange(m_pending, {});
    saveDownloads(tasks, false);
}

void HistoryStore::saveDownloads(const DownloadTaskList &tasks, bool waiting)
{
    m_timer.stop();
    m_bound.stop();
    m_pending.clear();
    if (!m_downloadFile)
        return;
    m_sinceWrite.start();
    auto text = arrayText(tasks, QStringLiteral("HistoryStore.save"));
    if (!text) {
        wrote(true, QStringLiteral("the list could not be written out"));
        return;
    }
    if (waiting)
        writeWaiting(m_downloadWriter, *m_downloadFile, std::move(*text), true);
    else
        m_downloadWriter.save(*m_downloadFile, std::move(*text));
}

void HistoryStore::writeWaiting(SaveInTurn &writer, const QString &path, QByteArray bytes, bool downloads)
{
    // A save under way is let finish first: renamed later, it would put an
    // older list over this one.
    writer.dropWaiting();
    if (!writer.finish(std::chrono::seconds(1)))
        logFailure(QStringLiteral("HistoryStore"), path + QStringLiteral(": the save under way did not end"));
    QString error;
    if (!saveFileSafely(path, bytes, &error))
        logFailure(downloads ? QStringLiteral("HistoryStore.save") : QStringLiteral("HistoryStore.saveTorrents"),
                   path + QStringLiteral(": ") + error);
    wrote(downloads, error);
}

void HistoryStore::wrote(bool downloads, const QString &error)
{
    if (!downloads)
        return;
    if (!error.isEmpty())
        Q_EMIT saveFailed(error);
    Q_EMIT saveTried();
}

QCoro::Task<void> HistoryStore::load(DownloadTaskList &tasks, std::function<void(int)> raiseCounter)
{
    QPointer<HistoryStore> self(this);
    const auto folder = co_await UserFolders::documentsFolder();
    if (!self)
        co_return;
    try {
        if (!folder)
            throw std::runtime_error("Documents folder not found");
        m_downloadFile = *folder + QStringLiteral("/download_history.json");
        m_torrentFile = *folder + QStringLiteral("/torrent_history.json");

        const StoredArray stored = readArray(*m_downloadFile);
        if (!stored.array)
            co_return;
        if (stored.salvaged)
            logFailure(QStringLiteral("HistoryStore.load"),
                       QStringLiteral("invalid JSON; the records before the damage are read"));
        const int dropped = appendElements(*stored.array, tasks, QStringLiteral("History load error: "),
                                           [](const Json &e) { return DownloadTask::fromJson(e); });
        noteDamage(stored, dropped > 0, *m_downloadFile, m_damaged, m_damagedCopy);
        int highest = 0;
        for (const auto &task : tasks)
            highest = std::max(highest, taskNumber(task->id));
        if (raiseCounter)
            raiseCounter(highest);
    } catch (const Unreadable &e) {
        m_damaged = true;
        m_damagedCopy = e.copy;
        logFailure(QStringLiteral("HistoryStore.load"), QString::fromUtf8(e.what()));
    } catch (const std::exception &e) {
        logFailure(QStringLiteral("HistoryStore.load"), QString::fromUtf8(e.what()));
    }
}

QCoro::Task<void> HistoryStore::loadTorrents(TorrentItemList &torrents)
{
    if (!m_torrentFile)
        co_return;
    try {
        const StoredArray stored = readArray(*m_torrentFile);
        if (!stored.array)
            co_return;
        if (stored.salvaged)
            logFailure(QStringLiteral("HistoryStore.loadTorrents"),
                       QStringLiteral("invalid JSON; the records before the damage are read"));
        int repaired = 0;
        const int dropped = appendElements(*stored.array, torrents, QStringLiteral("Torrent history load error: "),
                                           [&repaired](const Json &e) { return readTorrent(e, &repaired); });
        noteDamage(stored, dropped > 0 || repaired > 0, *m_torrentFile, m_torrentsDamaged, m_torrentsDamagedCopy);
    } catch (const Unreadable &e) {
        m_torrentsDamaged = true;
        m_torrentsDamagedCopy = e.copy;
        logFailure(QStringLiteral("HistoryStore.loadTorrents"), QString::fromUtf8(e.what()));
    } catch (const std::exception &e) {
        logFailure(QStringLiteral("HistoryStore.loadTorrents"), QString::fromUtf8(e.what()));
    }
}

void HistoryStore::scheduleSave(const DownloadTaskList &tasks)
{
    m_pending = tasks;
    m_timer.start();
    // A list that never rests must not stay unsaved: the first change of a
    // burst sets when it is written at the latest.
    if (!m_bound.isActive())
        m_bound.start();
}

void HistoryStore::saveNow(const DownloadTaskList &tasks)
{
    saveDownloads(tasks, false);
}

void HistoryStore::flush(const DownloadTaskList &tasks)
{
    saveDownloads(tasks, true);
}

void HistoryStore::saveAdded(const DownloadTaskList &tasks)
{
    if (m_sinceWrite.isValid() && m_sinceWrite.elapsed() < m_timer.interval())
        scheduleSave(tasks);
    else
        saveNow(tasks);
}

QCoro::Task<void> HistoryStore::untilWritten()
{
    if (!savePending() && !m_bound.isActive())
        co_return;
    // Bounded, so that a store gone meanwhile never leaves the wait hanging.
    const auto limit = std::chrono::milliseconds(m_bound.interval()) + std::chrono::seconds(1);
    co_await qCoro(this, &HistoryStore::saveTried, limit);
}

void HistoryStore::saveTorrents(const TorrentItemList &torrents)
{
    if (!m_torrentFile)
        return;
    if (auto text = arrayText(torrents, QStringLiteral("HistoryStore.saveTorrents")))
        m_torrentWriter.save(*m_torrentFile, std::move(*text));
}

void HistoryStore::flushTorrents(const TorrentItemList &torrents)
{
    if (!m_torrentFile)
        return;
    if (auto text = arrayText(torrents, QStringLiteral("HistoryStore.saveTorrents")))
        writeWaiting(m_torrentWriter, *m_torrentFile, std::move(*text), false);
}

} // namespace kestro
