#include "core/stores/HistoryStore.h"

#include "core/base/Log.h"
#include "core/base/SafeSave.h"
#include "core/records/Json.h"
#include "core/stores/UserFolders.h"

#include <QFile>
#include <QPointer>

namespace kestro {

namespace {

// The stored array, or nullopt when the file is missing or holds null.
// Throws with a readable message when the file cannot be read as one; the
// damaged file is copied aside first so that the next save cannot erase it.
std::optional<Json> readArray(const QString &path)
{
    QFile file(path);
    if (!file.exists())
        return std::nullopt;
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error(file.errorString().toStdString());
    const QByteArray bytes = file.readAll();
    file.close();

    Json doc = Json::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr, false);
    if (!doc.is_array() && !doc.is_null()) {
        const QString bad = path + QStringLiteral(".bad");
        QFile::remove(bad);
        QFile::copy(path, bad);
        throw std::runtime_error(doc.is_discarded() ? "invalid JSON" : "not a JSON array");
    }
    if (doc.is_null())
        return std::nullopt;
    return doc;
}

// Reads each element with `read`; a bad element is logged and skipped.
template <typename Item, typename Read>
void appendElements(const Json &array, QList<std::shared_ptr<Item>> &list, const QString &elementLog, Read read)
{
    for (const Json &element : array) {
        try {
            list.push_back(std::make_shared<Item>(read(element)));
        } catch (const std::exception &e) {
            logLine(elementLog + QString::fromUtf8(e.what()));
        }
    }
}

template <typename Item>
void writeArray(const QString &path, const QList<std::shared_ptr<Item>> &items, const QString &where)
{
    try {
        Json array = Json::array();
        for (const auto &item : items)
            array.push_back(item->toJson());
        const std::string text = array.dump();
        QString error;
        if (!saveFileSafely(path, QByteArrayView(text.data(), qsizetype(text.size())), &error))
            throw std::runtime_error(error.toStdString());
    } catch (const std::exception &e) {
        logFailure(where, QString::fromUtf8(e.what()));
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
    connect(&m_timer, &QTimer::timeout, this, [this] {
        const DownloadTaskList tasks = std::exchange(m_pending, {});
        saveSync(tasks);
    });
}

void HistoryStore::setSaveDelay(std::chrono::milliseconds delay)
{
    m_timer.setInterval(delay);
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

        const auto array = readArray(*m_downloadFile);
        if (!array)
            co_return;
        appendElements(*array, tasks, QStringLiteral("History load error: "),
                       [](const Json &e) { return DownloadTask::fromJson(e); });
        int highest = 0;
        for (const auto &task : tasks)
            highest = std::max(highest, taskNumber(task->id));
        if (raiseCounter)
            raiseCounter(highest);
    } catch (const std::exception &e) {
        logFailure(QStringLiteral("HistoryStore.load"), QString::fromUtf8(e.what()));
    }
}

QCoro::Task<void> HistoryStore::loadTorrents(TorrentItemList &torrents)
{
    if (!m_torrentFile)
        co_return;
    try {
        if (const auto array = readArray(*m_torrentFile)) {
            appendElements(*array, torrents, QStringLiteral("Torrent history load error: "),
                           [](const Json &e) { return TorrentItem::fromJson(e); });
        }
    } catch (const std::exception &e) {
        logFailure(QStringLiteral("HistoryStore.loadTorrents"), QString::fromUtf8(e.what()));
    }
}

void HistoryStore::scheduleSave(const DownloadTaskList &tasks)
{
    m_pending = tasks;
    m_timer.start();
}

void HistoryStore::flush(const DownloadTaskList &tasks)
{
    m_timer.stop();
    m_pending.clear();
    saveSync(tasks);
}

void HistoryStore::saveAdded(const DownloadTaskList &tasks)
{
    if (m_sinceWrite.isValid() && m_sinceWrite.elapsed() < m_timer.interval())
        scheduleSave(tasks);
    else
        flush(tasks);
}

void HistoryStore::saveSync(const DownloadTaskList &tasks)
{
    if (!m_downloadFile)
        return;
    writeArray(*m_downloadFile, tasks, QStringLiteral("HistoryStore._saveSync"));
    m_sinceWrite.start();
}

void HistoryStore::saveTorrents(const TorrentItemList &torrents)
{
    if (m_torrentFile)
        writeArray(*m_torrentFile, torrents, QStringLiteral("HistoryStore.saveTorrents"));
}

} // namespace kestro
