#pragma once

// What the torrent screens decide from a TorrentItem: size texts, the file
// and folder a torrent landed in, its row's chip, button and progress block,
// its menu and its properties. Pure functions, drawn by the QML.

#include "core/records/TorrentItem.h"
#include "ui/main/downloads/DownloadRow.h"
#include "ui/main/downloads/RowMenu.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QVariantMap>
#include <optional>

namespace kestro {

// Above 1 GiB one decimal and " GB", above 1 MiB one decimal and " MB",
// above 1 KiB whole " KB", else " B" (1024 stays "1024 B").
QString torrentSizeText(qint64 bytes);

// The one file of a single-file torrent under its output folder; none for
// any other torrent, or when the stored path would leave the folder.
std::optional<QString> torrentFilePath(const TorrentItem &item);

// Where the torrent's data lies: for two or more files the folder storage
// wrote (the first element of the stored paths) when it lies inside the
// output folder; otherwise the output folder itself.
QString torrentLocation(const TorrentItem &item);

struct TorrentStatusChip {
    QString textKey;
    ThemedColor color;
    QString glyph; // a name of the glyph table
    static TorrentStatusChip of(TorrentStatus status);
    bool operator==(const TorrentStatusChip &) const = default;
};

// The one-click button of a row.
enum class TorrentRowAction {
    none,
    pause,
    resume
};

// A torrent row as QML reads it: each field a role of the torrent list.
struct TorrentRowView {
    Q_GADGET
    Q_PROPERTY(QString torrentId MEMBER torrentId)
    Q_PROPERTY(QString name MEMBER name)
    Q_PROPERTY(QString sizeText MEMBER sizeText)
    Q_PROPERTY(QString filesText MEMBER filesText)
    Q_PROPERTY(QString chipText MEMBER chipText)
    Q_PROPERTY(QString chipGlyph MEMBER chipGlyph)
    Q_PROPERTY(QVariantMap chipColor MEMBER chipColor)
    Q_PROPERTY(QVariantMap borderTones MEMBER borderTones)
    Q_PROPERTY(bool shadow MEMBER shadow)
    Q_PROPERTY(int action MEMBER action)
    Q_PROPERTY(QString actionLabel MEMBER actionLabel)
    Q_PROPERTY(QString moreLabel MEMBER moreLabel)
    Q_PROPERTY(bool showProgress MEMBER showProgress)
    Q_PROPERTY(double progress MEMBER progress)
    Q_PROPERTY(QString percentText MEMBER percentText)
    Q_PROPERTY(QString speedText MEMBER speedText)
    Q_PROPERTY(QString etaText MEMBER etaText)
    Q_PROPERTY(int peers MEMBER peers)
    Q_PROPERTY(int seeds MEMBER seeds)
    Q_PROPERTY(QString errorText MEMBER errorText)
    Q_PROPERTY(bool opensSheet MEMBER opensSheet)
public:
    QString torrentId;
    QString name;
    QString sizeText;
    QString filesText;
    QString chipText;
    QString chipGlyph;       // a name of the glyph table
    QVariantMap chipColor;   // the two tones
    QVariantMap borderTones; // the border's two tones
    bool shadow = false;
    int action = 0; // a TorrentRowAction
    QString actionLabel;
    QString moreLabel;
    bool showProgress = false;
    double progress = 0; // 0..1
    QString percentText;
    QString speedText;
    QString etaText;
    int peers = 0;
    int seeds = 0;
    QString errorText;
    bool opensSheet = false;
};

struct TorrentRow {
    // The border's accent; neutral statuses take the thin-border colour.
    static ThemedColor statusColor(TorrentStatus status);
    static TorrentRowAction action(TorrentStatus status);
    // The progress block: downloading, seeding, paused and completed.
    static bool showsProgress(TorrentStatus status);
    static bool showsError(const TorrentItem &item);
    static bool castsShadow(TorrentStatus status);
    // A click opens the open sheet only once there is something to open.
    static bool clickOpensSheet(const TorrentItem &item);
    static int selectedFileCount(const TorrentItem &item);
    // The row as QML reads it.
    static TorrentRowView view(const TorrentItem &item);
};

struct TorrentMenu {
    static QList<RowMenuEntry> entries(const TorrentItem &item);
    // The open sheet's items: open file and open with for a finished single
    // file, then open folder.
    static QList<RowMenuEntry> openSheetEntries(const TorrentItem &item);
    static QString statusText(TorrentStatus status);
    // The lines of the properties sheet; `location` is torrentLocation.
    static QList<PropertyLine> properties(const TorrentItem &item);
};

} // namespace kestro
