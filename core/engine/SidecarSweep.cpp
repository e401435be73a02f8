#include "core/engine/SidecarSweep.h"

#include "core/engine/HttpDownloadEngine.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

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
    for (int i = 0; i < 32; ++i)
        out << path + QStringLiteral(".part.") + QString::number(i);
    return out;
}

void sweepOrphanSidecars(const QString &downloadDir, const QStringList &taskFilePaths)
{
    static const QRegularExpression ending(QStringLiteral(R"(\.(download(\.meta)?|part(\.\d+)?|meta\.json|assembling)$)"));
    const QDir dir(downloadDir);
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
            ours = isOurWorkingName(owner); // older names, only beside our own working files
        }
        if (ours)
            doomed << entry.absoluteFilePath();
    }
    for (const QString &path : std::as_const(doomed))
        QFile::remove(path);
}

} // namespace kestro
