/*
 * Handles the files a transfer keeps beside its target: lists their possible names, deletes those
 * left without an owner, and reads the JSON plans back. The sweep splits each file name into an
 * owner and a working ending, then decides by the ending which proof it needs before deleting. The
 * plan reader passes over a file it cannot open or parse and goes on with the next.
 */
#include "core/engine/SidecarSweep.h"

#include "core/engine/HttpDownloadEngine.h"

#include "core/engine/ChunkRange.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

#include <nlohmann/json.hpp>

namespace kestro {

namespace {

// Endings that only our own transfers give a name: a file whose owner name
// ends in one of them is ours whatever follows.
bool isOurWorkingName(const QString &name)
{
    for (const char *suffix : {".download", ".video.part", ".audio.part", ".combined.part"}) {
        if (name.endsWith(QLatin1String(suffix)))
            return true;
    }
    return false;
}

} // namespace

QStringList workingFilesBeside(const QString &path)
{
    QStringList out;
    for (const char *suffix : {".download", ".download.meta", ".part", ".meta.json", ".assembling"})
        out << path + QLatin1String(suffix);
    // Gives ".part.0" to ".part.31"; the sweep's pattern has no such limit and takes a number of
    // any length.
    for (int i = 0; i < 32; ++i)
        out << path + QStringLiteral(".part.") + QString::number(i);
    return out;
}

void sweepOrphanSidecars(const QString &downloadDir, const QStringList &taskFilePaths)
{
    // The match is tied to the end of the name and starts at the leftmost dot that fits:
    // "a.zip.download.meta" splits into owner "a.zip" and "download.meta", and "a.zip.part.3" into
    // "a.zip" and "part.3".
    static const QRegularExpression ending(
        QStringLiteral(R"(\.(download(\.meta)?|part(\.\d+)?|meta\.json|assembling)$)"));
    const QDir dir(downloadDir);
    // An empty path would make QDir stand for the current directory, and the sweep would then
    // delete there.
    if (downloadDir.isEmpty() || !dir.exists())
        return;

    QSet<QString> owned;
    for (const QString &path : taskFilePaths)
        owned.insert(QFileInfo(path).fileName());

    // Decided for every entry before any goes: a data file is told ours by the plan beside it.
    QStringList doomed;
    const QFileInfoList entries = dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QFileInfo &entry : entries) {
        const QString name = entry.fileName();
        const auto m = ending.match(name);
        if (!m.hasMatch())
            continue;
        const QString owner = name.left(m.capturedStart());
        if (owned.contains(owner))
            continue;
        const QString matched = m.captured(1);
        bool ours;
        if (matched.startsWith(QLatin1String("download"))) {
            // Our engine's names, but only a plan that names its task proves it wrote them.
            const auto writer = HttpDownloadEngine::planWriter(dir.filePath(owner + QStringLiteral(".download.meta")));
            ours = writer && !writer->isEmpty();
        } else if (matched == QLatin1String("part")) {
            ours = isOurWorkingName(name); // a YouTube working file, not a browser's part file
        } else {
            // Here "report.meta.json" stays, since its owner is plain "report", while
            // "clip.mp4.download.part.3" goes, since its owner ends in ".download".
            ours = isOurWorkingName(owner); // older names, only beside our own working files
        }
        if (ours)
            doomed << entry.absoluteFilePath();
    }
    // The result is not looked at: a file that cannot be removed stays on disk and the rest are
    // still tried.
    for (const QString &path : std::as_const(doomed))
        QFile::remove(path);
}

QList<WorkingPlan> workingPlansIn(const QString &downloadDir)
{
    static const QString planEnding = QStringLiteral(".download.meta");
    QList<WorkingPlan> out;
    const QDir dir(downloadDir);
    if (downloadDir.isEmpty() || !dir.exists())
        return out;
    const QFileInfoList entries =
        dir.entryInfoList({QStringLiteral("*") + planEnding}, QDir::Files | QDir::Hidden, QDir::Name);
    for (const QFileInfo &entry : entries) {
        QFile file(entry.absoluteFilePath());
        // The size is checked before the file is opened, because the parser below gets the whole
        // text in memory.
        if (entry.size() > 16 * 1024 * 1024 || !file.open(QIODevice::ReadOnly))
            continue;
        WorkingPlan plan;
        // The ending is 14 characters, so "/d/film.mp4.download.meta" gives "/d/film.mp4".
        plan.target = entry.absoluteFilePath().chopped(planEnding.size());
        if (!QFile::exists(plan.target + QStringLiteral(".download")))
            continue;
        try {
            const auto json = nlohmann::ordered_json::parse(file.readAll().toStdString());
            // A field that is absent or not a string becomes an empty string, which the test at
            // the end of the loop turns away.
            const auto text = [&json](const char *key) {
                const auto it = json.find(key);
                return it != json.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
            };
            plan.taskId = text("taskId");
            plan.url = text("url");
            plan.totalSize = ChunkRange::integerField(json, "totalSize");
            // Chunks with 100, 50 and 0 bytes written add up to 150. Without a chunk array the sum
            // stays 0 and the plan can still be listed; an exception from any chunk drops the
            // whole plan.
            if (const auto it = json.find("chunks"); it != json.end() && it->is_array()) {
                for (const auto &chunk : *it)
                    plan.written += ChunkRange::fromJson(chunk).written;
            }
        } catch (const std::exception &) {
            continue;
        }
        if (!plan.taskId.isEmpty() && !plan.url.isEmpty() && plan.totalSize > 0)
            out << plan;
    }
    return out;
}

} // namespace kestro
