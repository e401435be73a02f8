#pragma once

#include "core/records/MediaInfo.h"

#include <QObject>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <optional>

namespace kestro {

class DownloadController;

// The preview card of an analysed link: what it shows and the name it adds
// the download under. A new analysis result is a new card (generation).
class MediaPreviewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the application")
    Q_PROPERTY(bool shown READ shown NOTIFY changed)
    Q_PROPERTY(int generation READ generation NOTIFY changed)
    Q_PROPERTY(bool isDirect READ isDirect NOTIFY changed)
    Q_PROPERTY(QString thumbnail READ thumbnail NOTIFY changed)
    Q_PROPERTY(QString tileIcon READ tileIcon NOTIFY changed)
    Q_PROPERTY(QString tileExt READ tileExt NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QVariantList chips READ chips NOTIFY changed)
    Q_PROPERTY(QString rowName READ rowName NOTIFY changed)
public:
    struct Chip {
        char32_t icon; // a glyph of the icon font
        QString text;
        bool accent = false;
        bool operator==(const Chip &) const = default;
    };

    explicit MediaPreviewModel(DownloadController &controller, QObject *parent = nullptr);

    // "01:15", "01:02:05".
    static QString formatDuration(int seconds);
    // The tile's icon for a direct file's extension (looked up as stored).
    static char32_t fileTileIcon(const QString &ext);
    static QList<Chip> summaryChips(const MediaInfo &info);

    bool shown() const;
    int generation() const { return m_generation; }
    bool isDirect() const;
    QString thumbnail() const;
    QString tileIcon() const;
    QString tileExt() const;
    QString title() const;
    QVariantList chips() const;
    QString rowName() const;
    std::optional<QString> chosenName() const { return m_chosenName; }

    // The rename dialog closed with `result` (none when cancelled) for the
    // card of `generation`; a result for a card that has gone is dropped.
    Q_INVOKABLE void finishRename(int generation, const QVariant &result);
    // The direct file's download button: adds from the analysed address.
    Q_INVOKABLE void download();
    // The close button: forgets the analysis.
    Q_INVOKABLE void close();

Q_SIGNALS:
    void changed();

private:
    void refresh();
    const MediaInfo *info() const;

    DownloadController &m_controller;
    int m_generation = 0;
    bool m_hadInfo = false;
    std::optional<QString> m_chosenName;
};

} // namespace kestro
