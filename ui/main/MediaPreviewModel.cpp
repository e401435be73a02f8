/*
 * Turns the add flow's current link analysis into display values for one card: texts, a tile icon
 * and a row of chips. The analysis is not copied here; the getters read it from the controller on
 * each call, and the single changed signal tells the views to read them again. What is kept here
 * is the card's generation and the name chosen for it: refresh renews them when a result appears,
 * finishRename sets the name, and download passes it on.
 */
#include "ui/main/MediaPreviewModel.h"

#include "controller/DownloadController.h"
#include "core/texts/Localisation.h"
#include "ui/main/MainUi.h"

namespace kestro {

namespace {

QString glyphText(char32_t c)
{
    // The length of 1 is needed: c is a lone code point with no terminator after it.
    return QString::fromUcs4(&c, 1);
}

// Glyphs of the icon font.
constexpr char32_t kClock = 0xE192, kPerson = 0xE7FD, kEye = 0xE8F4, kList = 0xE896, kStorage = 0xE1DB;

} // namespace

MediaPreviewModel::MediaPreviewModel(DownloadController &controller, QObject *parent)
    : QObject(parent), m_controller(controller)
{
    connect(&controller.addFlow(), &AddFlow::changed, this, &MediaPreviewModel::refresh);
    connect(&controller, &DownloadController::settingsChanged, this, &MediaPreviewModel::refresh); // chip texts
    // Picks up a result that is already there when the model is made.
    refresh();
}

QString MediaPreviewModel::formatDuration(int seconds)
{
    // For 3725 s: 3725 / 3600 = 1 h, the remaining 125 s / 60 = 2 min, and 3725 % 60 = 5 s, so
    // "01:02:05".
    const int h = seconds / 3600, m = seconds % 3600 / 60, s = seconds % 60;
    const auto two = [](int v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); };
    if (h == 0)
        return two(m) + QLatin1Char(':') + two(s);
    return two(h) + QLatin1Char(':') + two(m) + QLatin1Char(':') + two(s);
}

char32_t MediaPreviewModel::fileTileIcon(const QString &ext)
{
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
    return 0xE24D; // insert_drive_file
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
    if (info.viewCount && !info.isDirect)
        add(kEye, *info.viewCount);
    if (!info.isDirect && !info.formats.isEmpty())
        add(kList, kestro::uiText("formatsCountFmt").replace(QLatin1String("{n}"), QString::number(info.formats.size())),
            true);
    // A direct file's storage chip takes its text from viewCount, which is why the eye chip above
    // leaves direct files out. The filesize only decides whether the chip is tried; without a
    // viewCount the text is empty and add drops it.
    if (info.isDirect && !info.formats.isEmpty() && info.formats.first().filesize)
        add(kStorage, info.viewCount.value_or(QString()));
    return out;
}

bool MediaPreviewModel::shown() const
{
    return m_controller.addFlow().analyzedInfo().has_value();
}

const MediaInfo *MediaPreviewModel::info() const
{
    // Points into the add flow's own optional, so the pointer must be fetched anew for each use
    // and not kept across a change of the analysis.
    return m_controller.addFlow().analyzedInfo() ? &*m_controller.addFlow().analyzedInfo() : nullptr;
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
    // With no card or no formats the extension is empty, which gives the general file icon.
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
    return m_chosenName && !m_chosenName->isEmpty() ? *m_chosenName : title();
}

void MediaPreviewModel::refresh()
{
    // The controller drops analyzedInfo before each new analysis, so a new
    // result always follows a moment without one.
    const bool has = m_controller.addFlow().analyzedInfo().has_value();
    // Only the step from no result to a result starts a new card. A settings change while the same
    // result stands keeps the generation and the chosen name.
    if (has && !m_hadInfo) {
        ++m_generation;
        m_chosenName.reset();
    }
    m_hadInfo = has;
    Q_EMIT changed();
}

void MediaPreviewModel::finishRename(int generation, const QVariant &result)
{
    // A rename begun on card 3 that ends when the generation is 4 is dropped, so the name can't
    // land on another link.
    if (generation != m_generation || !shown() || !result.isValid() || result.isNull())
        return;
    // Trimmed before the test, so a name of blanks leaves the earlier one in place.
    const QString name = result.toString().trimmed();
    if (name.isEmpty())
        return;
    m_chosenName = name;
    Q_EMIT changed();
}

void MediaPreviewModel::download()
{
    if (!m_controller.addFlow().analyzedUrl())
        return;
    // The address that was analysed (normalised), not the field's text now.
    auto adding = m_controller.addFlow().addWithPreset(*m_controller.addFlow().analyzedUrl(), std::nullopt, m_chosenName);
    Q_UNUSED(adding); // runs on without being awaited
}

void MediaPreviewModel::close()
{
    m_controller.addFlow().clearAnalysis();
}

} // namespace kestro
