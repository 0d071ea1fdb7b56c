/*
 * Reader threads claim chunk indices one at a time under a single mutex and read them. Each result
 * goes either straight into the chunk's slot or to that reader's finishing thread, which runs
 * finish_ and then stores it. take() waits on a slot and empties it, and release_through() moves
 * the window that limits how far claims run ahead. The destructor sets stopping_, wakes every
 * waiter and joins the readers; each reader closes and joins its own finisher first.
 */
#include "chunk_read_ahead.h"

#include <algorithm>

namespace zelq::bundlesave {

ChunkReadAhead::ChunkReadAhead(PGconn* caller, std::size_t count, int extra_readers, open_function open,
                               read_function read, finish_function finish)
    : count_(count),
      window_((static_cast<std::size_t>(std::max(0, extra_readers)) + 1) * (finish ? 2 : 1) + 1),
      open_(std::move(open)),
      read_(std::move(read)),
      finish_(std::move(finish)),
      slots_(count) {
    // Extra readers are capped at count-1, so 3 requested for a single chunk start none; with
    // count 0 the caller's reader still starts but ends at once.
    const int extra = static_cast<int>(
        std::min<std::size_t>(static_cast<std::size_t>(std::max(0, extra_readers)), count > 0 ? count - 1 : 0));
    if (finish_) {
        for (int reader = 0; reader <= extra; ++reader)
            handoffs_.push_back(std::make_unique<Handoff>());
    }
    // Without a finish step every reader gets a null handoff and stores its results itself.
    const auto handoff_of = [this](int reader) { return finish_ ? handoffs_[reader].get() : nullptr; };
    threads_.emplace_back([this, caller, handoff = handoff_of(0)] { serve(caller, handoff); });
    for (int reader = 1; reader <= extra; ++reader)
        threads_.emplace_back([this, handoff = handoff_of(reader)] { serve_extra(handoff); });
}

ChunkReadAhead::~ChunkReadAhead() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    room_.notify_all();
    ready_.notify_all();
    for (const auto& handoff : handoffs_)
        handoff->changed.notify_all();
    for (auto& thread : threads_)
        thread.join();
}

void ChunkReadAhead::serve_extra(Handoff* handoff) {
    std::shared_ptr<PGconn> conn;
    try {
        // A throwing open_ is treated like a null connection, so this thread ends without reading
        // and the shared_ptr lets the connection go when serve returns.
        conn = open_();
    } catch (...) {
        // The other readers do this one's share.
    }
    if (conn)
        serve(conn.get(), handoff);
}

void ChunkReadAhead::store(std::size_t index, Slot done) {
    done.ready = true;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        slots_[index] = std::move(done);
    }
    ready_.notify_all();
}

void ChunkReadAhead::serve(PGconn* conn, Handoff* handoff) {
    std::thread finisher;
    if (handoff != nullptr)
        finisher = std::thread([this, handoff] { finish_handed(*handoff); });
    for (;;) {
        std::size_t index = 0;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            // A claim waits while it is window_ ahead of released_; with a window of 4 and
            // released_ 2, indices up to 5 may be claimed.
            room_.wait(lock,
                       [this] { return stopping_ || next_claim_ >= count_ || next_claim_ < released_ + window_; });
            if (stopping_ || next_claim_ >= count_)
                break;
            index = next_claim_++;
        }
        Slot done;
        try {
            done.reading = read_(conn, index);
        } catch (...) {
            done.failure = std::current_exception();
        }
        // Failed reads skip the finish step and go straight to their slot, so take() rethrows
        // them.
        if (!finisher.joinable() || done.failure) {
            store(index, std::move(done));
            continue;
        }
        std::unique_lock<std::mutex> lock(mutex_);
        // busy stays set until the finisher has stored its chunk, so a reader holds at most one
        // chunk waiting beside the one being finished.
        handoff->changed.wait(lock, [this, handoff] { return stopping_ || !handoff->busy; });
        if (stopping_)
            break;
        handoff->busy = true;
        handoff->index = index;
        handoff->reading = std::move(done.reading);
        lock.unlock();
        handoff->changed.notify_all();
    }
    if (finisher.joinable()) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // The finisher returns on closing only when nothing is busy, so a chunk handed over
            // last is still finished before the join.
            handoff->closing = true;
        }
        handoff->changed.notify_all();
        finisher.join();
    }
}

void ChunkReadAhead::finish_handed(Handoff& handoff) {
    for (;;) {
        Slot done;
        std::size_t index = 0;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            handoff.changed.wait(lock, [this, &handoff] { return stopping_ || handoff.busy || handoff.closing; });
            if (stopping_ || !handoff.busy)
                return;
            index = handoff.index;
            done.reading = std::move(handoff.reading);
        }
        try {
            finish_(done.reading);
        } catch (...) {
            done.failure = std::current_exception();
        }
        done.ready = true;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            slots_[index] = std::move(done);
            handoff.busy = false;
        }
        ready_.notify_all();
        handoff.changed.notify_all();
    }
}

chunk_reading ChunkReadAhead::take(std::size_t index) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Its slot is reset after the move so the chunk's memory is freed once handed out.
    ready_.wait(lock, [this, index] { return slots_[index].ready; });
    Slot slot = std::move(slots_[index]);
    slots_[index] = Slot();
    if (slot.failure)
        std::rethrow_exception(slot.failure);
    return std::move(slot.reading);
}

void ChunkReadAhead::release_through(std::size_t index) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // max keeps an earlier index from moving the window backwards.
        released_ = std::max(released_, index + 1);
    }
    room_.notify_all();
}

}  // namespace zelq::bundlesave
