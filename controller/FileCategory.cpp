/*
 * Sorts files by extension and finds names that overwrite nothing. The two functions share one
 * rule, that the last dot begins the extension, and keep no state between calls.
 */
#include "controller/FileCategory.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <algorithm>

namespace kestro {

QString categoryForFile(const QString &path)
{
    static const QList<QPair<QString, QSet<QString>>> table = {
        {QStringLiteral("Videos"), {"mp4", "mkv", "avi", "mov", "webm", "flv", "ts", "m4v", "3gp"}},
        {QStringLiteral("Audio"), {"mp3", "aac", "flac", "wav", "ogg", "m4a", "opus", "wma", "weba"}},
        {QStringLiteral("Documents"), {"pdf", "doc", "docx", "xls", "xlsx", "ppt", "pptx", "txt", "csv", "epub"}},
        {QStringLiteral("Apps"), {"exe", "msi", "apk", "xapk", "obb"}},
    };
    // The dot is sought in the whole path: "a.tar.GZ" gives "gz", which no row has, so the result
    // is "Other".
    const qsizetype dot = path.lastIndexOf(u'.');
    if (dot < 0)
        return QStringLiteral("Other");
    const QString ext = path.mid(dot + 1).toLower();
    for (const auto &[name, exts] : table)
        if (exts.contains(ext))
            return name;
    return QStringLiteral("Other");
}

QString freeFilePath(const QString &folder, const QString &fileName,
                     const std::function<bool(const QString &path)> &taken)
{
    const QDir dir(folder);
    // The disk is asked first, and the caller's test runs only for a path where nothing exists.
    const auto isFree = [&](const QString &path) { return !QFileInfo::exists(path) && !(taken && taken(path)); };
    QString candidate = dir.filePath(fileName);
    if (isFree(candidate))
        return candidate;
    // "archive.tar.gz" numbers as "archive (1).tar.gz" would be nicer, but the
    // last dot is what every other rule here reads as the extension.
    const qsizetype dot = fileName.lastIndexOf(u'.');
    // A leading dot is not an extension: ".env" stays whole as the stem, while "clip.mp4" splits
    // into "clip" and ".mp4".
    const QString stem = dot > 0 ? fileName.left(dot) : fileName;
    const QString ext = dot > 0 ? fileName.mid(dot) : QString();
    for (int i = 1;; ++i) {
        candidate = dir.filePath(QStringLiteral("%1 (%2)%3").arg(stem).arg(i).arg(ext));
        if (isFree(candidate))
            return candidate;
    }
}

} // namespace kestro
