/*
 * Runs independent database jobs on a small pool of worker threads, each with its own connection.
 * Jobs the workers could not take then run on the caller's fallback connection, and each job's
 * failure is recorded at its index. One mutex guards the next index, the outcomes, the done flags
 * and the first lost-connection failure. note_outcome records each end and reports it to on_end
 * under that lock. jobs_in_order turns those out-of-order reports into list order.
 */
#include "worker_connections.h"

#include "import_errors.h"
#include "statement_runner.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

namespace zelq::bundleload {

namespace {

// Every exception becomes a job_failure and none escapes. zelq::Error is caught first so its
// SQLSTATE is kept; other exceptions get an empty one.
std::optional<job_failure> run_job(const std::function<void(PGconn*)>& job, PGconn* conn) {
    try {
        job(conn);
        return std::nullopt;
    } catch (const zelq::Error& error) {
        return job_failure{error.what(), error.sqlstate()};
    } catch (const std::exception& error) {
        return job_failure{error.what(), {}};
    } catch (...) {
        return job_failure{"unknown error", {}};
    }
}

}  // namespace

// Only ConnectError is rewrapped, keeping libpq's text; any other exception, such as cancellation,
// passes through unchanged.
zelq::GroupConnection open_worker_connection(const zelq::connection_params& params, zelq::CancelGroup* group) {
    try {
        return zelq::open_connection(params, group);
    } catch (const zelq::ConnectError& error) {
        throw ImportError(error.what());
    }
}

std::vector<std::optional<job_failure>> run_on_worker_connections(PGconn* fallback, const worker_links* links,
                                                                  const std::vector<std::function<void(PGconn*)>>& jobs,
                                                                  const job_ended& on_end) {
    std::vector<std::optional<job_failure>> outcomes(jobs.size());
    std::vector<bool> done(jobs.size(), false);
    zelq::CancelGroup* const group = links == nullptr ? nullptr : links->group;
    // No threads run without links or with count below 2. Otherwise there is one thread per job,
    // up to count: count 4 with 3 jobs gives 3 threads.
    const std::size_t threads = links == nullptr || links->count < 2 ? 0 : std::min(links->count, jobs.size());
    std::mutex mutex;
    // The failure of the first job whose connection was lost; no job is begun after it.
    std::optional<job_failure> lost;
    // A failure counts as lost only when the connection's status is no longer OK afterwards. A
    // success on a broken connection is not marked. on_end runs under the lock, which keeps its
    // calls one at a time.
    const auto note_outcome = [&](std::size_t index, std::optional<job_failure> outcome, PGconn* conn) {
        std::lock_guard<std::mutex> lock(mutex);
        if (outcome && PQstatus(conn) != CONNECTION_OK) {
            outcome->connection_lost = true;
            if (!lost)
                lost = outcome;
        }
        outcomes[index] = std::move(outcome);
        done[index] = true;
        if (on_end) {
            try {
                on_end(index, outcomes[index]);
            } catch (...) {
                // A report that failed leaves the run and the job's outcome as they are.
            }
        }
    };
    if (threads > 0) {
        std::size_t next = 0;
        // A thread whose connection cannot be opened just returns, leaving its share to the other
        // threads or the fallback loop. Each index is claimed under the lock. A thread stops once
        // the list is used up, a connection was lost, or the group was cancelled.
        auto drain = [&] {
            zelq::GroupConnection conn;
            try {
                conn = open_worker_connection(links->params, group);
            } catch (const std::exception&) {
                return;  // the others, or the caller's connection, do this one's share
            }
            for (;;) {
                std::size_t index = 0;
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    if (next >= jobs.size() || lost || zelq::is_cancelled(group))
                        return;
                    index = next++;
                }
                note_outcome(index, run_job(jobs[index], conn.get()), conn.get());
            }
        };
        std::vector<std::thread> pool;
        pool.reserve(threads);
        for (std::size_t i = 0; i < threads; ++i)
            pool.emplace_back(drain);
        // Joining every thread before the loop below lets it read `done` and `lost` without the
        // lock.
        for (auto& thread : pool)
            thread.join();
    }
    // Cancellation is checked before each job, and a throw drops all collected outcomes. Jobs left
    // after a lost connection get its text with connection_lost set, written directly, so on_end
    // never hears of them.
    for (std::size_t index = 0; index < jobs.size(); ++index) {
        zelq::throw_if_cancelled(group);
        if (done[index])
            continue;
        if (lost) {
            outcomes[index] = job_failure{lost->message, {}, true};
            continue;
        }
        // Nothing is sent on a fallback that has lost its server.
        note_outcome(index,
                     run_job(
                         [&job = jobs[index]](PGconn* conn) {
                             require_open_connection(conn);
                             job(conn);
                         },
                         fallback),
                     fallback);
    }
    zelq::throw_if_cancelled(group);
    return outcomes;
}

jobs_in_order::jobs_in_order(std::size_t count, job_ended report) : report_(std::move(report)), ended_(count) {}

// The outer optional of ended_ marks whether a job has ended, the inner one its failure. Indexes
// out of range are ignored. Example: ends arriving as 2, 0, 1 report nothing, then 0, then 1 and
// 2. Reaching a lost connection halts every later report.
void jobs_in_order::operator()(std::size_t index, const std::optional<job_failure>& failure) {
    if (index >= ended_.size())
        return;
    ended_[index] = failure;
    while (!halted_ && next_ < ended_.size() && ended_[next_]) {
        const std::optional<job_failure>& ended = *ended_[next_];
        if (ended && ended->connection_lost) {
            halted_ = true;
            return;
        }
        report_(next_++, ended);
    }
}

}  // namespace zelq::bundleload
