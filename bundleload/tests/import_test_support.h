#pragma once

#include "connection_params.h"
#include "line_sink.h"
#include "pq_handles.h"
#include "sample_array.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

// Helpers of the time-series and package import tests (ZIP and package building is in
// package_builder.h).
namespace zelq::bundleload::import_test {

// The bytes of an NPZ file of `samples` as the exporter writes it.
std::string npz_bytes(const zelq::streamrail::SampleArray& samples);

// Writes `samples` as an NPZ file.
void write_npz(const std::string& path, const zelq::streamrail::SampleArray& samples);

// `count` samples from `start` (Unix seconds) at `step` seconds, tags cycling through 1 to
// `tags`, values i * 0.1 + 0.123456789.
zelq::streamrail::SampleArray make_samples(double start, std::size_t count, double step, int tags = 3);

// How many of tsdata_pkey, idx_tsdata_latest and tsdata_time_stamp_idx exist, as text.
std::string tsdata_index_count(PGconn* conn);

// A libpq connection string for `database` on the test cluster with `password`.
zelq::connection_params worker_params(const std::string& database, const std::string& password);
// The same with the cluster's own password.
zelq::connection_params worker_params(const std::string& database);

// Holds chunks of tsdata against their compression while it holds them: on the real extension
// their tables, on the stand-in its catalog rows, locked in a transaction of `locker`.
class CompressionBlocker {
public:
    explicit CompressionBlocker(zelq::PgConnPtr locker);
    ~CompressionBlocker();
    CompressionBlocker(const CompressionBlocker&) = delete;
    CompressionBlocker& operator=(const CompressionBlocker&) = delete;

    // Holds the `count` chunks from position `first` (0: the oldest).
    void hold(int first, int count);
    // Lets them go (nothing when none is held); never throws.
    void release();
    // The server process of `locker`.
    int pid() const;

private:
    zelq::PgConnPtr locker_;
    bool holding_ = false;
};

// The server processes of `database` waiting for a lock, other than `except`.
int sessions_waiting_for_lock(PGconn* admin, const std::string& database, int except);

// Keeps every line it receives, from any thread.
class LineRecorder {
public:
    zelq::line_sink sink();
    std::vector<std::string> lines() const;
    std::string text() const;  // the lines joined with "\n"
    bool contains(const std::string& line) const;
    bool contains_fragment(const std::string& fragment) const;
    // Waits until `line` has come, at most `timeout`; false when it has not.
    bool wait_for(const std::string& line, std::chrono::milliseconds timeout = std::chrono::seconds(60)) const;

private:
    mutable std::mutex lock_;
    mutable std::condition_variable arrived_;
    std::vector<std::string> lines_;
};

}  // namespace zelq::bundleload::import_test
