#pragma once

#include "core/records/MediaInfo.h"

#include <QObject>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <optional>

#include <qcoro/qcorotask.h>

namespace kestro {

class Clock;
class AddFlow;
class DownloadController;
class MessageBarModel;
class WindowOverlays;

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
    // The format panel: presets for a YouTube page, else chips of its formats.
    Q_PROPERTY(bool showsPresets READ showsPresets NOTIFY changed)
    Q_PROPERTY(QVariantList presets READ presets NOTIFY changed)
    Q_PROPERTY(QVariantList formatChips READ formatChips NOTIFY changed)
    // The format picker sheet: three tabs of rows, and the count of all formats.
    Q_PROPERTY(QVariantList sheetTabs READ sheetTabs NOTIFY changed)
    Q_PROPERTY(QString sheetCount READ sheetCount NOTIFY changed)
public:
    struct Services {
        WindowOverlays *overlays = nullptr;
        MessageBarModel *messages = nullptr;
        Clock *clock = nullptr; // the system clock
    };

    struct Chip {
        char32_t icon; // a glyph of the icon font
        QString text;
        bool accent = false;
        bool operator==(const Chip &) const = default;
    };

    MediaPreviewModel(DownloadController &controller, AddFlow &addFlow, QObject *parent = nullptr);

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
    const std::optional<MediaFormat> &selectedFormat() const { return m_selected; }
    bool showsPresets() const;
    QVariantList presets() const;
    QVariantList formatChips() const;
    QVariantList sheetTabs() const;
    QString sheetCount() const;

    void setServices(Services services);

    // The name row: the rename dialog, with the chosen name or the title.
    Q_INVOKABLE void rename();
    // A preset chip (YouTube pages) or a format chip (other pages).
    Q_INVOKABLE void choosePreset(const QString &key);
    Q_INVOKABLE void chooseFormat(const QString &formatId);
    // The panel's download button: the chip's format, else the preset in force.
    Q_INVOKABLE void downloadChoice();
    Q_INVOKABLE void openFormatSheet(int tab = 0);
    // A row of the format sheet `sheetId`: added at once, the sheet closes.
    Q_INVOKABLE void pickSheetFormat(int sheetId, int tab, int index);
    // The schedule button: date, then time, then a scheduled download.
    Q_INVOKABLE void schedule();
    QCoro::Task<void> scheduleAnalyzedDownload();
    QCoro::Task<void> askRename();

    // The rename dialog closed with `result` (none when cancelled) for the
    // card of `generation`; a result for a card that has gone is dropped.
    Q_INVOKABLE void finishRename(int generation, const QVariant &result);
    // The direct file's download button: adds from the analysed address.
    // Every add of the card takes the address the analysis read, never the
    // link field's text of the moment.
    Q_INVOKABLE void download();
    // The close button: forgets the analysis.
    Q_INVOKABLE void close();

signals:
    void changed();

private:
    void refresh();
    const MediaInfo *info() const;

    // The card of `generation` is still the one on screen.
    bool stillShown(int generation) const { return generation == m_generation && shown(); }

    DownloadController &m_controller;
    AddFlow &m_addFlow;
    Services m_services;
    int m_generation = 0;
    bool m_hadInfo = false;
    std::optional<QString> m_chosenName;
    std::optional<MediaFormat> m_selected;
};

} // namespace kestro
