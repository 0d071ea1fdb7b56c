#pragma once

#include "background_job.h"

#include <QObject>

#include <functional>
#include <list>
#include <memory>
#include <string>

namespace zelq::labelgrid {

// How one background database job ended.
struct job_outcome {
    bool ok = false;
    long long affected_rows = 0;
    std::string error;  // the failure's message when not ok
};

// Runs database jobs of the tags editor, each a background job of its own (they may overlap),
// and hands each outcome to its completion on the GUI thread. The work must not touch widgets.
// drop_results() (the database changed) makes every running job stale: it reports nothing, so
// no box and no reload follow. Destroying the runner severs and joins the jobs and drops their
// completions. GUI thread only.
class TagsJobRunner : public QObject {
    Q_OBJECT

public:
    using work = std::function<long long(loopshim::JobContext&)>;
    using completion = std::function<void(const job_outcome&)>;

    explicit TagsJobRunner(QObject* parent = nullptr);
    ~TagsJobRunner() override;

    void start(work job, completion done);
    // The jobs whose outcome is still to come.
    int running() const { return static_cast<int>(jobs_.size()); }
    void drop_results();

signals:
    // After the completion of a job that left no other job running.
    void all_finished();

private:
    void finish(loopshim::BackgroundJob* job);
    // Forgets stale jobs whose threads have ended.
    void reap_stale();

    std::list<std::unique_ptr<loopshim::BackgroundJob>> jobs_;
    std::list<std::unique_ptr<loopshim::BackgroundJob>> stale_;
};

}  // namespace zelq::labelgrid
