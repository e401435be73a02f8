#pragma once

#include "core/engine/DownloadProgress.h"

#include <memory>
#include <utility>

#include <qcoro/qcoroasyncgenerator.h>

namespace kestro {

// What one running transfer obeys; each transfer has its own.
class TransferControls {
public:
    virtual ~TransferControls() = default;
    virtual void pause() = 0;
    virtual void resume() = 0;
    virtual void cancel() = 0;
};

// A started transfer: its progress stream and the controls of that transfer
// alone. Without controls (a transfer that ended as it started) they do nothing.
class TransferHandle {
public:
    TransferHandle(QCoro::AsyncGenerator<DownloadProgress> progress, std::shared_ptr<TransferControls> controls)
        : m_progress(std::move(progress)), m_controls(std::move(controls))
    {
    }

    // Ends after the last event, ends early after a cancel, or throws the transfer's error.
    QCoro::AsyncGenerator<DownloadProgress> &progress() { return m_progress; }
    // For whoever only reads the progress.
    operator QCoro::AsyncGenerator<DownloadProgress>() && { return std::move(m_progress); }

    // Kept by whoever pauses, resumes or cancels the transfer while another reads its progress.
    const std::shared_ptr<TransferControls> &controls() const { return m_controls; }

    // Pause holds the transfer's writers; cancel ends it.
    void pause() const
    {
        if (m_controls)
            m_controls->pause();
    }
    void resume() const
    {
        if (m_controls)
            m_controls->resume();
    }
    void cancel() const
    {
        if (m_controls)
            m_controls->cancel();
    }

private:
    QCoro::AsyncGenerator<DownloadProgress> m_progress;
    std::shared_ptr<TransferControls> m_controls;
};

} // namespace kestro
