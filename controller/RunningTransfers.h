#pragma once

#include "controller/TransferControl.h"
#include "core/engine/DownloadRequest.h"
#include "core/engine/TransferHandle.h"
#include "core/records/DownloadTask.h"

#include <QHash>
#include <QString>
#include <memory>

namespace kestro {

class TransferBackend;

// The transfer each task runs now, by task id: the queue's pause, resume and
// cancel of a task reach that transfer's handle and nothing else.
class RunningTransfers : public TransferControl {
public:
    // Keeps a task's transfer reachable while it lives.
    class Kept {
    public:
        Kept() = default;
        Kept(const Kept &) = delete;
        Kept &operator=(const Kept &) = delete;
        Kept(Kept &&other) noexcept;
        Kept &operator=(Kept &&other) noexcept;
        ~Kept();

    private:
        friend class RunningTransfers;
        void release();
        std::weak_ptr<QHash<QString, std::shared_ptr<TransferControls>>> m_table;
        QString m_taskId;
        std::shared_ptr<TransferControls> m_controls;
    };

    struct Started {
        TransferHandle handle;
        Kept kept;
    };

    // Starts the task's transfer through `backend`. One paused before it began
    // starts held; one cancelled before it began is not started at all, and its
    // progress ends at once, as a cancelled transfer's does.
    Started start(TransferBackend &backend, const DownloadTask &task, DownloadRequest request);

    void pause(const QString &taskId) override;
    void resume(const QString &taskId) override;
    void cancel(const QString &taskId) override;

private:
    std::shared_ptr<TransferControls> controlsOf(const QString &taskId) const { return m_table->value(taskId); }

    std::shared_ptr<QHash<QString, std::shared_ptr<TransferControls>>> m_table =
        std::make_shared<QHash<QString, std::shared_ptr<TransferControls>>>();
};

} // namespace kestro
