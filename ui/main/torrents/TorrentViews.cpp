/*
 * Turns a TorrentItem into what the torrent screens show: its paths, its row, its menus and its
 * property lines. Small status rules decide the chip, border, button and progress block, and
 * TorrentRow::view gathers their results into one flat value for QML. The menus reuse the same
 * rules, so the row's button and its menu offer the same action. Both path functions pass stored
 * file paths through one containment check, which keeps the result under the output folder.
 * Nothing is kept between calls.
 */
#include "ui/main/torrents/TorrentViews.h"

#include "core/records/SizeText.h"
#include "core/texts/TextForms.h"

#include "core/texts/Localisation.h"

#include <QDir>
#include <QVariantList>
#include <algorithm>

namespace kestro {

namespace {

using namespace palette;
const ThemedColor secondary{};
const ThemedColor neutral{"#22282B", "#D3DBD8"};

// `relative` joined under `folder`, when the joined path stays inside it.
std::optional<QString> under(const QString &folder, const QString &relative)
{
    if (folder.isEmpty() || relative.isEmpty() || QDir::isAbsolutePath(relative))
        return std::nullopt;
    const QString base = QDir::cleanPath(folder);
    const QString joined = QDir::cleanPath(base + QLatin1Char('/') + relative);
    // The closing slash stops a sibling with the same beginning from passing. With base "/dl",
    // "../dl2/x" joins to "/dl2/x", which starts with "/dl" but not with "/dl/". A root folder
    // already ends in a slash and gets no second one.
    const QString prefix = base.endsWith(QLatin1Char('/')) ? base : base + QLatin1Char('/');
    // The size test refuses a path that cleans down to the base itself when the base is a root.
    if (!joined.startsWith(prefix) || joined.size() == prefix.size())
        return std::nullopt;
    return joined;
}

} // namespace

QString torrentSizeText(qint64 n)
{
    return formatSize(n);
}

std::optional<QString> torrentFilePath(const TorrentItem &item)
{
    // Counts every file, selected or not: a torrent of five files with one selected still has no
    // single file path.
    if (item.files.size() != 1)
        return std::nullopt;
    return under(item.outputDir, item.files.first().path);
}

QString torrentLocation(const TorrentItem &item)
{
    if (item.outputDir.isEmpty())
        return {};
    const QString folder = QDir::cleanPath(item.outputDir);
    if (item.files.size() < 2)
        return folder;
    // Storage writes every file under one cleaned folder name, which is the
    // first element of each stored path; the raw name may differ from it.
    const QString top = item.files.first().path.section(QLatin1Char('/'), 0, 0);
    // These would name the output folder itself or its parent rather than a folder inside it.
    if (top == QLatin1String(".") || top == QLatin1String(".."))
        return folder;
    // One file with a different first element means there is no common folder. "Show/a" and
    // "Show/b" under "/dl" give "/dl/Show", while "Show/a" and "Extra/b" give "/dl".
    for (const TorrentFileEntry &f : item.files)
        if (f.path.section(QLatin1Char('/'), 0, 0) != top)
            return folder;
    // A first element that `under` refuses, such as the empty one of a path with a leading slash,
    // falls back to the output folder.
    return under(folder, top).value_or(folder);
}

TorrentStatusChip TorrentStatusChip::of(TorrentStatus status)
{
    using S = TorrentStatus;
    // There is no default case, so a compiler can warn when a status is added without a chip. The
    // return after the switch covers a value outside the enum.
    switch (status) {
    case S::parsing:
        return {"queued", grey, "hourglass_empty"};
    case S::fetching:
        return {"fetching", lightAccent, "fetching"};
    case S::queued:
        return {"queued", lightAccent, "hourglass_empty"};
    case S::downloading:
        return {"downloading", accent, "download"};
    case S::seeding:
        return {"seeding", green, "seeds"};
    case S::paused:
        return {"paused", amber, "pause"};
    case S::completed:
        return {"completed", green, "check_circle"};
    case S::error:
        return {"error", red, "error"};
    case S::checking:
        return {"checkingFiles", lightAccent, "hourglass_empty"};
    }
    return {"queued", grey, "hourglass_empty"};
}

// The border does not follow the chip everywhere: a seeding torrent has a green chip but a neutral
// border, and so does a queued one with its light accent chip.
ThemedColor TorrentRow::statusColor(TorrentStatus status)
{
    using S = TorrentStatus;
    switch (status) {
    case S::fetching:
    case S::checking:
        return lightAccent;
    case S::downloading:
        return accent;
    case S::paused:
        return amber;
    case S::completed:
        return green;
    case S::error:
        return red;
    case S::parsing:
    case S::queued:
    case S::seeding:
        break;
    }
    return neutral;
}

// Parsing, fetching, checking and completed torrents get no button, and no pause or resume entry
// in the menu.
TorrentRowAction TorrentRow::action(TorrentStatus status)
{
    using S = TorrentStatus;
    if (status == S::downloading || status == S::seeding)
        return TorrentRowAction::pause;
    if (status == S::paused || status == S::queued || status == S::error)
        return TorrentRowAction::resume;
    return TorrentRowAction::none;
}

bool TorrentRow::showsProgress(TorrentStatus status)
{
    using S = TorrentStatus;
    return status == S::downloading || status == S::seeding || status == S::paused || status == S::completed
        || status == S::checking;
}

bool TorrentRow::showsError(const TorrentItem &item)
{
    // A running torrent may carry a note too: no peers for the moment.
    return (item.status == TorrentStatus::error || item.status == TorrentStatus::downloading) && item.error
        && !item.error->isEmpty();
}

bool TorrentRow::castsShadow(TorrentStatus status)
{
    return status == TorrentStatus::downloading || status == TorrentStatus::seeding;
}

bool TorrentRow::clickOpensSheet(const TorrentItem &item)
{
    // Any progress is enough, even on a paused or failed torrent, and a completed one counts
    // whatever its progress says.
    return item.progress > 0 || item.status == TorrentStatus::completed;
}

// The row counts only selected files, whereas the properties count them all: with 3 of 5 selected,
// the row is given 3 and the properties show 5.
int TorrentRow::selectedFileCount(const TorrentItem &item)
{
    return int(
        std::count_if(item.files.begin(), item.files.end(), [](const TorrentFileEntry &f) { return f.selected; }));
}

TorrentRowView TorrentRow::view(const TorrentItem &item)
{
    const TorrentStatusChip chip = TorrentStatusChip::of(item.status);
    TorrentRowView v;
    v.torrentId = item.id;
    v.name = item.name;
    // A total of zero or less gives an empty text instead of "0 B".
    v.sizeText = item.totalSize > 0 ? torrentSizeText(item.totalSize) : QString();
    v.filesText = filesCountText(selectedFileCount(item));
    v.chipText = kestro::uiText(chip.textKey);
    v.chipGlyph = chip.glyph;
    v.chipColor = toVariant(chip.color);
    v.borderTones = toVariant(statusColor(item.status));
    v.shadow = castsShadow(item.status);
    v.action = int(action(item.status));
    // A status without an action also gets the resume label, so `action` is the field that tells
    // whether there is a button.
    v.actionLabel = kestro::uiText(action(item.status) == TorrentRowAction::pause ? "pause" : "resume");
    v.moreLabel = kestro::uiText("moreActions");
    v.showProgress = showsProgress(item.status);
    // The item counts in percent and the view in fractions: 42.5 becomes 0.425, and 130 is held at
    // 1. The percent text below is made from the unclamped value.
    v.progress = std::clamp(item.progress, 0.0, 100.0) / 100.0;
    v.percentText = DownloadRow::percentText(item.progress);
    v.speedText = item.speedText;
    v.etaText = item.etaText;
    v.peers = item.peers;
    v.seeds = item.seeds;
    // The dereference relies on showsError having found the optional set and not empty.
    v.errorText = showsError(item) ? *item.error : QString();
    v.opensSheet = clickOpensSheet(item);
    return v;
}

QList<RowMenuEntry> TorrentMenu::entries(const TorrentItem &item)
{
    using S = TorrentStatus;
    QList<RowMenuEntry> out;
    // A completed torrent whose stored path would leave the output folder gets no open entries
    // either.
    const bool finishedFile = item.status == S::completed && torrentFilePath(item);
    if (finishedFile) {
        out.append({"open_file", "openFile", 0xF00A2, accent, 0});
        out.append({"open_with", "openWith", 0xF56D, accent, 0});
    }
    if (TorrentRow::clickOpensSheet(item))
        out.append({"open_location", "openFolder", 0xF77D, lightAccent, 0});
    switch (TorrentRow::action(item.status)) {
    case TorrentRowAction::pause:
        out.append({"pause", "pause", 0xF0053, amber, 0});
        break;
    case TorrentRowAction::resume:
        // A failed torrent reads "retry" but keeps the value "resume", so carryOut handles both
        // alike.
        out.append({"resume", item.status == S::error ? "retry" : "resume", 0xF00A2, green, 0});
        break;
    case TorrentRowAction::none:
        break;
    }
    if (item.magnetUri && !item.magnetUri->isEmpty())
        out.append({"copy_magnet", "copyUrl", 0xF85A, secondary, 0});
    out.append({"remove", "removeFromList", 0xF0367, grey, 1});
    out.append({"delete_file", "deleteWithFile", 0xF696, red, 1});
    out.append({"properties", "properties", 0xF815, secondary, 2});
    return out;
}

QList<RowMenuEntry> TorrentMenu::openSheetEntries(const TorrentItem &item)
{
    QList<RowMenuEntry> out;
    if (item.status == TorrentStatus::completed && torrentFilePath(item)) {
        out.append({"open_file", "openFile", 0xF00A2, accent, 0});
        out.append({"open_with", "openWith", 0xF56D, accent, 0});
    }
    // Needs no condition, as a row click reaches the sheet only when clickOpensSheet holds.
    out.append({"open_location", "openFolder", 0xF77D, lightAccent, 0});
    return out;
}

QString TorrentMenu::statusText(TorrentStatus status)
{
    return kestro::uiText(TorrentStatusChip::of(status).textKey);
}

// The lines appear in the order appended. Size, peers and magnet are left out when they have
// nothing to tell, so callers cannot rely on a line's position.
QList<PropertyLine> TorrentMenu::properties(const TorrentItem &item)
{
    using S = TorrentStatus;
    QList<PropertyLine> out;
    out.append({"propName", item.name, false});
    out.append({"propType", QStringLiteral("Torrent"), false});
    out.append({"propStatus", statusText(item.status), false});
    if (item.totalSize > 0)
        out.append({"colSize", torrentSizeText(item.totalSize), false});
    out.append({"filesUnit", QString::number(item.files.size()), false});
    if (item.status == S::downloading || item.status == S::seeding)
        out.append({"peers", QString::number(item.peers) + QStringLiteral("  ·  uTP ") + QString::number(item.utpPeers),
                    false});
    // These two labels are the same in every language.
    out.append({"Info hash", item.id, true});
    if (item.magnetUri && !item.magnetUri->isEmpty())
        out.append({"Magnet", *item.magnetUri, true});
    out.append({"propPath", torrentLocation(item), true});
    out.append({"propAdded", formatDateTime(item.addedAt), false});
    return out;
}

} // namespace kestro
