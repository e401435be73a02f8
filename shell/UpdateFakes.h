#pragma once

// A stand-in for the updater, for tests and still pictures: the check gives
// what it is told, downloads are recorded, and the progress is set by hand on
// its own downloader (which never goes to the network).

#include "shell/Updater.h"

#include <QStringList>

namespace kestro {

class FakeUpdateSource : public UpdateSource {
public:
    QCoro::Task<UpdateCheck> checkNow() override
    {
        ++checks;
        UpdateCheck given = check; // g++ 12 moves from a member named in co_return
        co_return given;
    }
    QCoro::Task<bool> download(UpdateInfo info) override
    {
        downloads << info.latest;
        co_return started;
    }
    UpdateDownloader &downloader() override { return progress; }

    // Sets what the check finds: an offer, or latest when none.
    void offer(std::optional<UpdateInfo> info)
    {
        check = info ? UpdateCheck{UpdateCheck::Outcome::newer, std::move(info)}
                     : UpdateCheck{UpdateCheck::Outcome::latest, std::nullopt};
    }

    UpdateCheck check{UpdateCheck::Outcome::latest, std::nullopt};
    bool started = false;
    int checks = 0;
    QStringList downloads;
    UpdateDownloader progress;
};

} // namespace kestro
