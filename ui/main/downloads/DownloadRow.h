#pragma once

#include "core/records/DownloadTask.h"
#include "ui/main/ThemedColor.h"

#include <QColor>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

namespace kestro {

struct DownloadStatusChip {
    QString textKey;
    ThemedColor color;
    char32_t glyph = 0; // Material code point

    // isPaused wins over the status.
    static DownloadStatusChip of(DownloadStatus status, bool isPaused);
    bool operator==(const DownloadStatusChip &) const = default;
};

enum class RowAction {
    openFile,
    pause,
    resume,
    cancel,
    retry,
    remove,
    more
};

struct RowActionButton {
    RowAction action;
    char32_t glyph;
    ThemedColor color; // empty for the secondary text colour
    QString labelKey;
    bool operator==(const RowActionButton &) const = default;
};

// One item of the detail line under the title.
struct RowDetail {
    enum Kind {
        kind,
        size,
        category,
        queue,
        retry
    };
    Kind type;
    char32_t glyph; // 0 for the size tag
    QString text;
    QString textKey; // set instead of text when the text is a localisation key
    bool operator==(const RowDetail &) const = default;
};

struct ChunkSegment {
    double fill; // 0..1
    QColor color;
};

// A download row as QML reads it: each field a role of the download list.
struct DownloadRowView {
    Q_GADGET
    Q_PROPERTY(QString taskId MEMBER taskId)
    Q_PROPERTY(QString title MEMBER title)
    Q_PROPERTY(bool isDirect MEMBER isDirect)
    Q_PROPERTY(QString thumbnail MEMBER thumbnail)
    Q_PROPERTY(QString priorityBadge MEMBER priorityBadge)
    Q_PROPERTY(QString chipText MEMBER chipText)
    Q_PROPERTY(int chipGlyph MEMBER chipGlyph)
    Q_PROPERTY(QVariantMap chipColor MEMBER chipColor)
    Q_PROPERTY(QVariantList details MEMBER details)
    Q_PROPERTY(bool showProgress MEMBER showProgress)
    Q_PROPERTY(double progress MEMBER progress)
    Q_PROPERTY(QVariantList chunks MEMBER chunks)
    Q_PROPERTY(QVariantList samples MEMBER samples)
    Q_PROPERTY(QString percentText MEMBER percentText)
    Q_PROPERTY(bool isPaused MEMBER isPaused)
    Q_PROPERTY(QString pausedText MEMBER pausedText)
    Q_PROPERTY(QString speedText MEMBER speedText)
    Q_PROPERTY(QString etaText MEMBER etaText)
    Q_PROPERTY(QString connections MEMBER connections)
    Q_PROPERTY(bool completed MEMBER completed)
    Q_PROPERTY(QString errorText MEMBER errorText)
    Q_PROPERTY(bool running MEMBER running)
    Q_PROPERTY(bool tapOpens MEMBER tapOpens)
    Q_PROPERTY(QVariantList actions MEMBER actions)
public:
    QString taskId;
    QString title;
    bool isDirect = false;
    QString thumbnail;
    QString priorityBadge;
    QString chipText;
    int chipGlyph = 0;
    QVariantMap chipColor; // the two tones
    QVariantList details;  // {type, glyph, text}
    bool showProgress = false;
    double progress = 0; // 0..1
    QVariantList chunks; // {fill, color}
    QVariantList samples;
    QString percentText;
    bool isPaused = false;
    QString pausedText;
    QString speedText;
    QString etaText;
    QString connections;
    bool completed = false;
    QString errorText;
    bool running = false;
    bool tapOpens = false;
    QVariantList actions; // {action, glyph, color, label}
};

// Everything a download row decides from its task.
struct DownloadRow {
    static QList<RowActionButton> actions(const DownloadTask &task);
    static QList<RowDetail> details(const DownloadTask &task);
    static char32_t categoryGlyph(const QString &category);
    // The category as shown: the four named ones and "Other" in the current
    // language (the stored name is the folder's, which stays as it is).
    static QString categoryText(const QString &category);
    // The quality label as shown: one the add flow took from the texts (the
    // audio preset, 4K, a direct file) in the current language, whatever
    // language it was stored in; any other ("1080p HD", a site's note) as stored.
    static QString qualityText(const DownloadTask &task);
    static bool showsProgress(const DownloadTask &task);
    static bool showsChunkBar(const DownloadTask &task);
    static bool showsSpeedGraph(const DownloadTask &task);
    // Chunk i of n: green when full, else #14B8A6 blended towards #5EEAD4 by i/(n-1).
    static QList<ChunkSegment> chunkSegments(const QList<double> &percents);
    static QColor chunkColor(int index, int count, double percent);
    // "45.3%": one decimal, rounded to nearest.
    static QString percentText(double progress);
    static QString priorityBadge(const DownloadTask &task); // "" when none
    // Taps open the file only for a completed task with a path.
    static bool tapOpensFile(const DownloadTask &task);

    // The row as QML reads it.
    static DownloadRowView view(const DownloadTask &task);
};

} // namespace kestro
