/*
 * Runs file saves one after another through a state block shared by the object and its coroutine.
 * save() fills the single waiting slot and starts writeInTurn() only when no loop is running; the
 * loop empties the slot, awaits the write and goes round again if newer bytes have arrived. The
 * coroutine holds its own reference to the state, so the object may be destroyed during a write.
 */
#include "core/base/SaveInTurn.h"

#include "core/base/AsyncDisk.h"

#include <cstring>
#include <utility>

namespace kestro {

SaveInTurn::SaveInTurn(mode_t mode)
{
    m_state->owner = this;
    m_state->mode = mode;
}

SaveInTurn::~SaveInTurn()
{
    // A save under way ends on its own; nobody is told.
    m_state->owner = nullptr;
}

void SaveInTurn::save(const QString &path, QByteArray bytes)
{
    // Replaces what was waiting: with A being written, saving B and then C writes only C next.
    m_state->next.emplace(path, std::move(bytes));
    if (m_state->busy)
        return;
    m_state->busy = true;
    writeInTurn(m_state);
}

bool SaveInTurn::busy() const
{
    return m_state->busy;
}

void SaveInTurn::dropWaiting()
{
    m_state->next.reset();
}

bool SaveInTurn::finish(std::chrono::milliseconds limit)
{
    const std::shared_ptr<State> state = m_state;
    return !state->busy || AsyncDisk::shared().finishUntil([state] { return !state->busy; }, limit);
}

QCoro::Task<void> SaveInTurn::writeInTurn(std::shared_ptr<State> state)
{
    for (;;) {
        auto [path, bytes] = *std::exchange(state->next, std::nullopt);
        const int code = co_await AsyncDisk::shared().saveFile(path, bytes, true, state->mode);
        if (state->next && state->owner)
            continue;
        // Cleared before onSaved runs, so that a save() made from inside it starts a new loop;
        // this one is about to end.
        state->busy = false;
        if (!state->owner || !state->owner->onSaved)
            co_return;
        QString error;
        if (code != 0) {
            const char *words = strerrordesc_np(code);
            error = words ? QString::fromLatin1(words) : QStringLiteral("error %1").arg(code);
        }
        state->owner->onSaved(error);
        co_return;
    }
}

} // namespace kestro
