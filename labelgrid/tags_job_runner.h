#pragma once

#include <QObject>

#include <functional>
#include <string>
#include <vector>

class QThread;

namespace zelq::labelgrid {

// How one background database job ended.
struct job_outcome {
    bool ok = false;
    long long affected_rows = 0;
    std::string error;  // the failure's message when not ok
};

// Runs database jobs of the tags editor, each on a thread of its own, and hands each outcome to
// its completion on the thread that owns the runner (the GUI thread). The work must not touch
// widgets. Destroying the runner waits for the running jobs and drops their completions.
class TagsJobRunner : public QObject {
    Q_OBJECT

public:
    using work = std::function<long long()>;
    using completion = std::function<void(const job_outcome&)>;

    explicit TagsJobRunner(QObject* parent = nullptr);
    ~TagsJobRunner() override;

    void start(work job, completion done);
    int running() const { return static_cast<int>(threads_.size()); }

signals:
    // After the completion of a job that left no other job running.
    void all_finished();

private:
    std::vector<QThread*> threads_;
};

}  // namespace zelq::labelgrid
