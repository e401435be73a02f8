/*
 * Turns the add flow's analysed page into the texts, chips and sheet rows of the preview card, and
 * its buttons into downloads. The page itself stays in the add flow; this model adds the chosen
 * name, the selected format and a generation number. refresh() renews these three when a new
 * result appears. The dialogs run as coroutines that note the generation before they wait, so that
 * an answer meant for an earlier page is dropped. Downloads start detached, so the methods behind
 * the buttons return without waiting for them.
 */
#include "ui/main/preview/MediaPreviewModel.h"

#include "controller/Clock.h"
#include "controller/DownloadController.h"
#include "core/base/Detached.h"
#include "core/texts/Localisation.h"
#include "core/texts/TextForms.h"
#include "ui/main/AddFlow.h"
#include "ui/main/MessageBarModel.h"
#include "ui/main/WindowOverlays.h"
#include "ui/main/preview/FormatPanel.h"

#include <QPointer>

namespace kestro {

namespace {

QString glyphText(char32_t c)
{
    // The conversion from UCS-4 takes one code point and also works for one beyond 16 bits, where
    // the string needs two units.
    return QString::fromUcs4(&c, 1);
}

// Glyphs of the icon font.
constexpr char32_t kClock = 0xE192, kPerson = 0xE7FD, kEye = 0xE8F4, kList = 0xE896, kStorage = 0xE1DB;
constexpr char32_t kMusicNote = 0xE405, kVideoCamera = 0xE04B;

// A format with audio and no video is drawn with a note, any other with a camera.
QString formatIcon(const MediaFormat &f)
{
    return glyphText(f.isAudioOnly() ? kMusicNote : kVideoCamera);
}

} // namespace

MediaPreviewModel::MediaPreviewModel(DownloadController &controller, AddFlow &addFlow, QObject *parent)
    : QObject(parent), m_controller(controller), m_addFlow(addFlow)
{
    // Subscribing alone would miss a result that is already there, so the constructor also calls
    // refresh() once itself.
    connect(&addFlow, &AddFlow::changed, this, &MediaPreviewModel::refresh);
    connect(&controller, &DownloadController::settingsChanged, this, &MediaPreviewModel::refresh); // chip texts
    refresh();
}

QString MediaPreviewModel::formatDuration(int seconds)
{
    // 3725 seconds split into 1, 2 and 5 and read "01:02:05"; 75 seconds have no hour and read
    // "01:15".
    const int h = seconds / 3600, m = seconds % 3600 / 60, s = seconds % 60;
    const auto two = [](int v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); };
    if (h == 0)
        return two(m) + QLatin1Char(':') + two(s);
    return two(h) + QLatin1Char(':') + two(m) + QLatin1Char(':') + two(s);
}

char32_t MediaPreviewModel::fileTileIcon(const QString &ext)
{
    // The comparisons are case-sensitive, so the extension is expected in lower case. An empty or
    // unlisted one gets the general file icon.
    if (ext == QLatin1String("pdf"))
        return 0xE415; // picture_as_pdf
    if (ext == QLatin1String("zip") || ext == QLatin1String("rar") || ext == QLatin1String("7z"))
        return 0xE149; // archive
    if (ext == QLatin1String("apk"))
        return 0xE859; // android
    if (ext == QLatin1String("mp4") || ext == QLatin1String("mkv"))
        return 0xE02C; // movie
    if (ext == QLatin1String("mp3"))
        return 0xE405; // music_note
    if (ext == QLatin1String("docx"))
        return 0xE873; // description
    if (ext == QLatin1String("xlsx"))
        return 0xE265; // table_chart
    return 0xE24D;     // insert_drive_file
}

QList<MediaPreviewModel::Chip> MediaPreviewModel::summaryChips(const MediaInfo &info)
{
    QList<Chip> out;
    const auto add = [&out](char32_t icon, const QString &text, bool accent = false) {
        if (!text.isEmpty()) // an empty chip is not shown
            out.append({icon, text, accent});
    };
    if (info.duration)
        add(kClock, formatDuration(*info.duration));
    if (info.uploader)
        add(kPerson, *info.uploader);
    // For a direct file the same field is not shown as views; it supplies the text of the storage
    // chip below.
    if (info.viewCount && !info.isDirect)
        add(kEye, *info.viewCount);
    if (!info.isDirect && !info.formats.isEmpty())
        add(kList, formatsCountText(int(info.formats.size())), true);
    // The first format's size only decides whether the chip appears; its text comes from
    // viewCount, and an empty text drops the chip.
    if (info.isDirect && !info.formats.isEmpty() && info.formats.first().filesize)
        add(kStorage, info.viewCount.value_or(QString()));
    return out;
}

bool MediaPreviewModel::shown() const
{
    return m_addFlow.analyzedInfo().has_value();
}

const MediaInfo *MediaPreviewModel::info() const
{
    // Points into the add flow's own value, so it holds only until the analysis is dropped or
    // replaced. Fetch it again after a co_await instead of keeping it.
    return m_addFlow.analyzedInfo() ? &*m_addFlow.analyzedInfo() : nullptr;
}

bool MediaPreviewModel::isDirect() const
{
    return info() && info()->isDirect;
}

QString MediaPreviewModel::thumbnail() const
{
    return info() ? info()->thumbnail.value_or(QString()) : QString();
}

QString MediaPreviewModel::tileIcon() const
{
    const QString ext = info() && !info()->formats.isEmpty() ? info()->formats.first().ext : QString();
    return glyphText(fileTileIcon(ext));
}

QString MediaPreviewModel::tileExt() const
{
    return info() && !info()->formats.isEmpty() ? info()->formats.first().ext.toUpper() : QString();
}

QString MediaPreviewModel::title() const
{
    return info() ? info()->title : QString();
}

QVariantList MediaPreviewModel::chips() const
{
    QVariantList out;
    if (info())
        for (const Chip &c : summaryChips(*info()))
            out.append(QVariantMap{{"icon", glyphText(c.icon)}, {"text", c.text}, {"accent", c.accent}});
    return out;
}

QString MediaPreviewModel::rowName() const
{
    // Falls back to the analysed title until a name has been chosen.
    return m_chosenName && !m_chosenName->isEmpty() ? *m_chosenName : title();
}

void MediaPreviewModel::refresh()
{
    // The controller drops analyzedInfo before each new analysis, so a new
    // result always follows a moment without one.
    const bool has = m_addFlow.analyzedInfo().has_value();
    // Only the step from no result to a result counts as a new page. Other changes of the add
    // flow, such as a new preset, must not wipe the chosen name or format.
    if (has && !m_hadInfo) {
        // Dialogs still open for the former page hold the old number, so their answers no longer
        // match.
        ++m_generation;
        m_chosenName.reset();
        m_selected = FormatPanel::preselected(FormatPanel::shownFormats(*info()));
    }
    m_hadInfo = has;
    Q_EMIT changed();
}

void MediaPreviewModel::finishRename(int generation, const QVariant &result)
{
    // Example: a rename asked at generation 4 is ignored once refresh() has counted to 5. Closing
    // the card does not change the number, hence the extra test of shown(). An invalid or null
    // result means that no name was given.
    if (generation != m_generation || !shown() || !result.isValid() || result.isNull())
        return;
    const QString name = result.toString().trimmed();
    // A blank answer leaves the former name in place.
    if (name.isEmpty())
        return;
    m_chosenName = name;
    Q_EMIT changed();
}

void MediaPreviewModel::download()
{
    // The address is dereferenced below, so without one there is nothing to start.
    if (!m_addFlow.analyzedUrl())
        return;
    // The address that was analysed (normalised), not the field's text now.
    runDetached(m_addFlow.addWithPreset(*m_addFlow.analyzedUrl(), std::nullopt, m_chosenName),
                QStringLiteral("MediaPreviewCard.download"));
}

void MediaPreviewModel::setServices(Services services)
{
    // Services may be null: without overlays no dialog opens, without a clock the system clock is
    // used, and without messages a past time is refused silently.
    m_services = services;
}

bool MediaPreviewModel::showsPresets() const
{
    // Presets and format chips exclude each other, because shownFormats() returns nothing for a
    // YouTube page.
    return info() && info()->isYouTube;
}

QVariantList MediaPreviewModel::presets() const
{
    QVariantList out;
    if (!showsPresets())
        return out;
    const AddFlow &flow = m_addFlow;
    for (const QualityPreset &p : FormatPanel::offeredPresets(flow.analyzedInfo()))
        out.append(
            QVariantMap{{"key", p.key},
                        {"label", p.label},
                        {"icon", glyphText(p.audioOnly ? kMusicNote : kVideoCamera)},
                        {"chosen", FormatPanel::presetChosen(p, flow.preferredHeight(), flow.preferAudioOnly())}});
    return out;
}

QVariantList MediaPreviewModel::formatChips() const
{
    QVariantList out;
    if (!info())
        return out;
    const QList<MediaFormat> shown = FormatPanel::shownFormats(*info());
    // The same limit as in preselected(): a lone format gets no chip and is not selected, so
    // downloadChoice() goes by preset.
    if (shown.size() < 2)
        return out;
    for (const MediaFormat &f : shown)
        out.append(QVariantMap{{"formatId", f.format_id},
                               {"label", f.label()},
                               {"icon", formatIcon(f)},
                               {"chosen", m_selected && m_selected->format_id == f.format_id}});
    return out;
}

QVariantList MediaPreviewModel::sheetTabs() const
{
    QVariantList tabs;
    // The order must match the tab numbers of tabFormats(): 0 both, 1 video, 2 audio.
    const char *labels[] = {"tabVideoAudio", "tabVideoOnly", "tabAudioOnly"};
    // The three tabs are present even without a page; their rows are then empty.
    for (int tab = 0; tab < 3; ++tab) {
        QVariantList rows;
        if (info())
            for (const MediaFormat &f : FormatPanel::tabFormats(*info(), tab))
                rows.append(QVariantMap{{"label", f.label()},
                                        {"ext", f.ext.toUpper()},
                                        {"codec", formatCodecText(f)},
                                        {"size", formatEstimatedSize(f)}});
        tabs.append(QVariantMap{{"label", kestro::uiText(labels[tab])}, {"rows", rows}});
    }
    return tabs;
}

QString MediaPreviewModel::sheetCount() const
{
    // Counts the whole list, so the number can exceed the rows of the three tabs together when a
    // format has neither stream.
    return formatsCountText(info() ? int(info()->formats.size()) : 0);
}

void MediaPreviewModel::rename()
{
    runDetached(askRename(), QStringLiteral("MediaPreviewCard.rename"));
}

QCoro::Task<void> MediaPreviewModel::askRename()
{
    if (!m_services.overlays || !shown())
        co_return;
    // Taken before the wait, because a new analysis may arrive while the dialog is open.
    const int generation = m_generation;
    QPointer<MediaPreviewModel> self(this);
    auto asking =
        m_services.overlays->ask(QStringLiteral("RenameDialog"),
                                 {{"titleKey", "renameTitle"}, {"labelKey", "newName"}, {"initialName", rowName()}});
    const QVariant result = co_await asking;
    // The model may be destroyed during the wait; its members can be touched only after this test.
    if (self)
        finishRename(generation, result);
}

void MediaPreviewModel::choosePreset(const QString &key)
{
    // Searches the full list rather than the offered one; an unknown key changes nothing.
    for (const QualityPreset &p : FormatPanel::qualityPresets()) {
        if (p.key != key)
            continue;
        AddFlow &flow = m_addFlow;
        // Audio only keeps the preferred height, so the earlier choice of height is not lost.
        if (p.audioOnly)
            flow.setPreset(flow.preferredHeight(), true);
        else
            flow.setPreset(*p.height, false);
    }
}

void MediaPreviewModel::chooseFormat(const QString &formatId)
{
    if (!info())
        return;
    // shownFormats() returns a list of its own, so handlers of changed() cannot disturb this loop.
    for (const MediaFormat &f : FormatPanel::shownFormats(*info()))
        if (f.format_id == formatId) {
            // A copy is kept, not a reference into the page, so the selection stays valid when the
            // add flow drops its result.
            m_selected = f;
            Q_EMIT changed();
        }
}

void MediaPreviewModel::downloadChoice()
{
    AddFlow &flow = m_addFlow;
    if (!flow.analyzedUrl() || !shown())
        return;
    const QString url = *flow.analyzedUrl();
    // A selected format is added as it is. Without one, as on a YouTube page or with fewer than
    // two formats, the add flow's preset decides.
    if (m_selected)
        runDetached(flow.addAnalyzed(*m_selected, url, m_chosenName), QStringLiteral("MediaFormatPanel.download"));
    else
        runDetached(flow.addWithPreset(url, std::nullopt, m_chosenName), QStringLiteral("MediaFormatPanel.download"));
}

void MediaPreviewModel::openFormatSheet(int tab)
{
    // The sheet is opened without waiting for a result; the picked row comes back through
    // pickSheetFormat().
    if (m_services.overlays && shown())
        m_services.overlays->open(QStringLiteral("FormatSheet"), {{"tab", tab}});
}

void MediaPreviewModel::pickSheetFormat(int sheetId, int tab, int index)
{
    AddFlow &flow = m_addFlow;
    if (info() && flow.analyzedUrl()) {
        // The list is built again by the same function that filled the sheet's rows, so the index
        // names the same row as long as the page is the same.
        const QList<MediaFormat> listed = FormatPanel::tabFormats(*info(), tab);
        // An index outside the list adds nothing.
        if (index >= 0 && index < listed.size())
            runDetached(flow.addAnalyzed(listed[index], *flow.analyzedUrl(), m_chosenName),
                        QStringLiteral("FormatPickerSheet.add"));
    }
    // Runs whether or not a download was added, so the sheet also closes when the page has gone
    // meanwhile.
    if (m_services.overlays)
        m_services.overlays->finish(sheetId, true);
}

void MediaPreviewModel::schedule()
{
    runDetached(scheduleAnalyzedDownload(), QStringLiteral("MediaFormatPanel.schedule"));
}

QCoro::Task<void> MediaPreviewModel::scheduleAnalyzedDownload()
{
    if (!m_services.overlays || !shown() || !m_addFlow.analyzedUrl())
        co_return;
    // Address and name are copied before the waits, so the download uses the values from the
    // moment the scheduling began.
    const QString url = *m_addFlow.analyzedUrl();
    const std::optional<QString> name = m_chosenName;
    const int generation = m_generation;
    Clock &clock = m_services.clock ? *m_services.clock : Clock::system();
    // Read once and used for both the pickers' limits and the final check, so time spent in the
    // dialogs does not turn an accepted choice into a past one.
    const QDateTime now = clock.now();
    const ScheduleBounds bounds = ScheduleBounds::at(now);
    QPointer<MediaPreviewModel> self(this);

    auto askingDate = m_services.overlays->ask(QStringLiteral("DatePicker"),
                                               {{"helpKey", "chooseDownloadDate"},
                                                {"initial", bounds.initialDate.toString(Qt::ISODate)},
                                                {"first", bounds.firstDate.toString(Qt::ISODate)},
                                                {"last", bounds.lastDate.toString(Qt::ISODate)}});
    const QVariant date = co_await askingDate;
    // The pointer is tested first because stillShown() is a member call. A dismissed picker or a
    // changed page ends the flow without a message.
    if (!self || !date.isValid() || date.isNull() || !stillShown(generation))
        co_return;
    auto askingTime = m_services.overlays->ask(QStringLiteral("TimePicker"),
                                               {{"helpKey", "chooseDownloadTime"},
                                                {"hour", bounds.initialTime.hour()},
                                                {"minute", bounds.initialTime.minute()}});
    const QVariant time = co_await askingTime;
    // The same tests again, since the second wait gives the model and the page another chance to
    // go away.
    if (!self || !time.isValid() || time.isNull() || !stillShown(generation))
        co_return;
    const QDate day = QDate::fromString(date.toString(), Qt::ISODate);
    const QTime at = QTime::fromString(time.toString(), QStringLiteral("HH:mm"));
    // An answer that does not parse yields no moment and so leads to the same notice as a time in
    // the past.
    const std::optional<QDateTime> moment =
        day.isValid() && at.isValid() ? scheduledMoment(day, at.hour(), at.minute(), now) : std::nullopt;
    if (!moment) {
        if (m_services.messages)
            m_services.messages->showKey(QStringLiteral("schedulePast"));
        co_return;
    }
    runDetached(m_addFlow.addWithPreset(url, moment, name), QStringLiteral("MediaFormatPanel.schedule"));
}

void MediaPreviewModel::close()
{
    // The model's own name and selection stay until refresh() sees the next result and replaces
    // them.
    m_addFlow.clearAnalysis();
}

} // namespace kestro
