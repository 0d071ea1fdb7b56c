#include "chunk_read_ahead.h"

#include <algorithm>

namespace zelq::bundlesave {

ChunkReadAhead::ChunkReadAhead(PGconn* caller, std::size_t count, int extra_readers, open_function open,
                               read_function read)
    : count_(count),
      window_(static_cast<std::size_t>(std::max(0, extra_readers)) + 2),
      open_(std::move(open)),
      read_(std::move(read)),
      slots_(count) {
    const int extra = static_cast<int>(
        std::min<std::size_t>(static_cast<std::size_t>(std::max(0, extra_readers)), count > 0 ? count - 1 : 0));
    threads_.emplace_back([this, caller] { serve(caller); });
    for (int reader = 0; reader < extra; ++reader)
        threads_.emplace_back([this] { serve_extra(); });
}

ChunkReadAhead::~ChunkReadAhead() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    for (auto& thread : threads_)
        thread.join();
}

void ChunkReadAhead::serve_extra() {
    std::shared_ptr<PGconn> conn;
    try {
        conn = open_();
    } catch (...) {
        // The other readers do this one's share.
    }
    if (conn)
        serve(conn.get());
}

void ChunkReadAhead::serve(PGconn* conn) {
    for (;;) {
        std::size_t index = 0;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait(lock,
                          [this] { return stopping_ || next_claim_ >= count_ || next_claim_ < released_ + window_; });
            if (stopping_ || next_claim_ >= count_)
                return;
            index = next_claim_++;
        }
        Slot done;
        try {
            done.reading = read_(conn, index);
        } catch (...) {
            done.failure = std::current_exception();
        }
        done.ready = true;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            slots_[index] = std::move(done);
        }
        changed_.notify_all();
    }
}

chunk_reading ChunkReadAhead::take(std::size_t index) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this, index] { return slots_[index].ready; });
    Slot slot = std::move(slots_[index]);
    slots_[index] = Slot();
    if (slot.failure)
        std::rethrow_exception(slot.failure);
    return std::move(slot.reading);
}

void ChunkReadAhead::release_through(std::size_t index) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        released_ = std::max(released_, index + 1);
    }
    changed_.notify_all();
}

}  // namespace zelq::bundlesave
