#pragma once

#include "sample_array.h"
#include "zip_writer.h"

#include <libpq-fe.h>

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zelq::bundlesave {

// A chunk's package member made ready apart from the package, with the figures of its samples.
struct packed_chunk {
    std::int64_t rows = 0;
    zelq::streamrail::ZipWriter::DeflatedMember member;
    std::string first_timestamp;
    std::string last_timestamp;
    std::int64_t unique_tag_count = 0;
};

// What reading one chunk produced: its log lines, held back until the chunk's turn, and its
// samples (or its member already made of them) unless it was empty or failed.
struct chunk_reading {
    std::vector<std::string> lines;
    bool failed = false;  // the chunk could not be read; its lines say why
    std::optional<zelq::streamrail::SampleArray> samples;
    std::optional<packed_chunk> packed;
    std::optional<std::string> packing_error;  // read, but its member could not be made
    double work_milliseconds = 0.0;
};

// Reads the chunks 0 .. count-1 of a list ahead of their writing, on the caller's connection and
// on up to `extra_readers` more connections, and hands them out strictly in list order.
// Chunks read, waiting or not yet released by the caller number at most readers + 1 (readers =
// 1 + extra connections actually opened), so memory stays bounded by one chunk per reader plus
// the one being written. The caller's connection is used by a reader thread until the object
// is destroyed; the extra connections are opened by the readers and closed when they end.
//
// With a `finish` step (packing a chunk's member), each reader hands what it read to a thread
// of its own that finishes it while the reader reads its next chunk: then chunks in memory
// number at most 2 × readers + 1.
class ChunkReadAhead {
public:
    using read_function = std::function<chunk_reading(PGconn* conn, std::size_t index)>;
    using open_function = std::function<std::shared_ptr<PGconn>()>;
    using finish_function = std::function<void(chunk_reading& reading)>;

    // `read` must not throw for a chunk that cannot be read (it reports that in the record);
    // whatever it or `finish` throws is rethrown by take(). `open` returns null when no
    // connection can be opened; that reader then leaves the work to the others.
    ChunkReadAhead(PGconn* caller, std::size_t count, int extra_readers, open_function open, read_function read,
                   finish_function finish = {});
    ~ChunkReadAhead();
    ChunkReadAhead(const ChunkReadAhead&) = delete;
    ChunkReadAhead& operator=(const ChunkReadAhead&) = delete;

    // The reading of chunk `index`, waiting for it; called once per chunk, in order.
    chunk_reading take(std::size_t index);
    // The chunks up to `index` are out of memory (written or dropped): readers may go further.
    void release_through(std::size_t index);

private:
    struct Slot {
        bool ready = false;
        chunk_reading reading;
        std::exception_ptr failure;
    };

    // A reader's hand-over to its finishing thread: one chunk at a time.
    struct Handoff {
        std::condition_variable changed;  // busy or closing changed, for these two threads alone
        bool busy = false;
        bool closing = false;
        std::size_t index = 0;
        chunk_reading reading;
    };

    void serve(PGconn* conn, Handoff* handoff);
    void serve_extra(Handoff* handoff);
    void finish_handed(Handoff& handoff);
    void store(std::size_t index, Slot done);

    const std::size_t count_;
    const std::size_t window_;
    open_function open_;
    read_function read_;
    finish_function finish_;

    // One lock; each waiter waits on a condition of its own, so that a chunk's hand-overs wake
    // the thread they concern, not every reader and finisher.
    std::mutex mutex_;
    std::condition_variable room_;   // readers: the window moved
    std::condition_variable ready_;  // the consumer: a chunk is ready
    std::vector<std::unique_ptr<Handoff>> handoffs_;
    std::vector<Slot> slots_;
    std::size_t next_claim_ = 0;
    std::size_t released_ = 0;  // chunks before this one are out of memory
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace zelq::bundlesave
