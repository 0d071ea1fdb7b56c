#include "npz_import_loop.h"

#include "elapsed.h"

#include "insert_paths.h"
#include "log_text.h"
#include "npz_reader.h"
#include "pq_handles.h"
#include "text_forms.h"
#include "worker_connections.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <filesystem>
#include <future>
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

// The next file decoded on a thread of its own while the current one is inserted; none past
// the end of the list.
std::optional<std::future<loaded_file>> decode_ahead(const std::vector<std::string>& files, std::size_t index) {
    if (index >= files.size())
        return std::nullopt;
    return std::async(std::launch::async, load_file, files[index]);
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
    try {
        const auto insert_start = clock_type::now();
        const insert_result inserted = batch_insert_tsdata_optimized(use_conn, loaded.data, batch_size, line_sink);
        record.insert_ms = zelq::milliseconds_since(insert_start);
        record.rows = static_cast<std::int64_t>(inserted.total_inserted);
        record.first = loaded.data.time_stamp.front();
        record.last = loaded.data.time_stamp.back();
        return record;
    } catch (const std::exception& error) {
        return failed(loaded.path, error.what());
    } catch (...) {
        return failed(loaded.path, "unknown error");
    }
}

void print_outcome(const file_import_result& record, const zelq::line_sink& line_sink) {
    if (record.empty) {
        zelq::emit_lines(line_sink, "  ⚠ 文件为空，跳过");
    } else if (record.error) {
        zelq::emit_lines(line_sink, "  ✗ 导入失败: " + printable_text(*record.error));
    } else {
        zelq::emit_lines(line_sink, "  ✓ 导入成功: " + zelq::group_thousands(static_cast<long long>(record.rows)) +
                                        " 行，耗时 " + zelq::two_decimals_form(record.insert_ms) + " ms");
    }
}

std::vector<file_import_result> run_sequential(PGconn* conn, const std::vector<std::string>& files, int batch_size,
                                               const zelq::line_sink& line_sink) {
    std::vector<file_import_result> results;
    results.reserve(files.size());
    std::optional<std::future<loaded_file>> ahead = decode_ahead(files, 0);
    for (std::size_t position = 1; position <= files.size(); ++position) {
        const std::string& path = files[position - 1];
        zelq::emit_lines(line_sink, "\n[" + std::to_string(position) + "/" + std::to_string(files.size()) +
                                        "] 正在导入: " + printable_text(base_name(path)));
        const loaded_file loaded = ahead->get();
        ahead = decode_ahead(files, position);
        file_import_result record = insert_file(loaded, conn, {}, batch_size, line_sink);
        print_outcome(record, line_sink);
        results.push_back(std::move(record));
    }
    return results;
}

// One worker: its own connection for all its files (opened again after a failure leaves it
// unusable), the next file decoded while the current one is inserted.
class PoolWorker {
public:
    PoolWorker(const std::string& dsn, int batch_size, const zelq::line_sink& line_sink)
        : dsn_(dsn), batch_size_(batch_size), line_sink_(line_sink) {}

    file_import_result import(const loaded_file& loaded) {
        if (!loaded.error && !loaded.data.empty() && !conn_) {
            try {
                conn_ = open_worker_connection(dsn_);
            } catch (const std::exception& error) {
                return insert_file(loaded, nullptr, error.what(), batch_size_, line_sink_);
            }
        }
        file_import_result record = insert_file(loaded, conn_.get(), {}, batch_size_, line_sink_);
        if (conn_ && (PQstatus(conn_.get()) != CONNECTION_OK || PQtransactionStatus(conn_.get()) != PQTRANS_IDLE))
            conn_.reset();
        return record;
    }

private:
    const std::string& dsn_;
    int batch_size_;
    const zelq::line_sink& line_sink_;
    zelq::PgConnPtr conn_;
};

// Threads take the files in list order; results land at their file's position.
std::vector<file_import_result> run_pool(const std::vector<std::string>& files, std::size_t workers,
                                         const std::string& dsn, int batch_size, const zelq::line_sink& line_sink) {
    std::vector<file_import_result> results(files.size());
    std::atomic<std::size_t> next{0};
    auto drain = [&] {
        PoolWorker worker(dsn, batch_size, line_sink);
        std::size_t index = next++;
        std::optional<std::future<loaded_file>> ahead = decode_ahead(files, index);
        while (ahead) {
            const loaded_file loaded = ahead->get();
            const std::size_t following = next++;
            ahead = decode_ahead(files, following);
            results[index] = worker.import(loaded);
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
        if (record.error) {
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

std::size_t pool_size(int requested, std::size_t files, const std::optional<std::string>& worker_dsn) {
    if (requested <= 1 || !worker_dsn || worker_dsn->empty() || files <= 1)
        return 0;
    return std::min({static_cast<std::size_t>(requested), files, max_import_workers()});
}

void _import_npz_files(PGconn* conn, const std::vector<std::string>& sorted_npz_files, int batch_size,
                       int parallel_workers, const std::optional<std::string>& worker_dsn, import_summary& summary,
                       const zelq::line_sink& line_sink) {
    const std::size_t total_files = sorted_npz_files.size();
    const auto started = clock_type::now();
    const std::size_t workers = pool_size(parallel_workers, total_files, worker_dsn);
    if (workers == 0) {
        fold(run_sequential(conn, sorted_npz_files, batch_size, line_sink), summary);
        return;
    }
    const zelq::line_sink serialized = zelq::make_serialized_sink(line_sink);
    zelq::emit_lines(serialized, "  并行导入：" + std::to_string(total_files) + " 个文件 / " + std::to_string(workers) +
                                     " 个连接（每个文件各占一个 chunk，无争用）");
    const std::vector<file_import_result> results =
        run_pool(sorted_npz_files, workers, *worker_dsn, batch_size, serialized);
    const double elapsed = std::chrono::duration<double>(clock_type::now() - started).count();
    const auto done =
        std::count_if(results.begin(), results.end(), [](const file_import_result& r) { return !r.error && !r.empty; });
    zelq::emit_lines(serialized, "  并行导入完成：" + std::to_string(done) + "/" + std::to_string(total_files) +
                                     " 个文件成功，耗时 " + zelq::fixed_decimals_form(elapsed, 1) + "s");
    summary.parallel_workers = static_cast<std::int64_t>(workers);
    summary.parallel_seconds = zelq::round_to_2(elapsed);
    fold(results, summary);
}

}  // namespace zelq::bundleload
