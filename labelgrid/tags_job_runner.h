#pragma once

#include "background_job.h"

#include <functional>
#include <string>

namespace zelq::labelgrid {

// How one background database job ended.
struct job_outcome {
    bool ok = false;
    long long affected_rows = 0;
    std::string error;  // the failure's message when not ok
};

// The database jobs of the tags editor (a loopshim::JobSet: they may overlap), each outcome
// handed to its completion on the GUI thread. The work must not touch widgets. drop_results()
// (the database changed) makes every running job stale: no box and no reload follow.
// Destroying the runner severs and joins the jobs and drops their completions. GUI thread only.
class TagsJobRunner : public loopshim::JobSet {
public:
    using work = std::function<long long(loopshim::JobContext&)>;
    using completion = std::function<void(const job_outcome&)>;

    explicit TagsJobRunner(QObject* parent = nullptr) : loopshim::JobSet(parent) {}

    void start(work job, completion done) {
        loopshim::JobSet::start(
            std::move(job),
            [done](long long rows) {
                done(job_outcome{true, rows, {}});
            },
            [done](const loopshim::JobFailure& failure) {
                done(job_outcome{false, 0, failure.message.toStdString()});
            });
    }
};

}  // namespace zelq::labelgrid
