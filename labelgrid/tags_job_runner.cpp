/*
 * Keeps each started background job owned in jobs_ until one of its callbacks runs, then frees it
 * on a later event-loop turn. drop_results() moves the running jobs to stale_, and stale_ entries
 * are discarded once they report no threads. When jobs_ becomes empty, all_finished is queued.
 */
#include "tags_job_runner.h"

#include <QMetaObject>

#include <algorithm>

namespace zelq::labelgrid {

TagsJobRunner::TagsJobRunner(QObject* parent) : QObject(parent) {}

TagsJobRunner::~TagsJobRunner() {
    // Jobs in both lists are severed here; the unique_ptrs destroy them only after this body, when
    // the members are destroyed.
    for (auto* list : {&jobs_, &stale_}) {
        for (auto& job : *list) {
            job->sever();
        }
    }
}

void TagsJobRunner::start(work job, completion done) {
    // Each start discards the stale jobs whose threads have ended, so stale_ does not keep
    // growing.
    reap_stale();
    jobs_.push_back(std::make_unique<loopshim::BackgroundJob>(this));
    loopshim::BackgroundJob* started = jobs_.back().get();
    // Both callbacks remove the job from jobs_ before calling done. A failure becomes ok false
    // with 0 rows and the message converted to UTF-8.
    started->start(
        std::move(job),
        [this, started, done](long long rows) {
            finish(started);
            done(job_outcome{true, rows, {}});
        },
        [this, started, done](const loopshim::JobFailure& failure) {
            finish(started);
            done(job_outcome{false, 0, failure.message.toStdString()});
        },
        /*sever_previous=*/false);
}

void TagsJobRunner::finish(loopshim::BackgroundJob* job) {
    // A job no longer in jobs_, for example one moved to stale_, leaves everything unchanged.
    const auto found = std::find_if(jobs_.begin(), jobs_.end(), [job](const auto& each) { return each.get() == job; });
    if (found == jobs_.end()) {
        return;
    }
    // Deleted later: this call runs inside the job's own delivery.
    std::shared_ptr<loopshim::BackgroundJob> ended(std::move(*found));
    jobs_.erase(found);
    // Once this function returns, the queued lambda holds the last copy of the pointer, so the job
    // is destroyed only when that event is served.
    QMetaObject::invokeMethod(this, [ended] {}, Qt::QueuedConnection);
    if (jobs_.empty()) {
        // The list is checked again when the event is served, because a start() in between makes
        // it non-empty and no signal should fire.
        QMetaObject::invokeMethod(this, [this] {
            if (jobs_.empty()) {
                emit all_finished();
            }
        }, Qt::QueuedConnection);
    }
}

void TagsJobRunner::drop_results() {
    for (auto& job : jobs_) {
        job->drop_results();
        stale_.push_back(std::move(job));
    }
    jobs_.clear();
    reap_stale();
}

void TagsJobRunner::reap_stale() {
    stale_.remove_if([](const auto& job) { return job->threads() == 0; });
}

}  // namespace zelq::labelgrid
