/*
 * Turns one download task into the values a list row shows. view() brings the pieces together: it
 * calls the smaller functions for the chip, buttons, details and progress parts, then flattens
 * their structs into variant maps, strings and numbers for QML. The functions are static and hold
 * no state, so a view is a snapshot. Text keys are resolved while it is made, which means a
 * changed task or language shows only once view() runs again.
 */
#include "ui/main/downloads/DownloadRow.h"

#include "core/records/TaskActions.h"
#include "core/texts/Localisation.h"

#include <QVariantList>
#include <cmath>

namespace kestro {

namespace {

using namespace palette;

} // namespace

DownloadStatusChip DownloadStatusChip::of(DownloadStatus status, bool isPaused)
{
    using S = DownloadStatus;
    // The pause flag is folded into the status before the switch, so a task stored as downloading
    // with the flag set gets the paused chip.
    if (isPaused)
        status = S::paused;
    switch (status) {
    case S::queued:
        return {"queued", lightAccent, 0xF7FE};
    case S::scheduled:
        return {"scheduled", lightAccent, 0xF012B};
    case S::downloading:
        return {"downloading", accent, 0xF6DF};
    case S::merging:
        return {"merging", amber, 0xF8B7};
    case S::completed:
        return {"completed", green, 0xF635};
    case S::error:
        return {"error", red, 0xF713};
    case S::cancelled:
        return {"cancelled", grey, 0xF616};
    case S::paused:
        break;
    }
    // The paused case leaves the switch to end here. With no default label, compilers can warn
    // when a new status has no case.
    return {"paused", amber, 0xF0056};
}

QList<RowActionButton> DownloadRow::actions(const DownloadTask &task)
{
    using A = TaskAction;
    // allowedActions() alone decides what the task permits; this function adds the look and the
    // order, as buttons appear in the order they are appended.
    const TaskActions allowed = allowedActions(task);
    QList<RowActionButton> out;
    if (allowed.testFlag(A::openFile))
        out.append({RowAction::openFile, 0xF00A2, accent, "openFile"});
    if (allowed.testFlag(A::pause))
        out.append({RowAction::pause, 0xF0056, amber, "pause"});
    if (allowed.testFlag(A::resume))
        out.append({RowAction::resume, 0xF00A0, green, "resume"});
    // The row offers cancel only beside pause: a paused task finds it in the menu.
    if (allowed.testFlag(A::pause) && allowed.testFlag(A::cancel))
        out.append({RowAction::cancel, 0xF3E9, red, "cancel"});
    if (allowed.testFlag(A::retry))
        out.append({RowAction::retry, 0xF00E9, green, "retry"});
    if (allowed.testFlag(A::remove))
        out.append({RowAction::remove, 0xF696, grey, "remove"});
    // Added without a condition, so the list is never empty and the menu can be reached from a row
    // in any state.
    out.append({RowAction::more, 0xF8DC, {}, "moreActions"});
    return out;
}

char32_t DownloadRow::categoryGlyph(const QString &category)
{
    if (category == QLatin1String("Videos"))
        return 0xF48C;
    if (category == QLatin1String("Audio"))
        return 0xF8ED;
    if (category == QLatin1String("Documents"))
        return 0xEFAE;
    if (category == QLatin1String("Apps"))
        return 0xEE76;
    return 0xF091;
}

QString DownloadRow::categoryText(const QString &category)
{
    static const std::pair<const char *, const char *> keys[] = {{"Videos", "filterVideo"},
                                                                 {"Audio", "filterAudio"},
                                                                 {"Documents", "filterDocuments"},
                                                                 {"Apps", "filterApps"},
                                                                 {"Other", "categoryOther"}};
    // "Other" has a text here, while categoryGlyph() gives it the same fallback glyph as an
    // unknown name. A category outside the table is shown as stored.
    for (const auto &[name, key] : keys)
        if (category == QLatin1String(name))
            return kestro::uiText(key);
    return category;
}

QString DownloadRow::qualityText(const DownloadTask &task)
{
    // The trimmed copy serves the comparison only; a label that matches nothing is returned
    // exactly as stored, spaces included.
    const QString stored = task.qualityLabel.trimmed();
    if (stored.isEmpty())
        return task.qualityLabel;
    const LocalisationTable &table = LocalisationTable::builtIn();
    // The label was stored in whichever language was current then, so each key is compared in all
    // three. A label equal to the French text of bestQuality4K, for example, returns the current
    // language's text for that key.
    for (const char *key : {"audioOnlyM4A", "bestQuality4K", "directDownload"})
        for (AppLang lang : {AppLang::ar, AppLang::en, AppLang::fr})
            if (table.lookup(lang, QLatin1String(key)) == stored)
                return kestro::uiText(key);
    return task.qualityLabel;
}

QList<RowDetail> DownloadRow::details(const DownloadTask &task)
{
    QList<RowDetail> out;
    // A direct download wins over the audio flag, and its quality label is not consulted.
    if (task.info.isDirect)
        out.append({RowDetail::kind, 0xF12D, {}, "directDownload"});
    else
        out.append({RowDetail::kind, char32_t(task.isAudioOnly ? 0xF8ED : 0xF48C), qualityText(task), {}});
    if (!task.totalSize.isEmpty())
        out.append({RowDetail::size, 0, task.totalSize, {}});
    // The optional is tested before it is read; an unset and an empty category both leave the item
    // out.
    if (task.category && !task.category->isEmpty())
        out.append({RowDetail::category, categoryGlyph(*task.category), categoryText(*task.category), {}});
    if (task.status == DownloadStatus::queued)
        out.append({RowDetail::queue, 0xF800, {}, "inQueue"});
    if (task.retryCount > 0)
        out.append({RowDetail::retry, 0xF00E9, QStringLiteral("×%1").arg(task.retryCount), {}});
    return out;
}

bool DownloadRow::showsProgress(const DownloadTask &task)
{
    return isActive(task) || isPausedTask(task);
}

bool DownloadRow::showsChunkBar(const DownloadTask &task)
{
    // The bar needs exactly eight chunks. A task with four gets no bar, though view() still
    // reports "4" as its connections.
    return showsProgress(task) && task.chunkPercents && task.chunkPercents->size() == 8;
}

bool DownloadRow::showsSpeedGraph(const DownloadTask &task)
{
    return showsProgress(task) && task.speedSamples.size() >= 2;
}

QColor DownloadRow::chunkColor(int index, int count, double percent)
{
    if (percent / 100 >= 1)
        return QColor(0x2D, 0xC9, 0x8A);
    // The guard avoids a division by zero: a single chunk takes the starting colour.
    const double t = count > 1 ? double(index) / (count - 1) : 0;
    const QColor a(0x14, 0xB8, 0xA6), b(0x5E, 0xEA, 0xD4);
    // Each channel is blended on its own and rounded. Index 3 of 8 has t = 3/7, so red goes from
    // 20 towards 94 and gives 52, green gives 205 and blue 186.
    const auto mix = [t](int x, int y) { return int(std::lround(x + (y - x) * t)); };
    return QColor(mix(a.red(), b.red()), mix(a.green(), b.green()), mix(a.blue(), b.blue()));
}

QList<ChunkSegment> DownloadRow::chunkSegments(const QList<double> &percents)
{
    QList<ChunkSegment> out;
    const int n = int(percents.size());
    // The fill is clamped but the colour gets the raw percent: 120 becomes a full green segment,
    // and -5 an empty one in its blended colour.
    for (int i = 0; i < n; ++i)
        out.append({std::clamp(percents[i] / 100, 0.0, 1.0), chunkColor(i, n, percents[i])});
    return out;
}

QString DownloadRow::percentText(double progress)
{
    // QString::number() ignores the locale, so the decimal sign is a point in every language. The
    // value is not clamped here.
    return QString::number(progress, 'f', 1) + QLatin1Char('%');
}

QString DownloadRow::priorityBadge(const DownloadTask &task)
{
    // Priority 5 goes unmarked, and so does any task that is not queued.
    if (task.status != DownloadStatus::queued || task.priority == 5)
        return QString();
    return QStringLiteral("P%1").arg(task.priority);
}

bool DownloadRow::tapOpensFile(const DownloadTask &task)
{
    return allowedActions(task).testFlag(TaskAction::openFile);
}

DownloadRowView DownloadRow::view(const DownloadTask &task)
{
    const DownloadStatusChip chip = DownloadStatusChip::of(task.status, task.isPaused);
    QVariantList actionList;
    // Enums and code points leave as plain numbers, and the label is already translated, so QML
    // needs no lookup of its own.
    for (const auto &a : actions(task))
        actionList.append(QVariantMap{{"action", int(a.action)},
                                      {"glyph", uint(a.glyph)},
                                      {"color", toVariant(a.color)},
                                      {"label", kestro::uiText(a.labelKey)}});
    QVariantList detailList;
    for (const auto &d : details(task))
        detailList.append(QVariantMap{{"type", int(d.type)},
                                      {"glyph", uint(d.glyph)},
                                      {"text", d.textKey.isEmpty() ? d.text : kestro::uiText(d.textKey)}});
    QVariantList chunks;
    // showsChunkBar() has checked that chunkPercents is set, which the dereference below relies
    // on.
    if (showsChunkBar(task))
        for (const auto &s : chunkSegments(*task.chunkPercents))
            chunks.append(QVariantMap{{"fill", s.fill}, {"color", s.color.name()}});
    QVariantList samples;
    if (showsSpeedGraph(task))
        for (double v : task.speedSamples)
            samples.append(v);
    // Looser than showsChunkBar(): any number of chunks counts, whatever the status, because this
    // only feeds the connections text.
    const bool hasChunks = task.chunkPercents && !task.chunkPercents->isEmpty();
    DownloadRowView v;
    v.taskId = task.id;
    v.title = task.shownName();
    v.isDirect = task.info.isDirect;
    v.thumbnail = task.info.thumbnail.value_or(QString());
    v.priorityBadge = priorityBadge(task);
    v.chipText = kestro::uiText(chip.textKey);
    v.chipGlyph = int(chip.glyph);
    v.chipColor = toVariant(chip.color);
    v.details = detailList;
    v.showProgress = showsProgress(task);
    // Progress is stored in percent and leaves as a fraction: 45.3 gives 0.453 here, while
    // percentText() below takes the unscaled value and gives "45.3%".
    v.progress = std::clamp(task.progress / 100, 0.0, 1.0);
    v.chunks = chunks;
    v.samples = samples;
    v.percentText = percentText(task.progress);
    v.isPaused = task.isPaused;
    v.pausedText = kestro::uiText("paused");
    v.speedText = task.speedText;
    v.etaText = task.etaText;
    v.connections = hasChunks ? QString::number(task.chunkPercents->size()) : QString();
    v.completed = task.status == DownloadStatus::completed;
    // A message still held by a task that is no longer in error stays hidden.
    v.errorText = task.status == DownloadStatus::error ? task.errorMessage.value_or(QString()) : QString();
    v.running = task.isRunning();
    v.tapOpens = tapOpensFile(task);
    v.actions = actionList;
    return v;
}

} // namespace kestro
