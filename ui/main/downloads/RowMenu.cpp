/*
 * Turns one download task into the data behind its row menu and its properties sheet. The work has
 * two stages: entries() and properties() pick what applies to the task and hold text keys, then
 * view() and propertiesView() translate those keys and build variant maps for drawing. All of it
 * works on its arguments alone, and carrying out a chosen action is left to the caller.
 */
#include "ui/main/downloads/RowMenu.h"

#include "controller/DownloadController.h"
#include "core/base/Detached.h"
#include "core/records/TaskActions.h"
#include "core/texts/Localisation.h"
#include "platform/ShellOperations.h"
#include "ui/main/MessageBarModel.h"
#include "ui/main/TextClipboard.h"
#include "ui/main/WindowOverlays.h"

#include <QPointer>

namespace kestro {

namespace {

using namespace palette;
const ThemedColor secondary{};

} // namespace

QString formatDateTime(const QDateTime &when)
{
    // The time is converted before it is formatted, so one stored in UTC shows in the user's zone.
    // An invalid time gives an empty string.
    return when.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

// allowedActions() decides most of the list, but copy_url and properties are added
// unconditionally, so the menu is never empty. Entries with the same group number must be appended
// next to each other, because view() compares neighbours only.
QList<RowMenuEntry> RowMenu::entries(const DownloadTask &task)
{
    using A = TaskAction;
    const TaskActions allowed = allowedActions(task);
    QList<RowMenuEntry> out;
    // Governs both the file entries at the top and delete_file near the end, so a task whose file
    // may not be opened offers none of them.
    const bool hasFile = allowed.testFlag(A::openFile);
    if (hasFile) {
        out.append({"open_file", "openFile", 0xF00A2, accent, 0});
        out.append({"open_with", "openWith", 0xF56D, accent, 0});
        out.append({"open_location", "openFolder", 0xF77D, lightAccent, 0});
        out.append({"rename", "renameFile", 0xF6E6, secondary, 0});
    }
    out.append({"copy_url", "copyUrl", 0xF85A, secondary, 1});
    if (allowed.testFlag(A::pause))
        out.append({"pause", "pause", 0xF0053, amber, 2});
    if (allowed.testFlag(A::resume))
        out.append({"resume", "resume", 0xF00A2, green, 3});
    if (allowed.testFlag(A::retry))
        out.append({"retry", "retry", 0xF00E9, green, 4});
    if (allowed.testFlag(A::reprioritise)) {
        out.append({"priority_up", "higher", 0xF82E, accent, 5});
        out.append({"priority_down", "lower", 0xF82B, secondary, 5});
    }
    // The menu offers cancel only once a task has begun or been paused; a
    // queued one is cancelled from its card.
    if (allowed.testFlag(A::cancel) && (isActive(task) || isPausedTask(task)))
        out.append({"cancel", "cancel", 0xF3E9, red, 6});
    // remove and delete_file share group 7, so no separator comes between them when both are
    // present.
    if (allowed.testFlag(A::remove))
        out.append({"remove", "removeFromList", 0xF0367, grey, 7});
    if (hasFile)
        out.append({"delete_file", "deleteWithFile", 0xF696, red, 7});
    out.append({"properties", "properties", 0xF815, secondary, 8});
    return out;
}

QVariantList RowMenu::view(const QList<RowMenuEntry> &entries)
{
    QVariantList out;
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const RowMenuEntry &e = entries[i];
        // A separator goes in where the group number changes, and never before the first entry.
        // Groups 0, 0, 1, 8 give two entries, a separator, one entry, a separator and one entry.
        if (i > 0 && entries[i - 1].group != e.group)
            out.append(QVariantMap{{"separator", true}});
        out.append(QVariantMap{{"separator", false},
                               {"value", e.value},
                               {"label", kestro::uiText(e.labelKey)},
                               {"glyph", uint(e.glyph)},
                               {"color", toVariant(e.color)}});
    }
    return out;
}

QString RowMenu::folderOf(const QString &path)
{
    const QChar separator = path.contains(QLatin1Char('/')) ? QLatin1Char('/') : QLatin1Char('\\');
    const qsizetype at = path.lastIndexOf(separator);
    // "D:/media/a.mp4" gives "D:/media". For "/a.mp4" the position is 0 and for "a.mp4" it is -1,
    // so both come back whole.
    return at > 0 ? path.left(at) : path;
}

// The first match wins, so the order matters: an audio-only YouTube task reads as audio only, and
// a torrent is named as one whatever its other fields say.
QString RowMenu::kindText(const DownloadTask &task)
{
    if (task.type == DownloadType::torrent)
        return QStringLiteral("Torrent");
    if (task.info.isDirect)
        return kestro::uiText("directDownload");
    if (task.isAudioOnly)
        return kestro::uiText("tabAudioOnly");
    if (task.type == DownloadType::youtube)
        return QStringLiteral("YouTube");
    return kestro::uiText("filterVideo");
}

QString RowMenu::statusText(const DownloadTask &task)
{
    return kestro::uiText(DownloadStatusChip::of(task.status, task.isPaused).textKey);
}

QList<PropertyLine> RowMenu::properties(const DownloadTask &task)
{
    QList<PropertyLine> out;
    out.append({"propName", task.shownName(), false});
    // The quality follows the kind only when there is one: a direct file's
    // label is the kind's own text again.
    const QString kind = kindText(task);
    const QString quality = DownloadRow::qualityText(task).trimmed();
    // A YouTube task with the quality "720p" gives "YouTube · 720p".
    const QString type = quality.isEmpty() || quality == kind ? kind : kind + QStringLiteral(" · ") + quality;
    out.append({"propType", type, false});
    out.append({"propStatus", statusText(task), false});
    if (!task.totalSize.isEmpty())
        out.append({"colSize", task.totalSize, false});
    out.append({"propUrl", task.url, true});
    if (task.filePath)
        out.append({"propPath", *task.filePath, true});
    out.append({"propAdded", formatDateTime(task.addedAt), false});
    return out;
}

QVariantList RowMenu::propertiesView(const QList<PropertyLine> &lines)
{
    QVariantList out;
    for (const PropertyLine &line : lines)
        out.append(
            QVariantMap{{"label", kestro::uiText(line.labelKey)}, {"value", line.value}, {"copyable", line.copyable}});
    return out;
}

QString deletionNoteKey(FileDeletion fileDeletion)
{
    switch (fileDeletion) {
    case FileDeletion::deleted:
        return QStringLiteral("fileDeleted");
    case FileDeletion::absent:
        return QStringLiteral("fileAlreadyGone");
    case FileDeletion::failed:
        // A failure leaves the switch for the return below, which also catches a value outside the
        // three named ones.
        break;
    }
    return QStringLiteral("fileDeleteFailed");
}

} // namespace kestro
