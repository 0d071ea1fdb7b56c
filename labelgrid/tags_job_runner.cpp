#include "tags_job_runner.h"

#include <QThread>

#include <algorithm>
#include <exception>
#include <memory>

namespace zelq::labelgrid {

TagsJobRunner::TagsJobRunner(QObject* parent) : QObject(parent) {}

TagsJobRunner::~TagsJobRunner() {
    for (QThread* thread : threads_) {
        thread->wait();
        delete thread;
    }
}

void TagsJobRunner::start(work job, completion done) {
    auto outcome = std::make_shared<job_outcome>();
    QThread* thread = QThread::create([job = std::move(job), outcome] {
        try {
            outcome->affected_rows = job();
            outcome->ok = true;
        } catch (const std::exception& failure) {
            outcome->error = failure.what();
        } catch (...) {
            outcome->error = "unknown failure";
        }
    });
    threads_.push_back(thread);
    // Queued to this object's thread; dropped with this object.
    connect(thread, &QThread::finished, this, [this, thread, outcome, done = std::move(done)] {
        thread->wait();
        threads_.erase(std::remove(threads_.begin(), threads_.end(), thread), threads_.end());
        thread->deleteLater();
        done(*outcome);
        if (threads_.empty()) {
            emit all_finished();
        }
    });
    thread->start();
}

}  // namespace zelq::labelgrid
