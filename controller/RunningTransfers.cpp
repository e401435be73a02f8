/*
 * Starts transfers and keeps a table from task id to controls, through which pause, resume and
 * cancel reach them. The caller holds the Kept returned by start for as long as the transfer runs;
 * its end takes the entry out again.
 */
#include "controller/RunningTransfers.h"

#include "controller/TransferBackend.h"
#include "core/engine/ProgressChannel.h"

namespace kestro {

RunningTransfers::Kept::Kept(Kept &&other) noexcept
    : m_table(std::move(other.m_table)), m_taskId(std::move(other.m_taskId)), m_controls(std::move(other.m_controls))
{
    other.m_table.reset();
    other.m_controls.reset();
}

RunningTransfers::Kept &RunningTransfers::Kept::operator=(Kept &&other) noexcept
{
    if (this != &other) {
        // Gives up the entry held so far before taking over the other's, or it would stay in the
        // table with no owner.
        release();
        m_table = std::move(other.m_table);
        m_taskId = std::move(other.m_taskId);
        m_controls = std::move(other.m_controls);
        other.m_table.reset();
        other.m_controls.reset();
    }
    return *this;
}

RunningTransfers::Kept::~Kept()
{
    release();
}

// The table is held weakly, so a Kept may outlive the RunningTransfers that made it. Calling this
// twice does no harm, as the first call clears both pointers.
void RunningTransfers::Kept::release()
{
    // A later transfer of the task may hold the entry by now.
    if (auto table = m_table.lock(); table && m_controls && table->value(m_taskId) == m_controls)
        table->remove(m_taskId);
    m_table.reset();
    m_controls.reset();
}

RunningTransfers::Started RunningTransfers::start(TransferBackend &backend, const DownloadTask &task,
                                                  DownloadRequest request)
{
    // The backend is not called here; the caller gets an already finished stream, no controls and
    // an empty Kept.
    if (task.status == DownloadStatus::cancelled) {
        auto ended = ProgressChannel::create();
        ended->finish();
        return {TransferHandle(ProgressChannel::stream(ended), nullptr), Kept()};
    }
    TransferHandle handle = backend.download(std::move(request));
    Kept kept;
    // A transfer without controls is not entered, so later requests for its task do nothing.
    if (handle.controls()) {
        m_table->insert(task.id, handle.controls());
        kept.m_table = m_table;
        kept.m_taskId = task.id;
        kept.m_controls = handle.controls();
    }
    // A pause that came while nothing ran (a link resolved, a plan made) holds it from the start.
    if (task.isPaused)
        handle.pause();
    return {std::move(handle), std::move(kept)};
}

void RunningTransfers::pause(const QString &taskId)
{
    // An id with no entry gives null and is ignored. The shared copy keeps the controls alive
    // during the call even if their entry is removed meanwhile.
    if (auto controls = controlsOf(taskId))
        controls->pause();
}

void RunningTransfers::resume(const QString &taskId)
{
    if (auto controls = controlsOf(taskId))
        controls->resume();
}

void RunningTransfers::cancel(const QString &taskId)
{
    if (auto controls = controlsOf(taskId))
        controls->cancel();
}

} // namespace kestro
