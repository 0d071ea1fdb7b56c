// Import benchmark: a package of at least 10 million samples in 24 chunks, imported by
// import_complete_zelq with 1 and with 4 workers into fresh databases made from the template,
// against
//   (a) the fair single-connection baseline done the way a restore tool does it: binary COPY of
//       the same rows with the key and indexes dropped, then rebuilt, then the same compression,
//       analyse and aggregate refresh calls (the import with 1 worker as a ratio to it, goal <= 1.15);
//   (b) the server's ceiling for the files: psql binary COPYs of the 24 chunk files one after the
//       other and in 4 psql processes at once, their speed-up against the speed-up of the
//       import's file loop with 4 workers over 1 (goal >= 0.8);
//   (c) the whole import with 4 workers over 1 (goal >= 2.5);
//   (d) on a second package of many small chunk files (as a long export gives), the file loop of
//       a re-import into a database where an interrupted import left the first half of the files
//       and no key or indexes, against the file loop of a clean import, both with 1 worker
//       (goal <= 2: a file found already stored costs about what loading it costs);
//   (e) the shape of a real package: a year of one sample per minute of 20 tags in 2,190 chunk
//       files of the template's 4 hours, imported with 4 workers, each phase timed (chunk
//       creation before the file loop, file loop, compression, key and index rebuild, aggregate
//       refresh), beside the server's own cost of making those chunks (one transaction, one
//       INSERT ... SELECT of placeholders and one DELETE), the package's validation and a
//       re-import into the database that holds the year (every file found stored); goal: chunk
//       creation <= file loop. Then the aggregate refresh on the loaded year (copies of a database
//       whose import was stopped as its refresh began): as the import did it before (no analyse,
//       the three-argument call, with 4 connections the window in pieces over them) beside the
//       import's own refresh (analyse, then each aggregate with its batch size), with 1 connection
//       (the window's default; over the first ZELQ_BENCH_REFRESH_DAYS days, default 30, 0 = the
//       whole year) and with 4 over the whole year; goal: new / old <= 0.2.
// Each stage's time (from the import's lines) and each run's peak memory are printed. Every
// repeat runs all sides once, the order reversed from one repeat to the next; the best of each
// side counts. Figures only; no assertion.
//
// The server comes from ZELQ_TEST_PGHOST / PGPORT / PGUSER / PGPASSWORD: start a cluster with
// scripts/devserver (its password file gives the password) and export them, or use bench/run.
// ZELQ_BENCH_SAMPLES overrides the sample count (default 10,000,000), ZELQ_BENCH_REIMPORT_SAMPLES
// that of the package of (d) (default 200,000), ZELQ_BENCH_YEAR_STEP the seconds between the
// instants of (e) (default 600; 60 is the real shape of 10,512,000 samples) and
// ZELQ_BENCH_YEAR_CHUNKS its chunk count (default 2,190; another count shows what grows with it);
// below a million samples (the smoke run) (e) defaults to one instant in each of 48 chunks.
// ZELQ_BENCH_REPEATS gives the repeats (default 2; (e) runs once);
// ZELQ_BENCH_VERBOSE=1 shows the import's lines with their times on standard error.

#include "binary_insert.h"
#include "bundlesave_module.h"
#include "export_pipeline.h"
#include "index_maintenance.h"
#include "module_load.h"
#include "package_import.h"
#include "package_validation.h"
#include "test_server.h"
#include "text_forms.h"
#include "timescale_kind.h"
#include "tsdata_import.h"
#include "tsdata_load_plan.h"
#include "worker_connections.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;
using zelq::testing::ScratchDatabase;

constexpr int TAGS = 1000;
constexpr double CHUNK_SECONDS = 4 * 3600.0;
constexpr double SPAN_SECONDS = 24 * CHUNK_SECONDS;
constexpr double START = 1704067200.0;  // 2024-01-01 00:00 UTC

// The package of (d): many chunk files of two thousand samples each.
constexpr int REIMPORT_TAGS = 20;
constexpr int REIMPORT_CHUNKS = 100;
constexpr int REIMPORT_WORKERS = 1;

// The package of (e): a year of 20 tags in chunk files of the template's interval.
constexpr int YEAR_TAGS = 20;
constexpr int YEAR_CHUNKS = 2190;
constexpr int YEAR_WORKERS = 4;

std::size_t env_count(const char* name, std::size_t fallback) {
    const char* text = std::getenv(name);
    return text != nullptr ? static_cast<std::size_t>(std::stoull(text)) : fallback;
}

// Fills tsdata with `total` samples over `span` seconds from START, time-ordered, `tags` tags per
// instant, about 200,000 samples per statement.
void fill(PGconn* conn, std::size_t total, int tags = TAGS, double span = SPAN_SECONDS) {
    const std::size_t instants = total / static_cast<std::size_t>(tags);
    const double step = span / static_cast<double>(instants);
    const std::size_t per_batch = std::max<std::size_t>(1, 200 * 1000 / static_cast<std::size_t>(tags));
    zelq::streamrail::SampleArray batch;
    for (std::size_t first = 0; first < instants; first += per_batch) {
        batch.clear();
        const std::size_t last = std::min(instants, first + per_batch);
        for (std::size_t i = first; i < last; ++i) {
            for (int tag = 1; tag <= tags; ++tag) {
                batch.push_back(START + static_cast<double>(i) * step + 0.000123, tag,
                                static_cast<double>(i % 977) * 0.25 + tag);
            }
        }
        zelq::streamrail::insert_tsdata_binary(conn, batch);
    }
}

// One unit, metric and source and a tag per tag id: a package import needs its configuration.
void fill_configuration(PGconn* conn, int tags = TAGS) {
    zelq::testing::exec(conn,
                        "INSERT INTO units (unit_name, unit_name_zh) VALUES ('kW', '千瓦');"
                        "INSERT INTO metrics (metric_name, metric_name_zh, unit_id) VALUES ('power', '功率', 1);"
                        "INSERT INTO sources (source_name, source_type, interval_msec) VALUES ('bench', 'plc', 1000);"
                        "INSERT INTO tags (tag_id, tag_name, metric_id, source_id, source_tagname) "
                        "SELECT t, 'tag_' || t, 1, 1, 'PLC.' || t FROM generate_series(1, " +
                            std::to_string(tags) + ") AS t");
}

// A fresh database made from the template.
std::unique_ptr<ScratchDatabase> fresh_database() {
    return std::make_unique<ScratchDatabase>();
}

zelq::connection_params login_for_database(const std::string& database) {
    return zelq::testing::login_for(database);
}

// Runs `work` in a child process; returns its wall seconds and peak resident memory (MiB).
template <class Work>
std::pair<double, double> in_child(Work work) {
    const auto started = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        int code = 1;
        try {
            code = work() ? 0 : 1;
        } catch (const std::exception& error) {
            std::cerr << "bench step failed: " << error.what() << std::endl;
        }
        std::_Exit(code);
    }
    int status = 0;
    struct rusage usage {};
    wait4(pid, &status, 0, &usage);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("bench step failed");
    return {seconds, static_cast<double>(usage.ru_maxrss) / 1024.0};
}

std::string psql_command(const std::string& database, const std::string& meta_command) {
    const auto& server = zelq::testing::test_server();
    return "psql -X -q -v ON_ERROR_STOP=1 -h '" + server.host + "' -p " + std::to_string(server.port) + " -U '" +
           server.user + "' -d '" + database + "' -c \"" + meta_command + "\"";
}

bool run_psql(const std::string& database, const std::string& meta_command) {
    setenv("PGPASSWORD", zelq::testing::test_server().password.c_str(), 1);
    return std::system(psql_command(database, meta_command).c_str()) == 0;
}

// Stage markers of the import's lines: a stage runs from the line beginning with its first text
// to the line beginning with its second.
struct stage_marker {
    const char* name;
    const char* from;
    const char* to;
};
// The first four are printed for every import (the file loop there includes the chunks made
// before it); the others only for (e). A stage whose lines did not come counts 0.
const stage_marker STAGES[] = {
    {"file loop", "开始导入时间序列数据", "时间序列数据导入完成！"},
    {"compression", "时间序列数据导入完成！", "  压缩完成"},
    {"index rebuild", "  压缩完成", "  已重建 tsdata 索引"},
    {"aggregate refresh", "--- 刷新连续聚合视图 ---", "  ✓ 所有连续聚合视图刷新完成"},
    {"extraction and configuration", "", "开始导入时间序列数据"},
    {"chunk creation", "开始导入时间序列数据", "  并行导入："},
    {"file loop", "  并行导入：", "时间序列数据导入完成！"},
};
constexpr std::size_t STAGE_COUNT = sizeof STAGES / sizeof STAGES[0];
constexpr std::size_t PRINTED_STAGES = 4;
constexpr std::size_t BEFORE_SAMPLES = 4, CHUNK_CREATION = 5, POOL_LOOP = 6;

struct import_figures {
    double seconds = 1e30;
    double peak_mib = 0;
    double stages[STAGE_COUNT] = {};

    void keep_best(const import_figures& other) {
        if (other.seconds < seconds)
            *this = other;
    }
    // For the sides whose file loop is what counts.
    void keep_best_file_loop(const import_figures& other) {
        if (seconds >= 1e30 || other.stages[0] < stages[0])
            *this = other;
    }
};

double seconds_at(const std::vector<std::pair<std::string, double>>& lines, const char* prefix, bool last = false) {
    double at = -1;
    for (const auto& [line, when] : lines) {
        if (line.rfind(prefix, 0) == 0) {
            at = when;
            if (!last)
                break;
        }
    }
    return at;
}

// Imports `package` with `workers` into `target`, which must report `expected` rows loaded.
import_figures import_into(const ScratchDatabase& target, const std::string& package, int workers, std::size_t expected,
                           const fs::path& phase_file) {
    const auto figures = in_child([&] {
        auto conn = target.connect();
        zelq::bundleload::package_import_options options;
        options.parallel_workers = workers;
        options.worker_params = login_for_database(target.name());
        const auto started = std::chrono::steady_clock::now();
        const bool verbose = std::getenv("ZELQ_BENCH_VERBOSE") != nullptr;
        std::vector<std::pair<std::string, double>> lines;
        const auto result =
            zelq::bundleload::import_complete_zelq(conn.get(), package, options, [&](const std::string& line) {
                const double at = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
                lines.emplace_back(line, at);
                if (verbose)
                    std::cerr << "[" << zelq::two_decimals_form(at) << "s] " << line << "\n";
            });
        const zelq::JsonValue* rows = result.tsdata_import ? result.tsdata_import->find("total_rows") : nullptr;
        if (result.status != "success" || rows == nullptr || rows->as_int64() != static_cast<std::int64_t>(expected)) {
            std::cerr << "import failed: " << result.error.value_or("wrong row count") << std::endl;
            return false;
        }
        std::FILE* out = std::fopen(phase_file.c_str(), "w");
        if (out == nullptr)
            return false;
        for (const auto& stage : STAGES) {
            const double from = seconds_at(lines, stage.from);
            const double to = seconds_at(lines, stage.to, true);
            std::fprintf(out, "%.17g\n", from < 0 || to < 0 ? 0.0 : to - from);
        }
        std::fclose(out);
        return true;
    });
    import_figures result;
    result.seconds = figures.first;
    result.peak_mib = figures.second;
    std::FILE* in = std::fopen(phase_file.c_str(), "r");
    for (auto& stage : result.stages) {
        if (in == nullptr || std::fscanf(in, "%lf", &stage) != 1)
            throw std::runtime_error("no stage figures");
    }
    std::fclose(in);
    return result;
}

// Imports `package` with `workers` into a fresh database; `prepare`, when given, first brings that
// database into the state the import meets. The import must report `expected` rows loaded.
import_figures timed_import(const std::string& package, int workers, std::size_t expected, const fs::path& phase_file,
                            const std::function<void(const ScratchDatabase&)>& prepare = {}) {
    const auto made = fresh_database();
    if (prepare)
        prepare(*made);
    return import_into(*made, package, workers, expected, phase_file);
}

// The state a killed one-connection import leaves: the bulk load's key and indexes dropped, the
// files before the one it was loading stored (and only their chunks made), nothing of the rest.
void leave_interrupted(const ScratchDatabase& target, const std::string& stored_copy_file, std::size_t stored) {
    auto conn = target.connect();
    zelq::bundleload::drop_tsdata_indexes(conn.get(), true, [](const std::string&) {});
    if (!run_psql(target.name(), "\\copy tsdata FROM '" + stored_copy_file + "' WITH (FORMAT binary)"))
        throw std::runtime_error("psql copy in failed");
    if (zelq::testing::query_value(conn.get(), "SELECT count(*) FROM tsdata") != std::to_string(stored))
        throw std::runtime_error("the interrupted state holds the wrong number of samples");
}

// The package of (d) and a binary COPY file of the samples of its first half of files.
struct reimport_package {
    std::string zip;
    std::size_t total = 0;
    std::string first_half_copy_file;
    std::size_t first_half = 0;
};

reimport_package make_reimport_package(const fs::path& work) {
    const std::size_t unit = static_cast<std::size_t>(REIMPORT_TAGS) * REIMPORT_CHUNKS;
    reimport_package package;
    package.total = std::max(unit, env_count("ZELQ_BENCH_REIMPORT_SAMPLES", 200'000) / unit * unit);
    package.first_half = package.total / 2;
    const auto made = fresh_database();
    const ScratchDatabase& source = *made;
    auto conn = source.connect();
    fill_configuration(conn.get());
    fill(conn.get(), package.total, REIMPORT_TAGS, REIMPORT_CHUNKS * CHUNK_SECONDS);
    const fs::path dir = work / "reimport";
    fs::create_directories(dir);
    const auto exported =
        zelq::bundlesave::export_zelq_optimized(conn.get(), zelq::utc_from_unix_seconds(START),
                                                zelq::utc_from_unix_seconds(START + REIMPORT_CHUNKS * CHUNK_SECONDS),
                                                dir.string(), std::string("bench"), {}, [](const std::string&) {});
    if (exported.status != "success")
        throw std::runtime_error("export failed");
    package.zip = exported.final_zip_path;
    package.first_half_copy_file = (dir / "first_half.copy").string();
    const std::string half_way =
        zelq::display_form(zelq::utc_from_unix_seconds(START + REIMPORT_CHUNKS / 2 * CHUNK_SECONDS));
    if (!run_psql(source.name(),
                  "\\copy (SELECT time_stamp, tag_id, value, value_quality FROM tsdata "
                  "WHERE time_stamp < '" +
                      half_way + "') TO '" + package.first_half_copy_file + "' WITH (FORMAT binary)")) {
        throw std::runtime_error("psql copy out failed");
    }
    return package;
}

// The package of (e): a sample every `step` seconds of YEAR_TAGS tags over `chunks` chunks.
struct year_package {
    std::string zip;
    std::size_t total = 0;
    std::size_t files = 0;
};

year_package make_year_package(const fs::path& work, double step, int chunks) {
    const double span = chunks * CHUNK_SECONDS;
    year_package package;
    package.total = static_cast<std::size_t>(span / step) * YEAR_TAGS;
    const auto made = fresh_database();
    auto conn = made->connect();
    fill_configuration(conn.get(), YEAR_TAGS);
    fill(conn.get(), package.total, YEAR_TAGS, span);
    const fs::path dir = work / "year";
    fs::create_directories(dir);
    const auto exported = zelq::bundlesave::export_zelq_optimized(
        conn.get(), zelq::utc_from_unix_seconds(START), zelq::utc_from_unix_seconds(START + span), dir.string(),
        std::string("bench"), {}, [](const std::string&) {});
    if (exported.status != "success")
        throw std::runtime_error("export failed");
    package.zip = exported.final_zip_path;
    return package;
}

// Runs `sql` on `conn` and returns its seconds.
double timed_statement(PGconn* conn, const std::string& sql) {
    const auto started = std::chrono::steady_clock::now();
    zelq::testing::exec(conn, sql);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

// The restore-style load on one connection at a time: key and indexes dropped, binary COPY of
// the rows (psql), key and indexes rebuilt, every chunk compressed, tsdata analysed and the three
// aggregates refreshed over the windows and with the batch sizes the import uses (`samples` rows
// of TAGS tags). Stages as the import's.
import_figures restore_baseline(const std::string& copy_file, double first, double last, std::size_t samples) {
    const auto made = fresh_database();
    const ScratchDatabase& target = *made;
    import_figures result;
    auto conn = target.connect();
    const auto started = std::chrono::steady_clock::now();
    for (const auto& statement : zelq::bundleload::TSDATA_DROP_INDEX_DDL)
        zelq::testing::exec(conn.get(), statement);
    const auto copied = in_child(
        [&] { return run_psql(target.name(), "\\copy tsdata FROM '" + copy_file + "' WITH (FORMAT binary)"); });
    result.stages[0] = copied.first;
    result.peak_mib = copied.second;
    result.stages[1] = timed_statement(conn.get(),
                                       "SELECT count(compress_chunk(format('%I.%I', chunk_schema, chunk_name))) "
                                       "FROM timescaledb_information.chunks WHERE hypertable_name = 'tsdata'");
    result.stages[2] = 0;
    for (const auto& statement : zelq::bundleload::TSDATA_INDEX_DDL)
        result.stages[2] += timed_statement(conn.get(), statement);
    result.stages[3] = timed_statement(conn.get(), "ANALYZE tsdata");
    const double rows_per_second = static_cast<double>(samples) / (last - first + 1.0);
    for (const auto& window : zelq::bundleload::aggregate_refresh_windows(zelq::utc_from_unix_seconds(first),
                                                                          zelq::utc_from_unix_seconds(last))) {
        const std::int64_t batch =
            zelq::bundleload::refresh_batch_buckets(window.bucket_seconds, rows_per_second, TAGS);
        result.stages[3] += timed_statement(
            conn.get(), "CALL refresh_continuous_aggregate('" + window.view + "', '" +
                            zelq::display_form(window.start) + "'::timestamptz, '" + zelq::display_form(window.end) +
                            "'::timestamptz, options => '{\"buckets_per_batch\": " + std::to_string(batch) + "}')");
    }
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return result;
}

// A database holding the package as the import leaves it just before its aggregate refresh
// (loaded, compressed, keyed, neither analysed nor refreshed): the import stopped at the refresh's
// first line. Closed for copying.
std::unique_ptr<ScratchDatabase> loaded_before_refresh(const std::string& package, int workers) {
    auto made = fresh_database();
    zelq::CancelGroup group;
    {
        zelq::GroupConnection conn = zelq::open_connection(login_for_database(made->name()), group);
        zelq::bundleload::package_import_options options;
        options.parallel_workers = workers;
        options.worker_params = login_for_database(made->name());
        options.cancel_group = &group;
        bool reached = false;
        zelq::bundleload::import_complete_zelq(conn.get(), package, options, [&](const std::string& line) {
            if (line == "--- 刷新连续聚合视图 ---") {
                reached = true;
                group.cancel();
            }
        });
        if (!reached)
            throw std::runtime_error("the import did not reach its aggregate refresh");
    }
    made->close_for_copying();
    return made;
}

// One aggregate call of the refresh as the import made it before: the server's default batching.
void refresh_as_before(PGconn* conn, const std::string& view, std::int64_t start, std::int64_t end) {
    zelq::testing::exec(conn, "CALL refresh_continuous_aggregate('" + view + "', '" +
                                  zelq::display_form(zelq::utc_from_unix_microseconds(start)) + "'::timestamptz, '" +
                                  zelq::display_form(zelq::utc_from_unix_microseconds(end)) + "'::timestamptz)");
}

// The refresh of [first, last] (Unix seconds) as the import made it before this change: no analyse,
// the three-argument call; with several connections each aggregate's window cut into twice as many
// bucket-aligned pieces, the longest first, all at once. Seconds.
double old_refresh(const ScratchDatabase& loaded, double first, double last, std::size_t connections) {
    const ScratchDatabase copy(loaded.name());
    auto conn = copy.connect();
    const auto windows = zelq::bundleload::aggregate_refresh_windows(zelq::utc_from_unix_seconds(first),
                                                                     zelq::utc_from_unix_seconds(last));
    struct piece {
        std::string view;
        std::int64_t start, end;
    };
    std::vector<piece> pieces;
    const std::int64_t parts = connections < 2 ? 1 : static_cast<std::int64_t>(2 * connections);
    for (const auto& window : windows) {
        const std::int64_t bucket = window.bucket_seconds * 1000000;
        const std::int64_t start = zelq::to_unix_microseconds(window.start);
        const std::int64_t end = zelq::to_unix_microseconds(window.end);
        const std::int64_t buckets = (end - start) / bucket;
        const std::int64_t count = std::max<std::int64_t>(1, std::min(parts, buckets));
        for (std::int64_t k = 0; k < count; ++k) {
            pieces.push_back({window.view, k == 0 ? start : start + buckets * k / count * bucket,
                              k + 1 == count ? end : start + buckets * (k + 1) / count * bucket});
        }
    }
    std::stable_sort(pieces.begin(), pieces.end(),
                     [](const piece& a, const piece& b) { return a.end - a.start > b.end - b.start; });
    std::vector<std::function<void(PGconn*)>> jobs;
    for (const auto& p : pieces)
        jobs.emplace_back([p](PGconn* worker) { refresh_as_before(worker, p.view, p.start, p.end); });
    const zelq::bundleload::worker_links links{login_for_database(copy.name()), connections};
    const auto started = std::chrono::steady_clock::now();
    const auto failures =
        zelq::bundleload::run_on_worker_connections(conn.get(), connections < 2 ? nullptr : &links, jobs);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    for (const auto& failure : failures) {
        if (failure)
            throw std::runtime_error("refresh as before failed: " + failure->message);
    }
    return seconds;
}

// The import's own refresh of [first, last] with `workers`: an import of no file whose plan asks
// for the refresh of that range. Seconds from the refresh's first line to its last.
double new_refresh(const ScratchDatabase& loaded, double first, double last, int workers) {
    const ScratchDatabase copy(loaded.name());
    auto conn = copy.connect();
    zelq::bundleload::tsdata_load_plan plan;
    plan.first = first;
    plan.last = last;
    plan.refresh_whole_range = true;
    const auto started = std::chrono::steady_clock::now();
    std::vector<std::pair<std::string, double>> lines;
    zelq::bundleload::import_tsdata_from_npz(
        conn.get(), {}, 50000, false, workers, login_for_database(copy.name()),
        [&](const std::string& line) {
            lines.emplace_back(line, std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
        },
        plan);
    const double from = seconds_at(lines, STAGES[3].from);
    const double to = seconds_at(lines, STAGES[3].to, true);
    if (from < 0 || to < 0) {
        std::string text;
        for (const auto& line : lines)
            text += line.first + "\n";
        throw std::runtime_error("the import's refresh did not complete:\n" + text);
    }
    return to - from;
}

// The server's own cost of making the chunks of (e) where the bulk load meets them (key and
// indexes dropped): one transaction, one INSERT ... SELECT of a placeholder per chunk, one DELETE.
double server_chunk_creation(int chunks) {
    const auto made = fresh_database();
    auto conn = made->connect();
    for (const auto& statement : zelq::bundleload::TSDATA_DROP_INDEX_DDL)
        zelq::testing::exec(conn.get(), statement);
    return timed_statement(conn.get(), "BEGIN; INSERT INTO tsdata (time_stamp, tag_id) SELECT to_timestamp(" +
                                           zelq::floating_form(START + 30) + " + k * " +
                                           zelq::floating_form(CHUNK_SECONDS) + "), 0 FROM generate_series(0, " +
                                           std::to_string(chunks - 1) +
                                           ") AS k; DELETE FROM tsdata WHERE tag_id = 0; COMMIT");
}

// psql binary COPYs of the chunk files into a fresh tsdata without key and indexes (as the
// import's bulk load finds it): `processes` psql at once, the k-th loading every processes-th file.
double psql_file_loads(const std::vector<std::string>& files, int processes) {
    const auto made = fresh_database();
    const ScratchDatabase& target = *made;
    {
        auto conn = target.connect();
        for (const auto& statement : zelq::bundleload::TSDATA_DROP_INDEX_DDL)
            zelq::testing::exec(conn.get(), statement);
    }
    std::string script;
    for (int process = 0; process < processes; ++process) {
        std::string commands;
        for (std::size_t i = static_cast<std::size_t>(process); i < files.size();
             i += static_cast<std::size_t>(processes))
            commands += " -c \"\\copy tsdata FROM '" + files[i] + "' WITH (FORMAT binary)\"";
        const auto& server = zelq::testing::test_server();
        script += "psql -X -q -v ON_ERROR_STOP=1 -h '" + server.host + "' -p " + std::to_string(server.port) + " -U '" +
                  server.user + "' -d '" + target.name() + "'" + commands + " & pids+=($!); ";
    }
    script += "status=0; for pid in \"${pids[@]}\"; do wait $pid || status=1; done; exit $status";
    return in_child([&] {
               setenv("PGPASSWORD", zelq::testing::test_server().password.c_str(), 1);
               execl("/bin/bash", "bash", "-c", script.c_str(), static_cast<char*>(nullptr));
               return false;
           })
        .first;
}

}  // namespace

int main() {
    try {
        zelq::bundlesave::initialize_module();
        zelq::bundleload::initialize_module();
        const std::size_t total = env_count("ZELQ_BENCH_SAMPLES", 10'000'000) / TAGS * TAGS;
        const char* repeats_text = std::getenv("ZELQ_BENCH_REPEATS");
        const int repeats = std::max(1, repeats_text != nullptr ? std::atoi(repeats_text) : 2);
        const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
        std::cout << "import benchmark: " << zelq::group_thousands(static_cast<long long>(total)) << " samples, "
                  << TAGS << " tags, 24 chunks, " << cores << " cores" << std::endl;

        const auto made_source = fresh_database();
        const ScratchDatabase& source = *made_source;
        auto source_conn = source.connect();
        fill_configuration(source_conn.get());
        fill(source_conn.get(), total);
        const fs::path work = fs::temp_directory_path() / ("zelq_import_bench_" + std::to_string(getpid()));
        fs::create_directories(work);
        const auto exported = zelq::bundlesave::export_zelq_optimized(
            source_conn.get(), zelq::utc_from_unix_seconds(START), zelq::utc_from_unix_seconds(START + SPAN_SECONDS),
            work.string(), std::string("bench"), {}, [](const std::string&) {});
        if (exported.status != "success")
            throw std::runtime_error("export failed");
        const std::string copy_file = (work / "tsdata.copy").string();
        if (!run_psql(source.name(), "\\copy (SELECT time_stamp, tag_id, value, value_quality FROM tsdata) TO '" +
                                         copy_file + "' WITH (FORMAT binary)")) {
            throw std::runtime_error("psql copy out failed");
        }
        // The same rows as one COPY file per chunk.
        std::vector<std::string> chunk_files;
        for (int chunk = 0; chunk < 24; ++chunk) {
            const std::string file = (work / ("chunk" + std::to_string(chunk) + ".copy")).string();
            const std::string from = zelq::display_form(zelq::utc_from_unix_seconds(START + chunk * 4 * 3600.0));
            const std::string to = zelq::display_form(zelq::utc_from_unix_seconds(START + (chunk + 1) * 4 * 3600.0));
            if (!run_psql(source.name(),
                          "\\copy (SELECT time_stamp, tag_id, value, value_quality FROM tsdata "
                          "WHERE time_stamp >= '" +
                              from + "' AND time_stamp < '" + to + "') TO '" + file + "' WITH (FORMAT binary)")) {
                throw std::runtime_error("psql copy out failed");
            }
            chunk_files.push_back(file);
        }
        const double first = zelq::to_unix_seconds(
            zelq::parse_iso_form(zelq::testing::query_value(source_conn.get(),
                                                            "SELECT to_char(min(time_stamp) AT TIME ZONE 'UTC', "
                                                            "'YYYY-MM-DD\"T\"HH24:MI:SS.US\"+00:00\"') FROM tsdata")));
        const double last = zelq::to_unix_seconds(
            zelq::parse_iso_form(zelq::testing::query_value(source_conn.get(),
                                                            "SELECT to_char(max(time_stamp) AT TIME ZONE 'UTC', "
                                                            "'YYYY-MM-DD\"T\"HH24:MI:SS.US\"+00:00\"') FROM tsdata")));
        source_conn.reset();
        std::cout << "package: "
                  << zelq::two_decimals_form(static_cast<double>(fs::file_size(exported.final_zip_path)) / 1048576.0)
                  << " MiB, COPY file: "
                  << zelq::two_decimals_form(static_cast<double>(fs::file_size(copy_file)) / 1048576.0) << " MiB"
                  << std::endl;
        const reimport_package many = make_reimport_package(work);
        const auto interrupted = [&](const ScratchDatabase& target) {
            leave_interrupted(target, many.first_half_copy_file, many.first_half);
        };
        std::cout << "package of (d): " << zelq::group_thousands(static_cast<long long>(many.total)) << " samples, "
                  << REIMPORT_TAGS << " tags, " << REIMPORT_CHUNKS << " chunks" << std::endl;

        import_figures baseline, one, four, many_clean, many_resumed;
        double psql_one = 1e30, psql_four = 1e30;
        for (int repeat = 0; repeat < repeats; ++repeat) {
            const auto sides = [&](int side) {
                switch (side) {
                    case 0:
                        baseline.keep_best(restore_baseline(copy_file, first, last, total));
                        break;
                    case 1:
                        one.keep_best(timed_import(exported.final_zip_path, 1, total, work / "phases"));
                        break;
                    case 2:
                        four.keep_best(timed_import(exported.final_zip_path, 4, total, work / "phases"));
                        break;
                    case 3:
                        psql_one = std::min(psql_one, psql_file_loads(chunk_files, 1));
                        break;
                    case 4:
                        psql_four = std::min(psql_four, psql_file_loads(chunk_files, 4));
                        break;
                    case 5:
                        many_clean.keep_best_file_loop(
                            timed_import(many.zip, REIMPORT_WORKERS, many.total, work / "phases"));
                        break;
                    default:
                        many_resumed.keep_best_file_loop(timed_import(
                            many.zip, REIMPORT_WORKERS, many.total - many.first_half, work / "phases", interrupted));
                        break;
                }
            };
            constexpr int SIDES = 7;
            for (int side = 0; side < SIDES; ++side)
                sides(repeat % 2 == 0 ? side : SIDES - 1 - side);
        }
        fs::remove_all(work);

        // (e), once: the package, its validation, the server's own chunk creation, the import and
        // the re-import into the database it made.
        const char* year_step_text = std::getenv("ZELQ_BENCH_YEAR_STEP");
        const bool small = total < 1'000'000;
        const double year_step = year_step_text != nullptr ? std::stod(year_step_text) : small ? CHUNK_SECONDS : 600.0;
        const int year_chunks = static_cast<int>(env_count("ZELQ_BENCH_YEAR_CHUNKS", small ? 48 : YEAR_CHUNKS));
        const year_package year = make_year_package(work, year_step, year_chunks);
        const auto validation_started = std::chrono::steady_clock::now();
        const auto validated = zelq::bundleload::validate_export_package(year.zip, false, [](const std::string&) {});
        const double validation_seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - validation_started).count();
        if (!validated.importable())
            throw std::runtime_error("the year package did not pass its validation");
        const long long year_files = validated.tsdata_files.count;
        const double server_chunks = server_chunk_creation(year_chunks);
        import_figures year_import, year_reimport;
        {
            const auto made = fresh_database();
            year_import = import_into(*made, year.zip, YEAR_WORKERS, year.total, work / "phases");
            year_reimport = import_into(*made, year.zip, YEAR_WORKERS, 0, work / "phases");
        }

        // The refresh, old and new, on copies of the loaded year.
        const long refresh_days = static_cast<long>(env_count("ZELQ_BENCH_REFRESH_DAYS", 30));
        const double year_first = START, year_last = START + year_chunks * CHUNK_SECONDS - year_step;
        const double part_last =
            refresh_days > 0 ? std::min(year_last, year_first + refresh_days * 86400.0 - year_step) : year_last;
        double refresh_new_one = 0, refresh_old_one = 0, refresh_old_four = 0, refresh_new_four = 0;
        {
            const auto loaded = loaded_before_refresh(year.zip, YEAR_WORKERS);
            refresh_new_one = new_refresh(*loaded, year_first, part_last, 1);
            refresh_old_one = old_refresh(*loaded, year_first, part_last, 1);
            refresh_old_four = old_refresh(*loaded, year_first, year_last, YEAR_WORKERS);
            refresh_new_four = new_refresh(*loaded, year_first, year_last, YEAR_WORKERS);
        }

        const auto row = [](const char* label, const import_figures& figures) {
            std::cout << label << zelq::two_decimals_form(figures.seconds) << " s (";
            for (std::size_t i = 0; i < PRINTED_STAGES; ++i)
                std::cout << (i == 0 ? "" : ", ") << STAGES[i].name << " " << zelq::two_decimals_form(figures.stages[i])
                          << " s";
            std::cout << "), peak " << zelq::two_decimals_form(figures.peak_mib) << " MiB\n";
        };
        std::cout << "best of " << repeats << ", sides alternated\n";
        row("restore-style baseline, 1 connection: ", baseline);
        row("import_complete_zelq, 1 worker:        ", one);
        row("import_complete_zelq, 4 workers:       ", four);
        std::cout << "psql COPY of the 24 chunk files, 1 process:   " << zelq::two_decimals_form(psql_one) << " s\n"
                  << "psql COPY of the 24 chunk files, 4 processes: " << zelq::two_decimals_form(psql_four) << " s\n";
        row("(d) clean import, 1 worker:            ", many_clean);
        row("(d) re-import after interruption:      ", many_resumed);
        const double psql_speedup = psql_one / psql_four;
        const double resumed_ratio = many_resumed.stages[0] / many_clean.stages[0];
        const double loop_speedup = one.stages[0] / four.stages[0];
        std::cout << "(a) import 1 worker / restore baseline:      "
                  << zelq::two_decimals_form(one.seconds / baseline.seconds) << " (goal <= 1.15)\n"
                  << "(b) file loop speed-up " << zelq::two_decimals_form(loop_speedup) << " / psql speed-up "
                  << zelq::two_decimals_form(psql_speedup) << " = "
                  << zelq::two_decimals_form(loop_speedup / psql_speedup) << " (goal >= 0.8)\n"
                  << "(c) import 4 workers over 1:                 "
                  << zelq::two_decimals_form(one.seconds / four.seconds) << " (goal >= 2.5)\n"
                  << "(d) re-import file loop / clean file loop:   " << zelq::two_decimals_form(resumed_ratio)
                  << " (goal <= 2)" << (resumed_ratio <= 2.0 ? "" : " MISSED") << std::endl;
        const auto seconds = [](double value) { return zelq::two_decimals_form(value) + " s"; };
        const auto per_chunk = [year_chunks](double value) {
            return zelq::two_decimals_form(value * 1000.0 / year_chunks) + " ms";
        };
        std::cout << "(e) year package: " << zelq::group_thousands(static_cast<long long>(year.total)) << " samples, "
                  << YEAR_TAGS << " tags, one instant per " << zelq::floating_form(year_step) << " s, " << year_files
                  << " chunk files\n"
                  << "(e) validation of the package:                 " << seconds(validation_seconds) << " ("
                  << per_chunk(validation_seconds) << " per chunk file)\n"
                  << "(e) import_complete_zelq, " << YEAR_WORKERS << " workers: " << seconds(year_import.seconds)
                  << ", peak " << zelq::two_decimals_form(year_import.peak_mib) << " MiB\n";
        const std::pair<const char*, double> year_phases[] = {
            {"extraction and configuration", year_import.stages[BEFORE_SAMPLES]},
            {"chunk creation", year_import.stages[CHUNK_CREATION]},
            {"file loop", year_import.stages[POOL_LOOP]},
            {"compression", year_import.stages[1]},
            {"key and index rebuild", year_import.stages[2]},
            {"aggregate refresh", year_import.stages[3]},
        };
        for (const auto& [name, value] : year_phases) {
            std::cout << "(e)   " << name << ": " << std::string(30 - std::string(name).size(), ' ') << seconds(value)
                      << " (" << per_chunk(value) << " per chunk)\n";
        }
        std::cout << "(e) server's own chunk creation, 1 transaction: " << seconds(server_chunks) << " ("
                  << per_chunk(server_chunks) << " per chunk)\n"
                  << "(e) re-import into that database (all files found stored): " << seconds(year_reimport.seconds)
                  << ", file loop " << seconds(year_reimport.stages[POOL_LOOP]) << " ("
                  << per_chunk(year_reimport.stages[POOL_LOOP]) << " per chunk file), aggregate refresh "
                  << seconds(year_reimport.stages[3]) << "\n";
        const double creation_ratio = year_import.stages[CHUNK_CREATION] / year_import.stages[POOL_LOOP];
        std::cout << "(e) chunk creation / file loop:               " << zelq::two_decimals_form(creation_ratio)
                  << " (goal <= 1)" << (creation_ratio <= 1.0 ? "" : " MISSED") << "\n";
        const std::string part =
            part_last < year_last ? "first " + std::to_string(refresh_days) + " days of the year" : "the whole package";
        // The stand-in refreshes a window in one pass over one table: batches change nothing there.
        const bool real = zelq::testing::real_timescaledb();
        const auto refresh_row = [&](const std::string& label, double before, double now) {
            const double ratio = now / before;
            std::cout << "(e) aggregate refresh, " << label << ": before " << seconds(before) << ", now "
                      << seconds(now) << " (analyse included) -> " << zelq::two_decimals_form(ratio)
                      << (!real          ? " (goal on the real extension only)"
                          : ratio <= 0.2 ? " (goal <= 0.2)"
                                         : " (goal <= 0.2) MISSED")
                      << "\n";
        };
        refresh_row("1 connection, " + part + " (both sides)", refresh_old_one, refresh_new_one);
        refresh_row(std::to_string(YEAR_WORKERS) + " connections, the whole package", refresh_old_four,
                    refresh_new_four);
        std::cout << std::flush;
        return 0;
    } catch (const std::exception& error) {
        std::cerr << "import benchmark failed: " << error.what() << std::endl;
        return 1;
    }
}
