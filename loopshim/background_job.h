#pragma once

#include "connection_params.h"
#include "pq_connect.h"

#include <QEventLoopLocker>
#include <QObject>
#include <QPointer>
#include <QString>

#include <libpq-fe.h>

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

// The one way a window talks to the server without waiting for it: a background job.
//
// Thread affinity:
// - BackgroundJob is created, used and destroyed on the GUI thread (the thread of its receiver).
//   start(), cancel(), sever(), wind_down(), stop() never wait on the network: cancel and sever only
//   ask the server to cancel and shut sockets; stop() severs and then joins threads that no longer
//   wait; wind_down() severs and lets the threads end on their own (a run may still finish work
//   that keeps the data sound), the application not quitting before they have.
// - The work function runs on a thread of its own with a JobContext; it never touches widgets.
//   Every connection it opens through the context is enrolled in the run's cancel group and
//   closed when the work has ended.
// - The value or the failure comes back through one queued call on the GUI thread. It is dropped
//   when a newer request was started since (generation), when drop_results() or stop() ran, or
//   when the receiver is gone.
namespace zelq::loopshim {

// How a job failed.
struct JobFailure {
    QString message;
    // The run was cancelled or severed (the owner asked for it).
    bool cancelled = false;
    // The server could not be reached or the connection broke (not a refused statement).
    bool connection_lost = false;
};

// What the work function of one run sees (its thread only, except where noted).
class JobContext {
public:
    JobContext() = default;
    ~JobContext();
    JobContext(const JobContext&) = delete;
    JobContext& operator=(const JobContext&) = delete;

    // Opens a connection enrolled in the run's group, owned by the run until the work ends.
    // Throws CancelledError or ConnectError.
    PGconn* connect(const connection_params& params);
    // Opens a connection that the caller takes over (enrolled until the run ends).
    PgConnPtr connect_owned(const connection_params& params);
    // Enrols a connection the work borrows (a shared handle, under its lock) until the returned
    // membership is destroyed.
    CancelGroup::Enrolment enrol(PGconn* conn) { return group_.enrol(conn); }

    CancelGroup& group() { return group_; }
    bool cancelled() const { return group_.cancelled(); }
    void throw_if_cancelled() const { group_.throw_if_cancelled(); }

    // Runs `call` on the GUI thread later, unless the run's result would be dropped by then
    // (newer request, stop, receiver gone). Any thread (library pools included).
    void post(std::function<void()> call);

    // Whether one of the run's connections is broken now, or the work said so.
    bool connection_broken() const;
    // The work's own word that the server was lost (for a connection it holds itself).
    void mark_connection_lost() { connection_lost_ = true; }
    // mark_connection_lost() when `conn` is broken now.
    void check_connection(PGconn* conn) {
        if (conn == nullptr || PQstatus(conn) == CONNECTION_BAD) {
            connection_lost_ = true;
        }
    }

private:
    friend class BackgroundJob;
    CancelGroup group_;
    std::vector<GroupConnection> connections_;
    std::vector<CancelGroup::Enrolment> owned_enrolments_;
    std::function<void(std::function<void()>)> poster_;
    bool connection_lost_ = false;
};

class BackgroundJob {
public:
    // Deliveries go to the GUI thread of `receiver` and are dropped once it is destroyed.
    explicit BackgroundJob(QObject* receiver);
    // stop().
    ~BackgroundJob();
    BackgroundJob(const BackgroundJob&) = delete;
    BackgroundJob& operator=(const BackgroundJob&) = delete;

    // Starts `work` on a new thread and returns the run's generation. Every earlier run of this
    // job becomes stale: its result is dropped. With `sever_previous` the earlier runs are also
    // severed (their waits end at once); otherwise they run to their end unseen.
    // `on_value(T)` / `on_failure(JobFailure)` run on the GUI thread for the newest run only.
    template <class Work, class OnValue, class OnFailure>
    std::uint64_t start(Work work, OnValue on_value, OnFailure on_failure, bool sever_previous = true);

    // Asks the server to cancel the statements of the newest run (it then fails as cancelled).
    void cancel() noexcept;
    // Severs every run still working: their connections are shut, each wait ends at once.
    void sever() noexcept;
    // Makes every run stale: nothing they report is delivered.
    void drop_results() noexcept;
    // Severs every run, drops their results and joins their threads.
    void stop() noexcept;
    // Severs every run and drops their results without joining: what a run does after the sever
    // (work outside its group) goes on off the GUI thread, and the application does not quit
    // before every such run has ended (QEventLoopLocker).
    void wind_down() noexcept;

    // Whether a run of the newest generation has not delivered yet.
    bool running() const { return pending_ != 0 && pending_ == generation_; }
    // Threads not yet joined (stale runs included).
    int threads() const;
    std::uint64_t generation() const { return generation_; }

private:
    struct Run {
        std::uint64_t generation = 0;
        std::shared_ptr<JobContext> context;
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> ended;
        // Held from wind_down() until the thread is joined.
        std::unique_ptr<QEventLoopLocker> keep_application;
    };

    void launch(std::function<std::function<void()>(JobContext&)> body, bool sever_previous);
    // Joins the threads of runs that have ended.
    void reap();
    bool current(std::uint64_t generation) const { return generation == generation_ && !stopped_; }

    QPointer<QObject> receiver_;
    std::unique_ptr<QObject> inbox_;  // lives on the GUI thread; queued calls target it
    std::list<Run> runs_;
    std::uint64_t generation_ = 0;
    std::uint64_t pending_ = 0;
    bool stopped_ = false;
};

// Independent background jobs of one owner that may overlap (runs, tags jobs): each a
// BackgroundJob of its own, so none supersedes another. drop_results() makes every running job
// stale (another database: nothing they report is delivered); stop() severs and joins them all,
// as does the destructor; wind_down() severs them all and lets them end without waiting.
// GUI thread only.
class JobSet : public QObject {
    Q_OBJECT

public:
    explicit JobSet(QObject* receiver);
    ~JobSet() override;

    // Starts `work` as a job of its own; `on_value` / `on_failure` as for BackgroundJob::start.
    template <class Work, class OnValue, class OnFailure>
    void start(Work work, OnValue on_value, OnFailure on_failure);

    // The jobs whose outcome is still to come.
    int running() const { return static_cast<int>(jobs_.size()); }
    // The threads not yet joined, those of wound-down and dropped jobs included.
    int threads() const;
    void drop_results();
    void sever() noexcept;
    void stop() noexcept;
    // BackgroundJob::wind_down() of every job; their outcomes are dropped.
    void wind_down() noexcept;

signals:
    // After the delivery of a job that left no other job running.
    void all_finished();

private:
    BackgroundJob& add();
    // Forgets `job` after its delivery (deleted once that delivery has returned).
    void finish(BackgroundJob* job);
    void reap_stale();

    QPointer<QObject> receiver_;
    std::list<std::unique_ptr<BackgroundJob>> jobs_;
    std::list<std::unique_ptr<BackgroundJob>> stale_;
};

// The failure record of an exception caught on the worker.
JobFailure failure_of(const std::exception_ptr& failure, const JobContext& context);

template <class Work, class OnValue, class OnFailure>
std::uint64_t BackgroundJob::start(Work work, OnValue on_value, OnFailure on_failure, bool sever_previous) {
    using Value = std::decay_t<std::invoke_result_t<Work&, JobContext&>>;
    stopped_ = false;
    const std::uint64_t generation = generation_ + 1;
    // The body runs on the worker and returns the call to make on the GUI thread.
    auto body = [this, generation, work = std::move(work), on_value = std::move(on_value),
                 on_failure = std::move(on_failure)](JobContext& context) mutable -> std::function<void()> {
        auto deliver_failure = [this, generation, on_failure](JobFailure failure) {
            return std::function<void()>([this, generation, on_failure, failure] {
                if (current(generation)) {
                    pending_ = 0;
                    on_failure(failure);
                }
            });
        };
        try {
            if constexpr (std::is_void_v<Value>) {
                work(context);
                return [this, generation, on_value] {
                    if (current(generation)) {
                        pending_ = 0;
                        on_value();
                    }
                };
            } else {
                auto value = std::make_shared<Value>(work(context));
                return [this, generation, on_value, value] {
                    if (current(generation)) {
                        pending_ = 0;
                        on_value(std::move(*value));
                    }
                };
            }
        } catch (...) {
            return deliver_failure(failure_of(std::current_exception(), context));
        }
    };
    launch(std::move(body), sever_previous);
    return generation;
}

template <class Work, class OnValue, class OnFailure>
void JobSet::start(Work work, OnValue on_value, OnFailure on_failure) {
    BackgroundJob& job = add();
    BackgroundJob* started = &job;
    job.start(
        std::move(work),
        [this, started, on_value = std::move(on_value)](auto&&... value) {
            finish(started);
            on_value(std::forward<decltype(value)>(value)...);
        },
        [this, started, on_failure = std::move(on_failure)](const JobFailure& failure) {
            finish(started);
            on_failure(failure);
        },
        /*sever_previous=*/false);
}

}  // namespace zelq::loopshim
