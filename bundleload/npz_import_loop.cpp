#include "npz_import_loop.h"

#include "elapsed.h"

#include "insert_paths.h"
#include "log_text.h"
#include "npz_reader.h"
#include "pq_handles.h"
#include "statement_runner.h"
#include "text_forms.h"
#include "worker_connections.h"
#include "zelq_error.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

namespace zelq::bundleload {

namespace {

using clock_type = zelq::SteadyClock;

constexpr std::size_t WORKERS_PER_CORE = 2;
constexpr std::size_t WORKER_CEILING = 32;

std::string base_name(const std::string& path) {
    return std::filesystem::path(path).filename().string();
}

// A file's samples decoded ahead of their insert, or why that failed.
struct loaded_file {
    std::string path;
    SampleArray data;
    double load_ms = 0.0;
    std::optional<std::string> error;
};

loaded_file load_file(const std::string& path) {
    loaded_file loaded;
    loaded.path = path;
    const auto load_start = clock_type::now();
    try {
        loaded.data = load_npz_file(path);
    } catch (const std::exception& error) {
        loaded.error = error.what();
    } catch (...) {
        loaded.error = "unknown error";
    }
    loaded.load_ms = zelq::milliseconds_since(load_start);
    return loaded;
}

using decoded_callback = std::function<void(std::size_t index, const loaded_file&)>;

// The next file decoded on a thread of its own while the current one is inserted; none past
// the end of the list. `on_decoded` hears of it on that thread as soon as it is decoded. Once
// `group` is cancelled the file is not decoded (it is handed out empty, with an error).
std::optional<std::future<loaded_file>> decode_ahead(const std::vector<std::string>& files, std::size_t index,
                                                     const zelq::CancelGroup* group,
                                                     const decoded_callback& on_decoded = {}) {
    if (index >= files.size())
        return std::nullopt;
    return std::async(std::launch::async, [&files, index, group, on_decoded] {
        loaded_file loaded;
        if (zelq::is_cancelled(group)) {
            loaded.path = files[index];
            loaded.error = zelq::CANCELLED_TEXT;
        } else {
            loaded = load_file(files[index]);
        }
        if (on_decoded)
            on_decoded(index, loaded);
        return loaded;
    });
}

// The earliest and latest time stamp of a decoded file; none for a file that stores nothing.
std::optional<std::pair<double, double>> time_range_of(const loaded_file& loaded) {
    if (loaded.error)
        return std::nullopt;
    std::optional<std::pair<double, double>> range;
    for (const double time_stamp : loaded.data.time_stamp) {
        if (std::isnan(time_stamp))
            continue;
        if (!range) {
            range.emplace(time_stamp, time_stamp);
        } else {
            range->first = std::min(range->first, time_stamp);
            range->second = std::max(range->second, time_stamp);
        }
    }
    return range;
}

// Files load in list order where they may collide: a file whose time range meets that of an
// earlier file waits until that one has finished, so with the key in place the earlier file
// keeps its samples and the later one is refused, whatever the timing of the workers. Files
// that cannot share a sample load at once.
class LoadOrder {
public:
    explicit LoadOrder(std::size_t files) : ranges_(files), known_(files, false), finished_(files, false) {}

    void decoded(std::size_t index, const loaded_file& loaded) {
        const auto range = time_range_of(loaded);
        std::lock_guard<std::mutex> hold(lock_);
        ranges_[index] = range;
        known_[index] = true;
        changed_.notify_all();
    }

    // Returns once no earlier file that may share a sample with file `index` is still running
    // or waiting. Its own range is known (it has been decoded).
    void wait_turn(std::size_t index) {
        std::unique_lock<std::mutex> hold(lock_);
        changed_.wait(hold, [&] {
            for (std::size_t earlier = 0; earlier < index; ++earlier) {
                if (!finished_[earlier] && (!known_[earlier] || may_collide(earlier, index)))
                    return false;
            }
            return true;
        });
    }

    void finished(std::size_t index) {
        std::lock_guard<std::mutex> hold(lock_);
        finished_[index] = true;
        changed_.notify_all();
    }

private:
    // Times are stored to the microsecond: ranges closer than that may meet.
    bool may_collide(std::size_t a, std::size_t b) const {
        constexpr double STORED_RESOLUTION_SECONDS = 1e-6;
        if (!ranges_[a] || !ranges_[b])
            return false;
        return ranges_[a]->first <= ranges_[b]->second + STORED_RESOLUTION_SECONDS &&
               ranges_[b]->first <= ranges_[a]->second + STORED_RESOLUTION_SECONDS;
    }

    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::optional<std::pair<double, double>>> ranges_;
    std::vector<bool> known_;
    std::vector<bool> finished_;
};

bool key_conflict(const std::exception& error) {
    const auto* coded = dynamic_cast<const zelq::Error*>(&error);
    return coded != nullptr && coded->sqlstate() == UNIQUE_VIOLATION;
}

// True when an earlier import stored the file already; a failure of the check is a no.
bool already_stored(PGconn* conn, const SampleArray& data) {
    try {
        return samples_already_stored(conn, data);
    } catch (const std::exception&) {
        return false;
    }
}

file_import_result failed(const std::string& path, const std::string& error) {
    file_import_result record;
    record.filename = base_name(path);
    record.error = error;
    return record;
}

// Inserts a decoded file on `use_conn` (null: the connection could not be opened, `no_connection`
// says why). Never throws.
file_import_result insert_file(const loaded_file& loaded, PGconn* use_conn, const std::string& no_connection,
                               int batch_size, const zelq::line_sink& line_sink) {
    if (loaded.error)
        return failed(loaded.path, *loaded.error);
    file_import_result record;
    record.filename = base_name(loaded.path);
    record.load_ms = loaded.load_ms;
    if (loaded.data.empty()) {
        record.empty = true;
        return record;
    }
    if (use_conn == nullptr)
        return failed(loaded.path, no_connection);
    const auto insert_start = clock_type::now();
    try {
        const insert_result inserted = batch_insert_tsdata_optimized(use_conn, loaded.data, batch_size, line_sink);
        record.insert_ms = zelq::milliseconds_since(insert_start);
        record.rows = static_cast<std::int64_t>(inserted.total_inserted);
        record.first = loaded.data.time_stamp.front();
        record.last = loaded.data.time_stamp.back();
        return record;
    } catch (const std::exception& error) {
        if (PQstatus(use_conn) != CONNECTION_OK) {
            file_import_result lost = failed(loaded.path, error.what());
            lost.connection_lost = true;
            return lost;
        }
        if (key_conflict(error) && already_stored(use_conn, loaded.data)) {
            record.present = true;
            record.insert_ms = zelq::milliseconds_since(insert_start);
            if (const auto range = time_range_of(loaded)) {
                record.first = range->first;
                record.last = range->second;
            }
            return record;
        }
        return failed(loaded.path, error.what());
    } catch (...) {
        return failed(loaded.path, "unknown error");
    }
}

void print_outcome(const file_import_result& record, const zelq::line_sink& line_sink) {
    if (record.empty) {
        zelq::emit_lines(line_sink, "  ⚠ 文件为空，跳过");
    } else if (record.present) {
        zelq::emit_lines(line_sink, "  ⚠ 文件已导入过（样本均已存在且数值相同），跳过");
    } else if (record.error) {
        zelq::emit_lines(line_sink, "  ✗ 导入失败: " + single_line_text(*record.error));
    } else {
        zelq::emit_lines(line_sink, "  ✓ 导入成功: " + zelq::group_thousands(static_cast<long long>(record.rows)) +
                                        " 行，耗时 " + zelq::two_decimals_form(record.insert_ms) + " ms");
    }
}

std::vector<file_import_result> run_sequential(PGconn* conn, const std::vector<std::string>& files, int batch_size,
                                               const zelq::line_sink& line_sink, zelq::CancelGroup* group) {
    std::vector<file_import_result> results;
    results.reserve(files.size());
    std::optional<std::future<loaded_file>> ahead = decode_ahead(files, 0, group);
    for (std::size_t position = 1; position <= files.size(); ++position) {
        if (zelq::is_cancelled(group))
            break;
        const std::string& path = files[position - 1];
        zelq::emit_lines(line_sink, "\n[" + std::to_string(position) + "/" + std::to_string(files.size()) +
                                        "] 正在导入: " + printable_text(base_name(path)));
        const loaded_file loaded = ahead->get();
        ahead = decode_ahead(files, position, group);
        file_import_result record = insert_file(loaded, conn, {}, batch_size, line_sink);
        if (zelq::is_cancelled(group))
            break;  // the cancel broke this file's insert: it is no failure of the file
        print_outcome(record, line_sink);
        if (record.connection_lost)
            throw ConnectionLostError(single_line_text(*record.error));
        results.push_back(std::move(record));
    }
    return results;
}

// The caller's connection, asked by the workers whether the server is still there when one of
// them cannot open its own connection; none: the workers cannot tell.
class CallerConnection {
public:
    explicit CallerConnection(PGconn* conn) : conn_(conn) {}

    bool lost() {
        std::lock_guard<std::mutex> hold(lock_);
        if (!lost_)
            lost_ = conn_ != nullptr && !connection_stands(conn_);
        return lost_;
    }

private:
    PGconn* conn_;
    std::mutex lock_;
    bool lost_ = false;
};

// One worker: its own connection for all its files (opened again after a failure leaves it
// unusable), the next file decoded while the current one is inserted.
class PoolWorker {
public:
    PoolWorker(const zelq::connection_params& params, zelq::CancelGroup* group, int batch_size,
               const zelq::line_sink& line_sink, CallerConnection& caller)
        : params_(params), group_(group), batch_size_(batch_size), line_sink_(line_sink), caller_(caller) {}

    file_import_result import(const loaded_file& loaded) {
        if (!loaded.error && !loaded.data.empty() && !conn_) {
            try {
                conn_ = open_worker_connection(params_, group_);
            } catch (const std::exception& error) {
                file_import_result record = insert_file(loaded, nullptr, error.what(), batch_size_, line_sink_);
                // A server that the caller's connection no longer reaches is lost, not refusing a file.
                record.connection_lost = caller_.lost();
                return record;
            }
        }
        file_import_result record = insert_file(loaded, conn_.get(), {}, batch_size_, line_sink_);
        if (conn_ && (PQstatus(conn_.get()) != CONNECTION_OK || PQtransactionStatus(conn_.get()) != PQTRANS_IDLE))
            conn_ = {};
        return record;
    }

private:
    const zelq::connection_params& params_;
    zelq::CancelGroup* group_;
    int batch_size_;
    const zelq::line_sink& line_sink_;
    CallerConnection& caller_;
    zelq::GroupConnection conn_;
};

// Threads take the files in list order; results land at their file's position. A worker that
// cannot connect while the caller's connection `conn` has lost its server counts as a lost
// connection. After a cancel no file is begun, and a file whose insert the cancel broke is left
// out (`imported` false).
std::vector<file_import_result> run_pool(PGconn* conn, const std::vector<std::string>& files, std::size_t workers,
                                         const zelq::connection_params& params, zelq::CancelGroup* group,
                                         int batch_size, const zelq::line_sink& line_sink,
                                         std::vector<char>& imported) {
    std::vector<file_import_result> results(files.size());
    imported.assign(files.size(), 0);
    std::atomic<std::size_t> next{0};
    LoadOrder order(files.size());
    const decoded_callback publish = [&order](std::size_t index, const loaded_file& loaded) {
        order.decoded(index, loaded);
    };
    std::atomic<bool> connection_lost{false};
    // After a lost connection or a stop no further file is handed out or decoded.
    const auto stopping = [&] { return connection_lost || zelq::is_cancelled(group); };
    CallerConnection caller(conn);
    auto drain = [&] {
        PoolWorker worker(params, group, batch_size, line_sink, caller);
        std::size_t index = next++;
        std::optional<std::future<loaded_file>> ahead = decode_ahead(files, index, group, publish);
        while (ahead) {
            const loaded_file loaded = ahead->get();
            const std::size_t following = stopping() ? files.size() : next++;
            ahead = decode_ahead(files, following, group, publish);
            order.wait_turn(index);
            // After a lost connection or a stop no further file starts: the import stops there.
            if (!stopping()) {
                results[index] = worker.import(loaded);
                imported[index] = zelq::is_cancelled(group) ? 0 : 1;
                if (results[index].connection_lost)
                    connection_lost = true;
            }
            order.finished(index);
            index = following;
        }
    };
    std::vector<std::thread> pool;
    pool.reserve(workers);
    try {
        for (std::size_t i = 0; i < workers; ++i)
            pool.emplace_back(drain);
    } catch (...) {
        next = files.size();
        for (auto& thread : pool)
            thread.join();
        throw;
    }
    for (auto& thread : pool)
        thread.join();
    if (zelq::is_cancelled(group))
        return results;  // a stop, not a loss: the caller sorts out what was imported
    for (const auto& record : results) {
        if (record.connection_lost)
            throw ConnectionLostError(single_line_text(*record.error));
    }
    return results;
}

import_detail detail_of(const file_import_result& record) {
    import_detail detail;
    detail.filename = record.filename;
    detail.rows_imported = record.rows;
    detail.load_time_ms = zelq::round_to_2(record.load_ms);
    detail.insert_time_ms = zelq::round_to_2(record.insert_ms);
    detail.total_time_ms = zelq::round_to_2(record.load_ms + record.insert_ms);
    detail.first_timestamp = zelq::iso_form(zelq::utc_from_unix_seconds(record.first.value_or(0.0)));
    detail.last_timestamp = zelq::iso_form(zelq::utc_from_unix_seconds(record.last.value_or(0.0)));
    return detail;
}

void fold(const std::vector<file_import_result>& results, import_summary& summary) {
    for (const auto& record : results) {
        if (record.present) {
            summary.present_files.push_back({record.filename,
                                             zelq::iso_form(zelq::utc_from_unix_seconds(record.first.value_or(0.0))),
                                             zelq::iso_form(zelq::utc_from_unix_seconds(record.last.value_or(0.0)))});
        } else if (record.error) {
            summary.failed_files.push_back({record.filename, *record.error});
        } else if (!record.empty) {
            summary.import_details.push_back(detail_of(record));
            ++summary.processed_files;
            summary.total_rows += record.rows;
        }
    }
}

}  // namespace

std::size_t max_import_workers() {
    const std::size_t cores = std::max<std::size_t>(1, std::thread::hardware_concurrency());
    return std::clamp<std::size_t>(cores * WORKERS_PER_CORE, 2, WORKER_CEILING);
}

std::size_t pool_size(int requested, std::size_t files, const std::optional<zelq::connection_params>& worker_params) {
    if (requested <= 1 || !worker_params || files <= 1)
        return 0;
    return std::min({static_cast<std::size_t>(requested), files, max_import_workers()});
}

void _import_npz_files(PGconn* conn, const std::vector<std::string>& sorted_npz_files, int batch_size,
                       int parallel_workers, const std::optional<zelq::connection_params>& worker_params,
                       import_summary& summary, const zelq::line_sink& line_sink, zelq::CancelGroup* cancel_group) {
    const std::size_t total_files = sorted_npz_files.size();
    const auto started = clock_type::now();
    const std::size_t workers = pool_size(parallel_workers, total_files, worker_params);
    if (workers == 0) {
        fold(run_sequential(conn, sorted_npz_files, batch_size, line_sink, cancel_group), summary);
        zelq::throw_if_cancelled(cancel_group);
        return;
    }
    const zelq::line_sink serialized = zelq::make_serialized_sink(line_sink);
    zelq::emit_lines(serialized, "  并行导入：" + std::to_string(total_files) + " 个文件 / " + std::to_string(workers) +
                                     " 个连接（每个文件各占一个 chunk，无争用）");
    std::vector<char> imported;
    std::vector<file_import_result> results =
        run_pool(conn, sorted_npz_files, workers, *worker_params, cancel_group, batch_size, serialized, imported);
    if (zelq::is_cancelled(cancel_group)) {
        std::vector<file_import_result> done;
        for (std::size_t i = 0; i < results.size(); ++i) {
            if (imported[i])
                done.push_back(std::move(results[i]));
        }
        fold(done, summary);
        throw zelq::CancelledError();
    }
    const double elapsed = std::chrono::duration<double>(clock_type::now() - started).count();
    const auto done = std::count_if(results.begin(), results.end(),
                                    [](const file_import_result& r) { return !r.error && !r.empty && !r.present; });
    zelq::emit_lines(serialized, "  并行导入完成：" + std::to_string(done) + "/" + std::to_string(total_files) +
                                     " 个文件成功，耗时 " + zelq::fixed_decimals_form(elapsed, 1) + "s");
    summary.parallel_workers = static_cast<std::int64_t>(workers);
    summary.parallel_seconds = zelq::round_to_2(elapsed);
    fold(results, summary);
}

}  // namespace zelq::bundleload
