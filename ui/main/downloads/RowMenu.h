#pragma once

#include "core/records/DownloadTask.h"
#include "ui/main/downloads/DownloadRow.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPointF>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <qcoro/qcorotask.h>

namespace kestro {

class DownloadController;
enum class FileDeletion;
class MessageBarModel;
class ShellOperations;
class TextClipboard;
class WindowOverlays;

// "2025-03-07 09:05", local time.
QString formatDateTime(const QDateTime &when);

// One entry of a download row's menu.
struct RowMenuEntry {
    QString value; // "open_file", "copy_url", ...
    QString labelKey;
    char32_t glyph;
    ThemedColor color; // empty: the secondary text colour
    int group;         // a separator stands between two groups
    bool operator==(const RowMenuEntry &) const = default;
};

// One line of the properties sheet.
struct PropertyLine {
    QString labelKey;
    QString value;
    bool copyable = false;
    bool operator==(const PropertyLine &) const = default;
};

struct RowMenu {
    static QList<RowMenuEntry> entries(const DownloadTask &task);
    // The folder of a file path: the text before the last "/" (or "\" when
    // the path has no "/"), or the whole path when that separator does not
    // come after the first character.
    static QString folderOf(const QString &path);
    // "Torrent", direct download, audio only, "YouTube" for YouTube tasks,
    // else the video text.
    static QString kindText(const DownloadTask &task);
    static QString statusText(const DownloadTask &task);
    static QList<PropertyLine> properties(const DownloadTask &task);
    // The lines as the properties sheet draws them, labels translated.
    static QVariantList propertiesView(const QList<PropertyLine> &lines);
    // The entries as the menu draws them, separators as {"separator": true}.
    static QVariantList view(const QList<RowMenuEntry> &entries);
};

// What follows a delete: the window's note for the file's fate.
QString deletionNoteKey(FileDeletion fileDeletion);

} // namespace kestro
