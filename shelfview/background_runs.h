#pragma once

#include "pq_connect.h"

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace zelq::shelfview {

// The background runs of one owner, each on a thread of its own with a cancel group of its own
// that every connection of the run enrols in. Runs are never waited for while the owner lives;
// destroying the owner severs the groups of the runs still working (every statement and wait of
// theirs ends at once) and joins every thread.
class BackgroundRuns {
public:
    BackgroundRuns() = default;
    ~BackgroundRuns();
    BackgroundRuns(const BackgroundRuns&) = delete;
    BackgroundRuns& operator=(const BackgroundRuns&) = delete;

    // Starts `body` on a new thread with the run's group; a failure that escapes it is swallowed.
    void start(std::function<void(zelq::CancelGroup&)> body);
    // The number of runs whose body has not returned.
    int running() const;
    // Stops every run and joins every thread (GUI thread; blocks until all have ended, which the
    // severed groups make prompt).
    void stop_all();

private:
    struct Run {
        std::shared_ptr<zelq::CancelGroup> group;
        std::shared_ptr<std::atomic<bool>> ended;
        std::thread thread;
    };
    // Joins the threads of runs that have ended.
    void reap();

    std::vector<Run> runs_;
};

}  // namespace zelq::shelfview
