/*
 * Runs each body on its own thread with its own CancelGroup and an ended flag that the thread sets
 * after the body returns or throws. start reaps ended threads first, running counts unset flags,
 * and stop_all or the destructor severs every group before joining, so each join waits only for
 * its own run.
 */
#include "background_runs.h"

#include <algorithm>

namespace zelq::shelfview {

BackgroundRuns::~BackgroundRuns() {
    stop_all();
}

void BackgroundRuns::start(std::function<void(zelq::CancelGroup&)> body) {
    reap();
    auto group = std::make_shared<zelq::CancelGroup>();
    auto ended = std::make_shared<std::atomic<bool>>(false);
    std::thread thread([group, ended, body = std::move(body)] {
        try {
            body(*group);
        } catch (...) {
        }
        ended->store(true);
    });
    runs_.push_back(Run{std::move(group), std::move(ended), std::move(thread)});
}

int BackgroundRuns::running() const {
    return static_cast<int>(std::count_if(runs_.begin(), runs_.end(), [](const Run& run) { return !run.ended->load(); }));
}

void BackgroundRuns::stop_all() {
    for (Run& run : runs_)
        run.group->sever();
    for (Run& run : runs_) {
        if (run.thread.joinable())
            run.thread.join();
    }
    runs_.clear();
}

void BackgroundRuns::reap() {
    for (auto it = runs_.begin(); it != runs_.end();) {
        if (it->ended->load()) {
            // ended is the thread's last store, so this join returns promptly.
            it->thread.join();
            it = runs_.erase(it);
        } else {
            ++it;
        }
    }
}

}  // namespace zelq::shelfview
