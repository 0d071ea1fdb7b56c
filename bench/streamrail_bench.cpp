// streamrail benchmark: binary COPY export and insert against psql's own \copy of the same
// selection, on a scratch database of the test cluster filled with >= 10 million samples.
// Prints, from one run, the ratio of export_tsdata_binary to
//   \copy (SELECT ...) TO '/dev/null' WITH (FORMAT binary)
// and of insert_tsdata_binary into an empty copy to
//   \copy tsdata (...) FROM 'file' WITH (FORMAT binary)
// in wall time (best of the runs, the two sides taking turns to go first) and in client CPU
// time (this process against the psql process: what the codec itself costs, which the load of
// a shared machine does not blur), plus the peak memory of this process. Figures only.
//
// The cluster comes from ZELQ_TEST_PGHOST / PGPORT / PGUSER / PGPASSWORD (bench/run
// starts a throw-away one). ZELQ_BENCH_SAMPLES (default 10000000) and ZELQ_BENCH_REPEATS
// (default 5) change the size and the number of timed export runs of each side (the best one
// counts); the insert runs max(1, repeats / 2) times per side.

#include "binary_export.h"
#include "binary_insert.h"
#include "copy_format.h"
#include "import_row_encoder.h"
#include "raw_stream.h"
#include "test_server.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace zelq::streamrail;
using Clock = std::chrono::steady_clock;

constexpr int TAGS = 100;
constexpr const char* RANGE_START = "2024-01-01 00:00:00+00";
constexpr const char* RANGE_END = "2025-01-01 00:00:00+00";

long env_number(const char* name, long fallback) {
    const char* text = std::getenv(name);
    return text != nullptr && *text != '\0' ? std::strtol(text, nullptr, 10) : fallback;
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// User plus system CPU seconds of this process.
double cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct Timing {
    double wall = 1e30;
    double cpu = 1e30;
    void keep_best(double run_wall, double run_cpu) {
        wall = std::min(wall, run_wall);
        cpu = std::min(cpu, run_cpu);
    }
};

// Times `work` in this process.
template <class Work>
void time_here(Timing& timing, Work&& work) {
    const double cpu_start = cpu_seconds();
    const auto start = Clock::now();
    work();
    timing.keep_best(seconds_since(start), cpu_seconds() - cpu_start);
}

double peak_rss_mib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

double mib(double bytes) {
    return bytes / (1024.0 * 1024.0);
}

void exec(PGconn* conn, const std::string& sql) {
    zelq::testing::exec(conn, sql);
}

// Runs psql with one \copy command against `database`; returns its wall and CPU time.
std::pair<double, double> run_psql_copy(const std::string& database, const std::string& command) {
    const zelq::testing::ServerAddress& server = zelq::testing::test_server();
    const char* psql_env = std::getenv("PSQL");
    const std::string psql = psql_env != nullptr ? psql_env : "/usr/lib/postgresql/15/bin/psql";
    const std::string port = std::to_string(server.port);
    const auto start = Clock::now();
    const pid_t child = fork();
    if (child == 0) {
        setenv("PGPASSWORD", server.password.c_str(), 1);
        execl(psql.c_str(), "psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-h", server.host.c_str(), "-p", port.c_str(),
              "-U", server.user.c_str(), "-d", database.c_str(), "-c", command.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    const double elapsed = seconds_since(start);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error("psql failed: " + command);
    }
    const double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    return {elapsed, cpu};
}

void time_psql(Timing& timing, const std::string& database, const std::string& command) {
    const auto [wall, cpu] = run_psql_copy(database, command);
    timing.keep_best(wall, cpu);
}

void fill(PGconn* conn, long samples) {
    // 100 tags, one sample per tag and second; one sample in a thousand has value_quality 0
    // and is left out by the export, so the selection still holds `samples` rows.
    const long seconds = samples / TAGS + samples / TAGS / 1000 + 1;
    const long step = 10000;
    std::cout << "filling " << seconds * TAGS << " samples ..." << std::flush;
    const auto start = Clock::now();
    for (long from = 0; from < seconds; from += step) {
        const long to = std::min(seconds, from + step) - 1;
        exec(conn,
             "INSERT INTO tsdata (time_stamp, tag_id, value, value_quality) "
             "SELECT '2024-01-01 00:00:00+00'::timestamptz + make_interval(secs => s + t / 1000.0), t, "
             "(random() * 1000)::real, "
             "CASE WHEN (s * 7 + t) % 1000 = 0 THEN 0 WHEN (s + t) % 3 = 0 THEN 256 ELSE NULL END::smallint "
             "FROM generate_series(" +
                 std::to_string(from) + ", " + std::to_string(to) +
                 ") AS s, "
                 "generate_series(1, " +
                 std::to_string(TAGS) + ") AS t");
    }
    exec(conn, "VACUUM (ANALYZE) tsdata");
    std::cout << " " << seconds_since(start) << " s" << std::endl;
}

// The select of the export statement with the bounds as literals, for psql's \copy.
std::string export_select(PGconn* conn, const std::string& value_type) {
    return fill_time_bounds(conn, build_export_select(value_type), RANGE_START, RANGE_END);
}

// The samples as one binary COPY file of the insert writer's rows.
void write_copy_file(const std::string& path, const SampleArray& data, ValueType type) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(PGCOPY_HEADER.data(), static_cast<std::streamsize>(PGCOPY_HEADER.size()));
    const std::size_t width = import_row_layout(type).width;
    const std::size_t rows_per_block = 16384;
    std::vector<unsigned char> block(rows_per_block * width);
    for (std::size_t row = 0; row < data.size(); row += rows_per_block) {
        const std::size_t end = std::min(data.size(), row + rows_per_block);
        encode_import_rows(data, row, end, type, block.data());
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>((end - row) * width));
    }
    out.write(PGCOPY_TRAILER.data(), static_cast<std::streamsize>(PGCOPY_TRAILER.size()));
    if (!out) {
        throw std::runtime_error("cannot write " + path);
    }
}

// psql's start-up and log-in, which its figures include and ours do not.
double psql_overhead = 0.0;

void print_ratio(const char* what, const Timing& ours, const Timing& theirs) {
    const double net = theirs.wall - psql_overhead;
    std::printf("%-46s wall: streamrail %7.3f s  psql %7.3f s  ratio %.3f  (psql less its start-up %.3f s: %.3f)\n",
                what, ours.wall, theirs.wall, ours.wall / theirs.wall, psql_overhead, ours.wall / net);
    std::printf("%-46s CPU:  streamrail %7.3f s  psql %7.3f s  ratio %.3f\n", "", ours.cpu, theirs.cpu,
                ours.cpu / theirs.cpu);
}

}  // namespace

int main() {
    try {
        const long samples = env_number("ZELQ_BENCH_SAMPLES", 10000000);
        const int repeats = static_cast<int>(std::max(1L, env_number("ZELQ_BENCH_REPEATS", 5)));
        std::printf("peak RSS at start: %.1f MiB\n", peak_rss_mib());

        zelq::testing::ScratchDatabase source("zelq_template", "zelq_bench_src");
        zelq::PgConnPtr conn = source.connect();
        fill(conn.get(), samples);

        // (a) export of the whole range; the two sides take turns to go first.
        const std::string value_type = detect_value_type(conn.get());
        const std::string psql_export =
            "\\copy (" + export_select(conn.get(), value_type) + ") TO '/dev/null' WITH (FORMAT binary)";
        Timing startup;
        for (int i = 0; i < 3; ++i) {
            time_psql(startup, source.name(), "\\copy (SELECT 1) TO '/dev/null' WITH (FORMAT binary)");
        }
        psql_overhead = startup.wall;
        run_psql_copy(source.name(), psql_export);                             // warm the server's cache once
        export_tsdata_binary(conn.get(), RANGE_START, RANGE_END, value_type);  // and this session
        Timing export_ours;
        Timing export_psql;
        SampleArray data;
        const auto export_once = [&] {
            data = SampleArray();
            time_here(export_ours,
                      [&] { data = export_tsdata_binary(conn.get(), RANGE_START, RANGE_END, value_type); });
        };
        for (int i = 0; i < repeats; ++i) {
            if (i % 2 == 0) {
                time_psql(export_psql, source.name(), psql_export);
                export_once();
            } else {
                export_once();
                time_psql(export_psql, source.name(), psql_export);
            }
        }
        const double array_bytes = static_cast<double>(data.byte_size());
        const double copy_bytes = static_cast<double>(data.size() * export_row_layout(ValueType::float4).width + 21);
        const double export_peak = peak_rss_mib();

        // Raw stream export, for comparison (same rows, undecoded, no time conversion on the server).
        Timing stream;
        std::uint64_t streamed = 0;
        for (int i = 0; i < repeats; ++i) {
            time_here(stream, [&] {
                streamed = stream_export_chunk(conn.get(), RANGE_START, RANGE_END, [](const char*, std::size_t) {});
            });
        }
        conn.reset();

        // (b) insert into an empty copy.
        zelq::testing::ScratchDatabase target("zelq_template", "zelq_bench_dst");
        zelq::PgConnPtr target_conn = target.connect();
        const ValueType target_type = *parse_value_type(detect_value_type(target_conn.get()));
        char file_template[] = "/tmp/streamrail_bench_XXXXXX";
        const int fd = mkstemp(file_template);
        if (fd < 0) {
            throw std::runtime_error("mkstemp failed");
        }
        close(fd);
        const std::string copy_file = file_template;
        write_copy_file(copy_file, data, target_type);
        const std::string psql_insert =
            "\\copy tsdata (time_stamp, tag_id, value, value_quality) FROM '" + copy_file + "' WITH (FORMAT binary)";
        const int insert_repeats = std::max(1, repeats / 2);
        Timing insert_ours;
        Timing insert_psql;
        insert_result last{};
        const auto empty_target = [&] {
            exec(target_conn.get(), "TRUNCATE tsdata");
            exec(target_conn.get(), "CHECKPOINT");
        };
        const auto insert_once = [&] {
            empty_target();
            time_here(insert_ours, [&] { last = insert_tsdata_binary(target_conn.get(), data); });
        };
        const auto psql_insert_once = [&] {
            empty_target();
            time_psql(insert_psql, target.name(), psql_insert);
        };
        for (int i = 0; i < insert_repeats; ++i) {
            if (i % 2 == 0) {
                psql_insert_once();
                insert_once();
            } else {
                insert_once();
                psql_insert_once();
            }
        }
        const std::string stored = zelq::testing::query_value(target_conn.get(), "SELECT count(*) FROM tsdata");
        std::remove(copy_file.c_str());

        std::printf("\nsamples exported: %zu (value type %s), stored by the insert: %s, batches %lld\n", data.size(),
                    value_type.c_str(), stored.c_str(), static_cast<long long>(last.batches_processed));
        std::printf("best of %d runs (export) and %d runs (insert) per side\n", repeats, insert_repeats);
        print_ratio("(a) export_tsdata_binary / \\copy TO binary", export_ours, export_psql);
        print_ratio("(b) insert_tsdata_binary / \\copy FROM binary", insert_ours, insert_psql);
        print_ratio("    stream_export_chunk / \\copy TO binary", stream, export_psql);
        std::printf("    raw stream bytes %.1f MiB\n", mib(static_cast<double>(streamed)));
        std::printf("\narray of one call %.1f MiB, its COPY bytes %.1f MiB, sum %.1f MiB\n", mib(array_bytes),
                    mib(copy_bytes), mib(array_bytes + copy_bytes));
        std::printf("peak RSS after the export: %.1f MiB, at the end: %.1f MiB\n", export_peak, peak_rss_mib());
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "streamrail_bench: %s\n", e.what());
        return 1;
    }
}
