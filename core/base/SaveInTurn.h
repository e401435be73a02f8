#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <sys/types.h>

#include <qcoro/qcorotask.h>

namespace kestro {

// One file replaced through the kernel's workers (written, flushed, renamed),
// one save at a time: bytes handed over meanwhile wait, and only the newest of
// them is written next.
class SaveInTurn {
public:
    explicit SaveInTurn(mode_t mode = 0666);
    ~SaveInTurn();
    SaveInTurn(const SaveInTurn &) = delete;
    SaveInTurn &operator=(const SaveInTurn &) = delete;

    // Told once the newest bytes handed over are on disk (an empty error) or
    // did not get there (why); what hears of it may hand over the next.
    std::function<void(const QString &error)> onSaved;

    void save(const QString &path, QByteArray bytes);
    bool busy() const;
    // Bytes still waiting are dropped; a save under way goes on.
    void dropWaiting();
    // Waits for a save under way, `limit` at most; false when it did not end.
    bool finish(std::chrono::milliseconds limit);

private:
    struct State {
        SaveInTurn *owner = nullptr; // none once it is gone
        mode_t mode = 0666;
        std::optional<std::pair<QString, QByteArray>> next;
        bool busy = false;
    };
    static QCoro::Task<void> writeInTurn(std::shared_ptr<State> state);

    std::shared_ptr<State> m_state = std::make_shared<State>();
};

} // namespace kestro
