/*
 * Runs a row's menu and the dialogs behind it as coroutines. showMenu() starts showContextMenu(),
 * which waits for a choice and hands its value to carryOut(); that calls the controller or a
 * service, or awaits one of the dialog methods. Tasks are found by id. Since this object or the
 * row may vanish during a wait, code that goes on to use members tests a QPointer to this object
 * first. Each service pointer may be null and is tested before use.
 */
#include "ui/main/downloads/DownloadRowActions.h"

#include "controller/DownloadController.h"
#include "core/base/Detached.h"
#include "core/texts/Localisation.h"
#include "platform/ShellOperations.h"
#include "ui/main/MessageBarModel.h"
#include "ui/main/TextClipboard.h"
#include "ui/main/WindowOverlays.h"
#include "ui/main/downloads/RowMenu.h"

#include <QPointer>

namespace kestro {

// The controller is held by reference and must outlive this object. Services is copied, but what
// its pointers refer to is not owned here.
DownloadRowActions::DownloadRowActions(DownloadController &controller, Services services, QObject *parent)
    : QObject(parent), m_controller(controller), m_services(services)
{
}

bool DownloadRowActions::rowShown(const QString &id) const
{
    // A row counts as shown while the controller knows its id; the filter of the list plays no
    // part.
    return m_controller.taskById(id) != nullptr;
}

void DownloadRowActions::showMenu(const QString &id, double x, double y)
{
    runDetached(showContextMenu(id, QPointF(x, y)), QStringLiteral("DownloadRow.showContextMenu"));
}

// The id is taken by value because the coroutine resumes after its caller has returned; a
// reference could dangle by then.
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
    // The order matters: rowShown() reads a member, so self must be tested before it. An invalid
    // or null answer means nothing was chosen.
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
    // A copy, so the path tried after a wait is the one the task had when the action began.
    const std::optional<QString> path = task->filePath;
    // The values are matched one by one; one that matches no branch does nothing.
    if (value == QLatin1String("open_file")) {
        if (path && m_services.shell) {
            auto opening = m_services.shell->openFileOrChooser(*path);
            co_await std::move(opening);
        }
    } else if (value == QLatin1String("open_with")) {
        if (path && m_services.shell) {
            auto asking = m_services.shell->openWithDialog(*path);
            const bool ok = co_await std::move(asking);
            // The general opening is tried only when the dialog reports failure. The wait lies in
            // between, so self and the shell are tested again.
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
        // Passes false and asks nothing; the call with true is left to showDeleteDialog(), which
        // waits for a confirmation first.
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
    // An invalid variant converts to false, so an answer without a value counts as a refusal and
    // nothing is removed.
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
    // Nothing follows this wait that touches a member, so no QPointer is needed here.
    co_await asking;
}

void DownloadRowActions::copyProperty(int sheetId, const QString &value)
{
    if (m_services.clipboard)
        m_services.clipboard->setText(value);
    // The value is copied in any case; the note appears only while the sheet it came from is still
    // open.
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
    // Revealing the file comes first and ends the action if it works. Without a shell, or when it
    // reports failure, the folder goes to the clipboard instead.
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
    // The folder is appended after a line break, so the note shows it on its own line.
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
    // Only an invalid or null answer stops here; an empty name is still passed to renameTask(),
    // whose result picks the note.
    if (!self || !name.isValid() || name.isNull() || !rowShown(id))
        co_return;
    auto renaming = m_controller.renameTask(id, name.toString());
    const bool renamed = co_await std::move(renaming);
    // The rename has already been attempted by now. If the row left meanwhile, only the note is
    // dropped.
    if (self && rowShown(id) && m_services.messages)
        m_services.messages->showKey(renamed ? QStringLiteral("renamed") : QStringLiteral("renameFailed"));
}

} // namespace kestro
