#pragma once

#include "pq_statement.h"

#include <libpq-fe.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

namespace zelq::shelfview {

// Thrown inside a run that was asked to stop, at its next step.
class RunStopped : public std::runtime_error {
public:
    RunStopped() : std::runtime_error("运行已被中止") {}
};

// The stop handle of one background run, shared by the run's thread and its owner. The run
// registers each connection it opens; a stop request sets the flag and cancels the statement
// in progress on every registered connection (the only thing the owner's thread does to them).
class RunControl {
public:
    // Makes the cancel object of `conn` right after it was opened (run's thread).
    void watch(PGconn* conn);
    // Forgets `conn` before it is closed (run's thread).
    void unwatch(PGconn* conn);
    // Throws RunStopped when a stop was requested (run's thread).
    void check() const;
    bool stop_requested() const { return stop_.load(); }

    // Owner's thread: sets the flag and cancels the running statements.
    void request_stop();
    // Marks the run ended and wakes a waiting owner.
    void mark_ended();
    bool ended() const;
    // Waits at most `milliseconds` for the end; returns whether the run has ended.
    bool wait_for_end(int milliseconds) const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable ended_changed_;
    std::vector<std::pair<PGconn*, StatementCanceller>> cancels_;
    std::atomic<bool> stop_{false};
    bool ended_ = false;
};

// Registers a connection with a run's control for as long as it lives.
class WatchedConnection {
public:
    WatchedConnection(RunControl& control, PGconn* conn) : control_(control), conn_(conn) { control_.watch(conn_); }
    ~WatchedConnection() { control_.unwatch(conn_); }
    WatchedConnection(const WatchedConnection&) = delete;
    WatchedConnection& operator=(const WatchedConnection&) = delete;

private:
    RunControl& control_;
    PGconn* conn_;
};

// The background runs of one owner, each on a thread of its own. Runs are never waited for
// while the owner lives; destroying the owner stops the runs still working (cancelling their
// statements again until they give up) and joins every thread.
class BackgroundRuns {
public:
    BackgroundRuns() = default;
    ~BackgroundRuns();
    BackgroundRuns(const BackgroundRuns&) = delete;
    BackgroundRuns& operator=(const BackgroundRuns&) = delete;

    // Starts `body` on a new thread; a failure that escapes it is swallowed.
    void start(std::function<void(RunControl&)> body);
    // The number of runs whose body has not returned.
    int running() const;
    // Stops every run and joins every thread (GUI thread; blocks until all have ended).
    void stop_all();

private:
    struct Run {
        std::shared_ptr<RunControl> control;
        std::thread thread;
    };
    // Joins the threads of runs that have ended.
    void reap();

    std::vector<Run> runs_;
};

}  // namespace zelq::shelfview
