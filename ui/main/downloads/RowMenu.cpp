#include "ui/main/downloads/RowMenu.h"

#include "controller/DownloadController.h"
#include "core/base/Detached.h"
#include "core/texts/Localisation.h"
#include "platform/ShellOperations.h"
#include "ui/main/MessageBarModel.h"
#include "ui/main/WindowOverlays.h"
#include "ui/main/home/HomeServices.h"

#include <QPointer>

namespace kestro {

namespace {

using namespace palette;
const ThemedColor secondary{};

bool isActiveStatus(DownloadStatus s)
{
    return s == DownloadStatus::downloading || s == DownloadStatus::merging || s == DownloadStatus::paused;
}

} // namespace

QString formatDateTime(const QDateTime &when)
{
    return when.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

QList<RowMenuEntry> RowMenu::entries(const DownloadTask &task)
{
    using S = DownloadStatus;
    QList<RowMenuEntry> out;
    const bool hasFile = task.status == S::completed && task.filePath && !task.filePath->isEmpty();
    if (hasFile) {
        out.append({"open_file", "openFile", 0xF00A2, accent, 0});
        out.append({"open_with", "openWith", 0xF56D, accent, 0});
        out.append({"open_location", "openFolder", 0xF77D, lightAccent, 0});
        out.append({"rename", "renameFile", 0xF6E6, secondary, 0});
    }
    out.append({"copy_url", "copyUrl", 0xF85A, secondary, 1});
    if (task.isRunning())
        out.append({"pause", "pause", 0xF0053, amber, 2});
    if (task.isPaused || task.status == S::paused)
        out.append({"resume", "resume", 0xF00A2, green, 3});
    if (task.status == S::error || task.status == S::cancelled)
        out.append({"retry", "retry", 0xF00E9, green, 4});
    if (task.status == S::queued) {
        out.append({"priority_up", "higher", 0xF82E, accent, 5});
        out.append({"priority_down", "lower", 0xF82B, secondary, 5});
    }
    // A pause outlives a cancel: a cancelled task that still carries the flag
    // has nothing left to cancel.
    if ((isActiveStatus(task.status) || task.isPaused) && task.status != S::completed && task.status != S::cancelled)
        out.append({"cancel", "cancel", 0xF3E9, red, 6});
    if (task.status == S::completed || task.status == S::error || task.status == S::cancelled)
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
    return at > 0 ? path.left(at) : path;
}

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
    const QString quality = task.qualityLabel.trimmed();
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
        break;
    }
    return QStringLiteral("fileDeleteFailed");
}

// ------------------------------------------------------------ actions

DownloadRowActions::DownloadRowActions(DownloadController &controller, Services services, QObject *parent)
    : QObject(parent), m_controller(controller), m_services(services)
{
}

bool DownloadRowActions::rowShown(const QString &id) const
{
    return m_controller.taskById(id) != nullptr;
}

void DownloadRowActions::showMenu(const QString &id, double x, double y)
{
    runDetached(showContextMenu(id, QPointF(x, y)), QStringLiteral("DownloadRow.showContextMenu"));
}

QCoro::Task<void> DownloadRowActions::showContextMenu(QString id, QPointF anchor)
{
    const DownloadTaskPtr task = m_controller.taskById(id);
    if (!task || !m_services.overlays)
        co_return;
    QPointer<DownloadRowActions> self(this);
    auto asking = m_services.overlays->ask(QStringLiteral("PopupMenu"),
                                           {{"entries", RowMenu::view(RowMenu::entries(*task))},
                                            {"anchorX", anchor.x()},
                                            {"anchorY", anchor.y()},
                                            {"taskId", id}});
    const QVariant chosen = co_await asking;
    if (!self || !chosen.isValid() || chosen.isNull() || !rowShown(id))
        co_return;
    auto doing = carryOut(id, chosen.toString());
    co_await std::move(doing);
}

QCoro::Task<void> DownloadRowActions::carryOut(QString id, QString value)
{
    const DownloadTaskPtr task = m_controller.taskById(id);
    if (!task)
        co_return;
    QPointer<DownloadRowActions> self(this);
    const std::optional<QString> path = task->filePath;
    if (value == QLatin1String("open_file")) {
        if (path && m_services.shell) {
            auto opening = m_services.shell->openFileOrChooser(*path);
            co_await std::move(opening);
        }
    } else if (value == QLatin1String("open_with")) {
        if (path && m_services.shell) {
            auto asking = m_services.shell->openWithDialog(*path);
            const bool ok = co_await std::move(asking);
            if (!ok && self && m_services.shell) {
                auto opening = m_services.shell->openFileOrChooser(*path);
                co_await std::move(opening);
            }
        }
    } else if (value == QLatin1String("open_location")) {
        auto copying = copyLocation(id);
        co_await std::move(copying);
    } else if (value == QLatin1String("rename")) {
        auto renaming = rename(id);
        co_await std::move(renaming);
    } else if (value == QLatin1String("properties")) {
        auto showing = showProperties(id);
        co_await std::move(showing);
    } else if (value == QLatin1String("copy_url")) {
        if (m_services.clipboard)
            m_services.clipboard->setText(task->url);
        if (m_services.messages)
            m_services.messages->showKey(QStringLiteral("urlCopied"));
    } else if (value == QLatin1String("pause")) {
        m_controller.pause(id);
    } else if (value == QLatin1String("resume")) {
        m_controller.resume(id);
    } else if (value == QLatin1String("retry")) {
        m_controller.retry(id);
    } else if (value == QLatin1String("cancel")) {
        m_controller.cancel(id);
    } else if (value == QLatin1String("remove")) {
        m_controller.remove(id, false);
    } else if (value == QLatin1String("delete_file")) {
        auto deleting = showDeleteDialog(id);
        co_await std::move(deleting);
    } else if (value == QLatin1String("priority_up")) {
        m_controller.raisePriority(id);
    } else if (value == QLatin1String("priority_down")) {
        m_controller.lowerPriority(id);
    }
}

QCoro::Task<void> DownloadRowActions::showDeleteDialog(QString id)
{
    if (!m_services.overlays)
        co_return;
    QPointer<DownloadRowActions> self(this);
    auto asking = m_services.overlays->ask(QStringLiteral("ConfirmDialog"),
                                           {{"titleKey", "deleteFileTitle"},
                                            {"bodyKey", "deleteFileBody"},
                                            {"confirmKey", "deleteWithFile"},
                                            {"danger", true},
                                            {"taskId", id}});
    const QVariant answer = co_await asking;
    if (!self || answer.toBool() != true || !rowShown(id))
        co_return;
    const FileDeletion outcome = m_controller.remove(id, true);
    // The row is gone with the task; the note is the window's.
    if (m_services.messages)
        m_services.messages->showKey(deletionNoteKey(outcome));
}

QCoro::Task<void> DownloadRowActions::showProperties(QString id)
{
    const DownloadTaskPtr task = m_controller.taskById(id);
    if (!task || !m_services.overlays)
        co_return;
    auto asking =
        m_services.overlays->ask(QStringLiteral("PropertiesSheet"),
                                 {{"lines", RowMenu::propertiesView(RowMenu::properties(*task))}, {"taskId", id}});
    co_await asking;
}

void DownloadRowActions::copyProperty(int sheetId, const QString &value)
{
    if (m_services.clipboard)
        m_services.clipboard->setText(value);
    if (m_services.overlays && m_services.overlays->isOpen(sheetId) && m_services.messages)
        m_services.messages->showKey(QStringLiteral("copied"));
}

QCoro::Task<void> DownloadRowActions::copyLocation(QString id)
{
    const DownloadTaskPtr task = m_controller.taskById(id);
    if (!task || !task->filePath)
        co_return;
    const QString path = *task->filePath;
    QPointer<DownloadRowActions> self(this);
    if (m_services.shell) {
        auto revealing = m_services.shell->revealInExplorer(path);
        const bool shown = co_await std::move(revealing);
        if (shown)
            co_return;
    }
    if (!self || !rowShown(id))
        co_return;
    const QString folder = RowMenu::folderOf(path);
    if (m_services.clipboard)
        m_services.clipboard->setText(folder);
    if (m_services.messages)
        m_services.messages->showKey(QStringLiteral("locationCopied"), QLatin1Char('\n') + folder);
}

QCoro::Task<void> DownloadRowActions::rename(QString id)
{
    const DownloadTaskPtr task = m_controller.taskById(id);
    if (!task || !m_services.overlays)
        co_return;
    QPointer<DownloadRowActions> self(this);
    auto asking = m_services.overlays->ask(QStringLiteral("RenameDialog"),
                                           {{"titleKey", "renameFile"},
                                            {"labelKey", "fileName"},
                                            {"outlined", true},
                                            {"initialName", task->shownName()},
                                            {"taskId", id}});
    const QVariant name = co_await asking;
    if (!self || !name.isValid() || name.isNull() || !rowShown(id))
        co_return;
    auto renaming = m_controller.renameTask(id, name.toString());
    const bool renamed = co_await std::move(renaming);
    if (self && rowShown(id) && m_services.messages)
        m_services.messages->showKey(renamed ? QStringLiteral("renamed") : QStringLiteral("renameFailed"));
}

} // namespace kestro
