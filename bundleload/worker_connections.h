#pragma once

#include "connection_params.h"
#include "pq_connect.h"

#include <libpq-fe.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// The import's work that runs on the workers' own connections (opened from the workers' login):
// the connection itself, and a set of independent statements spread over a few of them.
namespace zelq::bundleload {

// Where the workers connect, how many of them run at once and the group their connections
// enrol in; none means all work runs on the caller's connection.
struct worker_links {
    zelq::connection_params params;  // holds a password: never printed, logged or stored
    std::size_t count = 0;
    zelq::CancelGroup* group = nullptr;  // none: the connections are in no group
};

// A new autocommit connection of a worker, enrolled in `group` when given. Throws ImportError
// with libpq's text (never the password), or zelq::CancelledError when the group was cancelled.
zelq::GroupConnection open_worker_connection(const zelq::connection_params& params, zelq::CancelGroup* group);

// A job that failed: the text the user sees, and the server's SQLSTATE when the server refused it.
struct job_failure {
    std::string message;
    std::string sqlstate;
    // The job's connection was lost, or the job was not begun because a connection was.
    bool connection_lost = false;
};

// Told of each job as it ends: its place and its failure (nullopt when it succeeded, marked
// connection_lost as in the result). Called from the thread that ran the job, one call at a time.
using job_ended = std::function<void(std::size_t index, const std::optional<job_failure>& failure)>;

// Runs the jobs on up to links.count (at least 2) connections of their own, in list order as connections
// become free, and returns each job's failure (nullopt when it succeeded) at its place.
// Jobs left because no connection could be opened run afterwards on `fallback`, in order; with
// no links at all every job runs there. Once a job's connection (a worker's or `fallback`) is
// lost, no further job is begun anywhere: the jobs left fail with that job's text, all marked
// connection_lost. The jobs must not depend on each other's order.
// Throws zelq::CancelledError when the links' group was cancelled (jobs not begun are dropped).
// `on_end` hears of every job that was begun, as it ends; not of those failed without a beginning.
std::vector<std::optional<job_failure>> run_on_worker_connections(PGconn* fallback, const worker_links* links,
                                                                  const std::vector<std::function<void(PGconn*)>>& jobs,
                                                                  const job_ended& on_end = {});

// Passes the jobs' ends on in list order: a job's end as soon as it and every job before it have
// ended. After a job whose connection was lost nothing more is passed on (what follows it was not
// done by the job). Meant as the job_ended of one run, whose calls it needs one at a time.
class jobs_in_order {
public:
    jobs_in_order(std::size_t count, job_ended report);
    void operator()(std::size_t index, const std::optional<job_failure>& failure);

private:
    job_ended report_;
    std::vector<std::optional<std::optional<job_failure>>> ended_;
    std::size_t next_ = 0;
    bool halted_ = false;
};

}  // namespace zelq::bundleload
