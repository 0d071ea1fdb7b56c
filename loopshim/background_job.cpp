/*
 * Runs work on worker threads and delivers the outcome on the receiver's thread.
 * BackgroundJob::launch runs a body on a std::thread with a JobContext that holds the connections
 * it opens. The closure the body returns is queued to an inbox QObject living on the receiver's
 * thread. Calls posted mid-run through JobContext::post are also queued there, but each runs only
 * while its generation is still current. drop_results and each launch advance the generation.
 * JobSet owns many jobs, parks dropped ones in stale_ until their threads are gone, and emits
 * all_finished once its last job is finished.
 */
#include "background_job.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <algorithm>

namespace zelq::loopshim {

JobContext::~JobContext() = default;

// Enrols the connection in group_ so cancel and sever reach it, and keeps ownership in
// connections_. The returned pointer is valid until the worker clears connections_ after the body
// returns.
PGconn* JobContext::connect(const connection_params& params) {
    connections_.push_back(open_connection(params, group_));
    return connections_.back().get();
}

// The caller takes the connection itself, while the context keeps only its group enrolment until
// the body returns.
PgConnPtr JobContext::connect_owned(const connection_params& params) {
    GroupConnection opened = open_connection(params, group_);
    owned_enrolments_.push_back(std::move(opened.enrolment));
    return std::move(opened.conn);
}

// Without a poster_, which only launch installs, the call is silently discarded.
void JobContext::post(std::function<void()> call) {
    if (poster_) {
        poster_(std::move(call));
    }
}

// Only connections kept in connections_ are polled; ones handed out by connect_owned are not.
bool JobContext::connection_broken() const {
    if (connection_lost_) {
        return true;
    }
    for (const GroupConnection& connection : connections_) {
        if (PQstatus(connection.get()) == CONNECTION_BAD) {
            return true;
        }
    }
    return false;
}

// CancelledError and ConnectError are caught before std::exception, so they keep their own flags.
// Any other std::exception is treated as a lost connection only if connection_broken() says so,
// and a non-standard throw gets a fixed message.
JobFailure failure_of(const std::exception_ptr& failure, const JobContext& context) {
    JobFailure out;
    try {
        std::rethrow_exception(failure);
    } catch (const CancelledError& error) {
        out.message = QString::fromUtf8(error.what());
        out.cancelled = true;
    } catch (const ConnectError& error) {
        out.message = QString::fromUtf8(error.what());
        out.connection_lost = true;
    } catch (const std::exception& error) {
        out.message = QString::fromUtf8(error.what());
        out.connection_lost = context.connection_broken();
    } catch (...) {
        out.message = QStringLiteral("未知错误");
    }
    // A cancelled context marks the failure cancelled whatever was thrown, even a connect error.
    if (context.cancelled()) {
        out.cancelled = true;
    }
    return out;
}

// Moving the inbox to the receiver's thread makes every queued lambda run there; with a null
// receiver it stays on the constructing thread.
BackgroundJob::BackgroundJob(QObject* receiver) : receiver_(receiver), inbox_(std::make_unique<QObject>()) {
    if (receiver != nullptr) {
        inbox_->moveToThread(receiver->thread());
    }
}

BackgroundJob::~BackgroundJob() {
    stop();
}

// Finished runs are joined first. With sever_previous, runs still in flight lose their connections
// before the new run starts.
void BackgroundJob::launch(std::function<std::function<void()>(JobContext&)> body, bool sever_previous) {
    reap();
    if (sever_previous) {
        sever();
    }
    const std::uint64_t generation = ++generation_;
    pending_ = generation;
    auto context = std::make_shared<JobContext>();
    QObject* inbox = inbox_.get();
    // The inbox outlives every thread (stop() joins them first), so the worker may post to it.
    context->poster_ = [this, inbox, generation](std::function<void()> call) {
        QMetaObject::invokeMethod(
            inbox,
            [this, generation, call = std::move(call)] {
                if (current(generation) && receiver_) {
                    call();
                }
            },
            Qt::QueuedConnection);
    };
    // Lets reap() and sever() tell that a thread has finished its body without joining it.
    auto ended = std::make_shared<std::atomic<bool>>(false);
    Run run;
    run.generation = generation;
    run.context = context;
    run.ended = ended;
    run.thread = std::thread([this, inbox, context, ended, body = std::move(body)]() mutable {
        std::function<void()> reply = body(*context);
        // Connections are closed on the worker before ended is set, so a run seen as ended holds
        // no connections.
        context->connections_.clear();
        context->owned_enrolments_.clear();
        ended->store(true);
        QMetaObject::invokeMethod(
            inbox,
            [this, reply = std::move(reply)] {
                // The worker set ended before queuing this, so reap() here joins its thread and
                // erases its run.
                reap();
                if (receiver_) {
                    reply();
                }
            },
            Qt::QueuedConnection);
    });
    runs_.push_back(std::move(run));
}

// Only runs of the current generation are cancelled; after drop_results no run matches.
void BackgroundJob::cancel() noexcept {
    for (Run& run : runs_) {
        if (run.generation == generation_) {
            run.context->group().cancel();
        }
    }
}

// Severs every unfinished run, whatever its generation.
void BackgroundJob::sever() noexcept {
    for (Run& run : runs_) {
        if (!run.ended->load()) {
            run.context->group().sever();
        }
    }
}

// The threads keep running; only their later posts become stale.
void BackgroundJob::drop_results() noexcept {
    ++generation_;
    pending_ = 0;
}

// Severs first so blocked bodies return, then joins every thread; this blocks until all bodies
// have ended.
void BackgroundJob::stop() noexcept {
    stopped_ = true;
    pending_ = 0;
    sever();
    for (Run& run : runs_) {
        if (run.thread.joinable()) {
            run.thread.join();
        }
    }
    runs_.clear();
}

// Does not join. Each unfinished run gets a QEventLoopLocker that keeps the application from
// quitting until the run is reaped and the locker is destroyed.
void BackgroundJob::wind_down() noexcept {
    stopped_ = true;
    pending_ = 0;
    sever();
    for (Run& run : runs_) {
        if (!run.ended->load() && !run.keep_application && QCoreApplication::instance() != nullptr) {
            run.keep_application = std::make_unique<QEventLoopLocker>();
        }
    }
}

// Counts runs not yet reaped, including ended threads that have not been joined.
int BackgroundJob::threads() const {
    return static_cast<int>(runs_.size());
}

void BackgroundJob::reap() {
    for (auto it = runs_.begin(); it != runs_.end();) {
        if (it->ended->load()) {
            if (it->thread.joinable()) {
                it->thread.join();
            }
            it = runs_.erase(it);
        } else {
            ++it;
        }
    }
}

JobSet::JobSet(QObject* receiver) : QObject(receiver), receiver_(receiver) {}

JobSet::~JobSet() {
    stop();
}

// Stale jobs with no threads are freed first. The new job reports to the set's receiver, or to the
// set itself when there is none.
BackgroundJob& JobSet::add() {
    reap_stale();
    jobs_.push_back(std::make_unique<BackgroundJob>(receiver_ ? receiver_.data() : this));
    return *jobs_.back();
}

// A job not in jobs_, such as one already dropped, is ignored.
void JobSet::finish(BackgroundJob* job) {
    const auto found = std::find_if(jobs_.begin(), jobs_.end(), [job](const auto& each) { return each.get() == job; });
    if (found == jobs_.end()) {
        return;
    }
    // Deleted later: this call runs inside the job's own delivery.
    std::shared_ptr<BackgroundJob> ended(std::move(*found));
    jobs_.erase(found);
    // The queued lambda holds the last reference, so the job is destroyed on a later event-loop
    // turn.
    QMetaObject::invokeMethod(
        this, [ended] {}, Qt::QueuedConnection);
    if (jobs_.empty()) {
        QMetaObject::invokeMethod(
            this,
            [this] {
                // Rechecked at delivery, since add() may have started a job in between.
                if (jobs_.empty()) {
                    emit all_finished();
                }
            },
            Qt::QueuedConnection);
    }
}

// Dropped jobs move to stale_, so their late finish() calls find nothing. They are freed only once
// reap_stale() sees no threads left.
void JobSet::drop_results() {
    for (auto& job : jobs_) {
        job->drop_results();
        stale_.push_back(std::move(job));
    }
    jobs_.clear();
    reap_stale();
}

void JobSet::sever() noexcept {
    for (auto* list : {&jobs_, &stale_}) {
        for (auto& job : *list) {
            job->sever();
        }
    }
}

void JobSet::stop() noexcept {
    sever();  // every job first, so that no join waits for another job's sever
    for (auto* list : {&jobs_, &stale_}) {
        for (auto& job : *list) {
            job->stop();
        }
        list->clear();
    }
}

// Unlike stop(), nothing is joined: all jobs move to stale_ and their threads end on their own.
void JobSet::wind_down() noexcept {
    for (auto* list : {&jobs_, &stale_}) {
        for (auto& job : *list) {
            job->wind_down();
        }
    }
    for (auto& job : jobs_) {
        stale_.push_back(std::move(job));
    }
    jobs_.clear();
}

int JobSet::threads() const {
    int count = 0;
    for (const auto* list : {&jobs_, &stale_}) {
        for (const auto& job : *list) {
            count += job->threads();
        }
    }
    return count;
}

// threads() counts unjoined runs too, so a job leaves stale_ only after its runs have been reaped.
void JobSet::reap_stale() {
    stale_.remove_if([](const auto& job) { return job->threads() == 0; });
}

}  // namespace zelq::loopshim
