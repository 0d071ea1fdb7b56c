/*
 * Test helpers for the import tests: they build NPZ bytes and files from generated samples, count
 * tsdata's three indexes, form worker login parameters, hold chunks locked from a side session and
 * capture reported lines across threads. CompressionBlocker keeps a transaction open on its own
 * connection from hold until release or destruction, so any other session touching the held chunks
 * waits on it. LineRecorder hands out a sink closure that appends under its mutex and wakes
 * wait_for; the closure keeps only the recorder's address, so the recorder must outlive every user
 * of the sink.
 */
#include "import_test_support.h"

#include "npz_image.h"
#include "package_builder.h"
#include "test_server.h"
#include "timescale_kind.h"

#include <algorithm>
#include <exception>
#include <string>
#include <utility>
#include <vector>

namespace zelq::bundleload::import_test {

std::string npz_bytes(const zelq::streamrail::SampleArray& samples) {
    return zelq::streamrail::NpzImage(samples).to_bytes();
}

void write_npz(const std::string& path, const zelq::streamrail::SampleArray& samples) {
    zelq::bundleload::test::write_file(path, npz_bytes(samples));
}

// Sample i gets time start + i * step, tag 1 + i % tags and value i * 0.1 + 0.123456789; with tags
// = 3, samples 0 to 4 carry tags 1, 2, 3, 1, 2.
zelq::streamrail::SampleArray make_samples(double start, std::size_t count, double step, int tags) {
    zelq::streamrail::SampleArray samples;
    samples.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        samples.push_back(start + static_cast<double>(i) * step, static_cast<std::int32_t>(1 + i % tags),
                          static_cast<double>(i) * 0.1 + 0.123456789);
    }
    return samples;
}

// The count comes back as the server's text, so callers compare it with strings such as "3" or
// "0".
std::string tsdata_index_count(PGconn* conn) {
    return zelq::testing::query_value(conn,
                                      "SELECT count(*) FROM pg_indexes WHERE tablename = 'tsdata' AND indexname IN "
                                      "('tsdata_pkey', 'idx_tsdata_latest', 'tsdata_time_stamp_idx')");
}

zelq::connection_params worker_params(const std::string& database, const std::string& password) {
    // Only the password is replaced; every other field keeps what login_for gives for the
    // database.
    zelq::connection_params params = zelq::testing::login_for(database);
    params.password = password;
    return params;
}

zelq::connection_params worker_params(const std::string& database) {
    return zelq::testing::login_for(database);
}

namespace {

// $1 is the offset and $2 the limit over chunks ordered by range_start, so offset 0 is the oldest
// chunk; hold(30, 1) selects only the 31st.
const char* const CHUNKS_AT_SQL =
    "SELECT chunk_schema, chunk_name FROM timescaledb_information.chunks WHERE hypertable_name = 'tsdata' "
    "ORDER BY range_start OFFSET $1 LIMIT $2";

}  // namespace

CompressionBlocker::CompressionBlocker(zelq::PgConnPtr locker) : locker_(std::move(locker)) {}

CompressionBlocker::~CompressionBlocker() {
    release();
}

void CompressionBlocker::hold(int first, int count) {
    const std::vector<std::string> window = {std::to_string(first), std::to_string(count)};
    zelq::testing::exec(locker_.get(), "BEGIN");
    // Marked as held right after BEGIN, so that if a lock statement below throws, release (or the
    // destructor) still rolls the open transaction back.
    holding_ = true;
    if (zelq::testing::real_timescaledb()) {
        const zelq::PgResultPtr chunks = zelq::testing::exec_params(locker_.get(), CHUNKS_AT_SQL, window);
        for (int row = 0; row < PQntuples(chunks.get()); ++row) {
            const zelq::PgResultPtr lock = zelq::testing::exec_params(
                locker_.get(), "SELECT format('LOCK TABLE %I.%I IN ACCESS EXCLUSIVE MODE', $1::text, $2::text)",
                {PQgetvalue(chunks.get(), row, 0), PQgetvalue(chunks.get(), row, 1)});
            // Each ACCESS EXCLUSIVE lock lasts until the transaction ends, so it blocks any
            // session touching that chunk until release.
            zelq::testing::exec(locker_.get(), PQgetvalue(lock.get(), 0, 0));
        }
    } else {
        zelq::testing::exec_params(
            locker_.get(),
            std::string("SELECT 1 FROM _timescaledb_standin.chunk WHERE (schema_name, table_name) "
                        "IN (") +
                CHUNKS_AT_SQL + ") FOR UPDATE",
            window);
    }
}

void CompressionBlocker::release() {
    if (!holding_)
        return;
    // Cleared before the rollback, so a second call, including the destructor's, does nothing even
    // when the rollback throws.
    holding_ = false;
    try {
        // A failure here is swallowed so that release, and therefore the destructor, never throws.
        zelq::testing::exec(locker_.get(), "ROLLBACK");
    } catch (const std::exception&) {
        // A locker whose session was ended holds nothing any more.
    }
}

int CompressionBlocker::pid() const {
    return PQbackendPID(locker_.get());
}

int sessions_waiting_for_lock(PGconn* admin, const std::string& database, int except) {
    const zelq::PgResultPtr waiting =
        zelq::testing::exec_params(admin,
                                   "SELECT count(*) FROM pg_stat_activity WHERE datname = $1 AND "
                                   "wait_event_type = 'Lock' AND backend_type = 'client backend' AND pid <> $2::int",
                                   {database, std::to_string(except)});
    // count(*) always yields exactly one row, so row 0 is present and std::stoi turns its text
    // into the number.
    return std::stoi(PQgetvalue(waiting.get(), 0, 0));
}

zelq::line_sink LineRecorder::sink() {
    // The closure captures only this; appending happens under lock_ so several threads can report
    // at once.
    return [this](const std::string& line) {
        {
            std::lock_guard<std::mutex> guard(lock_);
            lines_.push_back(line);
        }
        // Waiters are woken after the mutex is released, so they do not wake only to block on it
        // again.
        arrived_.notify_all();
    };
}

std::vector<std::string> LineRecorder::lines() const {
    std::lock_guard<std::mutex> guard(lock_);
    // A copy is returned so that text and contains work on a snapshot while other threads keep
    // appending.
    return lines_;
}

std::string LineRecorder::text() const {
    std::string out;
    for (const auto& line : lines()) {
        if (!out.empty())
            out += '\n';
        out += line;
    }
    return out;
}

bool LineRecorder::contains(const std::string& line) const {
    for (const auto& candidate : lines()) {
        if (candidate == line)
            return true;
    }
    return false;
}

bool LineRecorder::wait_for(const std::string& line, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> guard(lock_);
    // The predicate is checked under the lock before waiting, so a line that arrived before the
    // call counts too; on timeout the predicate's last result is returned.
    return arrived_.wait_for(guard, timeout,
                             [&] { return std::find(lines_.begin(), lines_.end(), line) != lines_.end(); });
}

bool LineRecorder::contains_fragment(const std::string& fragment) const {
    // The search runs over the joined text, so a fragment may span the "\n" between two lines.
    return text().find(fragment) != std::string::npos;
}

}  // namespace zelq::bundleload::import_test
