#include "background_runs.h"

#include <algorithm>
#include <chrono>

namespace zelq::shelfview {

namespace {
// How often a stop request is repeated while a run keeps working.
constexpr int kStopRepeatMilliseconds = 100;
}  // namespace

void RunControl::watch(PGconn* conn) {
    std::lock_guard<std::mutex> lock(mutex_);
    cancels_.emplace_back(conn, StatementCanceller(conn));
}

void RunControl::unwatch(PGconn* conn) {
    std::lock_guard<std::mutex> lock(mutex_);
    cancels_.erase(
        std::remove_if(cancels_.begin(), cancels_.end(), [conn](const auto& entry) { return entry.first == conn; }),
        cancels_.end());
}

void RunControl::check() const {
    if (stop_.load()) {
        throw RunStopped();
    }
}

void RunControl::request_stop() {
    stop_.store(true);
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& entry : cancels_) {
        entry.second.cancel();
    }
}

void RunControl::mark_ended() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ended_ = true;
    }
    ended_changed_.notify_all();
}

bool RunControl::ended() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return ended_;
}

bool RunControl::wait_for_end(int milliseconds) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return ended_changed_.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return ended_; });
}

BackgroundRuns::~BackgroundRuns() {
    stop_all();
}

void BackgroundRuns::start(std::function<void(RunControl&)> body) {
    reap();
    auto control = std::make_shared<RunControl>();
    std::thread thread([control, body = std::move(body)] {
        try {
            body(*control);
        } catch (...) {
        }
        control->mark_ended();
    });
    runs_.push_back(Run{std::move(control), std::move(thread)});
}

int BackgroundRuns::running() const {
    return static_cast<int>(
        std::count_if(runs_.begin(), runs_.end(), [](const Run& run) { return !run.control->ended(); }));
}

void BackgroundRuns::stop_all() {
    for (Run& run : runs_) {
        while (!run.control->ended()) {
            run.control->request_stop();
            run.control->wait_for_end(kStopRepeatMilliseconds);
        }
        if (run.thread.joinable()) {
            run.thread.join();
        }
    }
    runs_.clear();
}

void BackgroundRuns::reap() {
    for (auto it = runs_.begin(); it != runs_.end();) {
        if (it->control->ended()) {
            it->thread.join();
            it = runs_.erase(it);
        } else {
            ++it;
        }
    }
}

}  // namespace zelq::shelfview
