/*
 * Tests ChunkReadAhead with fake connections and reader functions that never reach a server:
 * chunks must come in list order, the readers must run at once on one connection each, a failure
 * of opening, reading or finishing must surface at its own chunk, and memory must stay bounded.
 * ReadLog is shared by the reader callbacks and the consume helper; a chunk counts as in memory
 * from the start of its read until consume releases it, so its peaks show how far the readers run
 * ahead of the consumer.
 */
#include "chunk_read_ahead.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace zelq::bundlesave::test {
namespace {

using zelq::bundlesave::chunk_reading;
using zelq::bundlesave::ChunkReadAhead;

// What the fake readers did: chunks in memory from the start of their reading until the
// consumer releases them, reads running at once, and the connections used.
struct ReadLog {
    // Guards every counter and the set below, since the readers call start and finish from several
    // threads.
    std::mutex mutex;
    // Notified on each start; meet and the finishing step of the last test wait on it.
    std::condition_variable changed;
    int in_memory = 0;
    int peak_in_memory = 0;
    int reading = 0;
    int peak_reading = 0;
    // Each distinct connection a read was given, to count how many readers really worked.
    std::set<PGconn*> connections;

    // Called as a read begins: the chunk enters memory and a read is running.
    void start(PGconn* conn) {
        std::lock_guard<std::mutex> lock(mutex);
        peak_in_memory = std::max(peak_in_memory, ++in_memory);
        peak_reading = std::max(peak_reading, ++reading);
        connections.insert(conn);
        changed.notify_all();
    }
    // Ends only the read; the chunk stays counted in memory until the consumer calls release.
    void finish() {
        std::lock_guard<std::mutex> lock(mutex);
        --reading;
    }
    // Waits (5 s at most) until `count` reads run at the same time.
    void meet(int count) {
        std::unique_lock<std::mutex> lock(mutex);
        // The predicate form returns after the timeout even when `count` is never reached, so a
        // test without concurrency ends with a low peak instead of hanging.
        changed.wait_for(lock, std::chrono::seconds(5), [&] { return reading >= count; });
    }
    void release() {
        std::lock_guard<std::mutex> lock(mutex);
        --in_memory;
    }
};

// Distinct fake connections that nothing dereferences.
PGconn* fake_connection(int number) {
    // Static storage gives stable, distinct addresses; `number` must stay below 64 to remain
    // inside it.
    static char storage[64];
    return reinterpret_cast<PGconn*>(&storage[number]);
}

// Fake extra connections numbered from 1, or none when `fail` is set.
ChunkReadAhead::open_function fake_opener(std::mutex& mutex, int& opened, bool fail = false) {
    // Captures the mutex and counter by reference, so both must outlive the ChunkReadAhead; the
    // lock covers openers running on several threads.
    return [&mutex, &opened, fail]() -> std::shared_ptr<PGconn> {
        if (fail)
            return nullptr;
        std::lock_guard<std::mutex> lock(mutex);
        // The deleter does nothing, since the pointer is into static storage and not allocated.
        return std::shared_ptr<PGconn>(fake_connection(++opened), [](PGconn*) {});
    };
}

// Every fifth chunk is empty (no samples), like a chunk without data.
chunk_reading reading_of(std::size_t index) {
    chunk_reading reading;
    reading.lines.push_back("chunk " + std::to_string(index));
    // Indices 4, 9, 14 ... get no samples, so consume takes its empty-chunk branch regularly.
    if (index % 5 != 4) {
        zelq::streamrail::SampleArray samples;
        samples.push_back(static_cast<double>(index), static_cast<std::int32_t>(index), 0.0);
        reading.samples = std::move(samples);
    }
    return reading;
}

// Consumes the chunks as the export does: takes the next one, then releases the one written
// before it; an empty chunk is released at once.
std::vector<std::string> consume(ChunkReadAhead& ahead, std::size_t count, ReadLog& log) {
    std::vector<std::string> lines;
    std::optional<std::size_t> writing;
    for (std::size_t index = 0; index < count; ++index) {
        chunk_reading reading = ahead.take(index);
        lines.insert(lines.end(), reading.lines.begin(), reading.lines.end());
        // The previous chunk is released only after the next one is taken, as if it were still
        // being written while the next arrives; the consumer thus holds at most the one it writes
        // plus the one just taken.
        if (writing) {
            log.release();
            ahead.release_through(*writing);
            writing.reset();
        }
        if (reading.samples) {
            writing = index;
        } else {
            // A chunk without samples has nothing to write, so it leaves memory at once.
            log.release();
            ahead.release_through(index);
        }
    }
    // The last chunk with samples is only counted out of the log, so in_memory can return to zero.
    if (writing)
        log.release();
    return lines;
}

std::vector<std::string> expected_lines(std::size_t count) {
    std::vector<std::string> lines;
    for (std::size_t index = 0; index < count; ++index)
        lines.push_back("chunk " + std::to_string(index));
    return lines;
}

TEST(ChunkReadAheadTest, ChunksComeInListOrderAndMemoryStaysWithinOnePerReaderPlusOne) {
    // 0 extra readers leaves all reading to the caller's connection; 7 gives eight readers for 40
    // chunks.
    for (const int extra : {0, 1, 3, 7}) {
        SCOPED_TRACE("extra readers " + std::to_string(extra));
        const std::size_t count = 40;
        ReadLog log;
        std::mutex open_mutex;
        int opened = 0;
        {
            ChunkReadAhead ahead(fake_connection(0), count, extra, fake_opener(open_mutex, opened),
                                 [&](PGconn* conn, std::size_t index) {
                                     log.start(conn);
                                     // Later chunks are often done before earlier ones.
                                     if (index % 3 == 0)
                                         std::this_thread::sleep_for(std::chrono::milliseconds(3));
                                     log.finish();
                                     return reading_of(index);
                                 });
            EXPECT_EQ(consume(ahead, count, log), expected_lines(count));
        }
        // Each extra reader opens exactly one connection.
        EXPECT_EQ(opened, extra);
        // One chunk per reader plus the one the consumer writes: with 3 extra readers, 4 readers +
        // 1 = 5 at most.
        EXPECT_LE(log.peak_in_memory, extra + 2);
        EXPECT_EQ(log.in_memory, 0);
        EXPECT_LE(static_cast<int>(log.connections.size()), extra + 1);
    }
}

TEST(ChunkReadAheadTest, TheReadersWorkAtTheSameTimeOnTheirOwnConnections) {
    const std::size_t count = 12;
    ReadLog log;
    std::mutex open_mutex;
    int opened = 0;
    // Three extra readers plus the caller's connection make four readers.
    ChunkReadAhead ahead(fake_connection(0), count, 3, fake_opener(open_mutex, opened),
                         [&](PGconn* conn, std::size_t index) {
                             log.start(conn);
                             if (index < 4)
                                 log.meet(4);  // the first four meet: four readers at once
                             log.finish();
                             return reading_of(index);
                         });
    EXPECT_EQ(consume(ahead, count, log), expected_lines(count));
    // A peak of exactly 4 shows the first four reads overlapped and no reader ran two reads at
    // once.
    EXPECT_EQ(log.peak_reading, 4);
    // The caller's connection and the three opened ones.
    EXPECT_EQ(log.connections.size(), 4u);
}

TEST(ChunkReadAheadTest, ConnectionsThatCannotBeOpenedLeaveTheWorkToTheCallersOne) {
    const std::size_t count = 9;
    ReadLog log;
    std::mutex open_mutex;
    int opened = 0;
    // Every open fails, so the three extra readers never get a connection.
    ChunkReadAhead ahead(fake_connection(0), count, 3, fake_opener(open_mutex, opened, true),
                         [&](PGconn* conn, std::size_t index) {
                             log.start(conn);
                             log.finish();
                             return reading_of(index);
                         });
    EXPECT_EQ(consume(ahead, count, log), expected_lines(count));
    // All chunks were still read, each on the caller's connection.
    EXPECT_EQ(log.connections, (std::set<PGconn*>{fake_connection(0)}));
}

TEST(ChunkReadAheadTest, AFailureOfTheReaderReachesTheConsumerAtItsChunk) {
    std::mutex open_mutex;
    int opened = 0;
    // Two extra readers; chunk 2's read throws.
    ChunkReadAhead ahead(fake_connection(0), 5, 2, fake_opener(open_mutex, opened),
                         [](PGconn*, std::size_t index) -> chunk_reading {
                             if (index == 2)
                                 throw std::runtime_error("reader broke");
                             return reading_of(index);
                         });
    EXPECT_EQ(ahead.take(0).lines, std::vector<std::string>{"chunk 0"});
    ahead.release_through(0);
    EXPECT_EQ(ahead.take(1).lines, std::vector<std::string>{"chunk 1"});
    ahead.release_through(1);
    // Chunks before the failing one arrive normally; the error appears only when chunk 2 is taken.
    EXPECT_THROW(ahead.take(2), std::runtime_error);
    // Destroyed with chunks not taken: the readers end.
}

// With a finishing step, a reader's next read runs while its previous chunk is finished on
// another thread; order, memory (two chunks per reader plus one) and failures hold as before.
TEST(ChunkReadAheadTest, AReaderReadsItsNextChunkWhileTheLastIsFinished) {
    for (const int extra : {0, 3}) {
        SCOPED_TRACE("extra readers " + std::to_string(extra));
        const std::size_t count = 30;
        ReadLog log;
        std::mutex open_mutex;
        int opened = 0;
        std::mutex threads_mutex;
        std::set<std::thread::id> reading_threads;
        std::set<std::thread::id> finishing_threads;
        int overlapped = 0;
        {
            // The added function runs on each chunk after its read, before take hands the chunk
            // over.
            ChunkReadAhead ahead(
                fake_connection(0), count, extra, fake_opener(open_mutex, opened),
                [&](PGconn* conn, std::size_t index) {
                    log.start(conn);
                    {
                        std::lock_guard<std::mutex> lock(threads_mutex);
                        reading_threads.insert(std::this_thread::get_id());
                    }
                    log.finish();
                    return reading_of(index);
                },
                [&](chunk_reading& reading) {
                    {
                        std::lock_guard<std::mutex> lock(threads_mutex);
                        finishing_threads.insert(std::this_thread::get_id());
                    }
                    // Finishing is slow: the reader has started its next chunk meanwhile.
                    std::unique_lock<std::mutex> lock(log.mutex);
                    const int before = log.peak_in_memory;
                    log.changed.wait_for(lock, std::chrono::milliseconds(200),
                                         [&] { return log.peak_in_memory > before || log.in_memory > 1; });
                    // Counts finishing calls during which another chunk was in memory, proof that
                    // reading went on meanwhile.
                    overlapped += log.in_memory > 1 ? 1 : 0;
                    // The marker line shows each chunk passed through the finishing step before
                    // take returned it.
                    reading.lines.push_back("finished");
                });
            std::vector<std::string> expected;
            for (std::size_t index = 0; index < count; ++index) {
                expected.push_back("chunk " + std::to_string(index));
                expected.push_back("finished");
            }
            EXPECT_EQ(consume(ahead, count, log), expected);
        }
        // Two chunks per reader plus one: with 3 extra readers, 2 * 4 + 1 = 9 at most.
        EXPECT_LE(log.peak_in_memory, 2 * (extra + 1) + 1);
        EXPECT_EQ(log.in_memory, 0);
        EXPECT_GT(overlapped, 0);
        // No thread that read a chunk also finished one, so finishing ran on separate threads.
        for (const auto& id : finishing_threads)
            EXPECT_EQ(reading_threads.count(id), 0u);
    }
}

TEST(ChunkReadAheadTest, AFailureOfTheFinishingReachesTheConsumerAtItsChunk) {
    std::mutex open_mutex;
    int opened = 0;
    // One extra reader; the finishing step throws on chunk 1 only.
    ChunkReadAhead ahead(
        fake_connection(0), 5, 1, fake_opener(open_mutex, opened),
        [](PGconn*, std::size_t index) { return reading_of(index); },
        [](chunk_reading& reading) {
            if (reading.lines.front() == "chunk 1")
                throw std::runtime_error("packing broke");
        });
    EXPECT_EQ(ahead.take(0).lines, std::vector<std::string>{"chunk 0"});
    ahead.release_through(0);
    // Chunk 0 passes; the finishing failure is raised by take of chunk 1.
    EXPECT_THROW(ahead.take(1), std::runtime_error);
}

}  // namespace
}  // namespace zelq::bundlesave::test
