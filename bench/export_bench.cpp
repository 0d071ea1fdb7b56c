// Export benchmark: export_zelq_optimized (its default reader connections, and one reader for
// reference) of a database with at least 10 million samples over several chunks, against what
// a user would run to save the samples themselves and against what the server can deliver:
//   (a) pg_dump of the whole database (directory format, 4 jobs, compression level 1; on the
//       real extension the samples live in the chunks, which pg_dump -t tsdata would leave out),
//   (b) 4 psql processes at once, each with the binary COPY of every fourth chunk's rows as the
//       export reads them (the plain columns, unsorted) to /dev/null: what 4 connections can
//       deliver of the export's own reads, the fair ceiling where pg_dump has no chunks to share
//       out (the stand-in),
//   (c) one psql binary \copy of the same rows of the whole range, for reference,
// plus the peak memory of the export next to the size of the largest chunk's sample array.
// Each repeat runs every side once, in turn; the best of each side counts. Figures only, no
// assertion.
//
// The cluster comes from ZELQ_TEST_PGHOST / PGPORT / PGUSER / PGPASSWORD, e.g. one started with
// scripts/devserver start --dir DIR --port PORT (the password is in DIR/password), or use bench/run.
// ZELQ_BENCH_SAMPLES (default 10000000), ZELQ_BENCH_REPEATS (default 3, the best run counts),
// PG_BINDIR (default /usr/lib/postgresql/15/bin) for psql and pg_dump.

#include "binary_export.h"
#include "bundlesave_module.h"
#include "chunk_list.h"
#include "export_pipeline.h"
#include "test_server.h"
#include "text_forms.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int TAGS = 100;
constexpr const char* START = "2024-01-01 00:00:00+00";

long env_number(const char* name, long fallback) {
    const char* text = std::getenv(name);
    return text != nullptr && *text != '\0' ? std::strtol(text, nullptr, 10) : fallback;
}

std::string pg_bin(const char* program) {
    const char* dir = std::getenv("PG_BINDIR");
    return std::string(dir != nullptr && *dir != '\0' ? dir : "/usr/lib/postgresql/15/bin") + "/" + program;
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Runs a client program of the server against `database`; returns its wall time in seconds.
double run_client(const std::string& program, std::vector<std::string> arguments) {
    const zelq::testing::ServerAddress& server = zelq::testing::test_server();
    const std::string port = std::to_string(server.port);
    std::vector<std::string> argv = {program, "-h", server.host, "-p", port, "-U", server.user};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<char*> raw;
    for (auto& argument : argv)
        raw.push_back(argument.data());
    raw.push_back(nullptr);
    const auto start = Clock::now();
    const pid_t child = fork();
    if (child == 0) {
        setenv("PGPASSWORD", server.password.c_str(), 1);
        execv(program.c_str(), raw.data());
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    const double elapsed = seconds_since(start);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error(program + " failed");
    return elapsed;
}

// Runs `script` with bash -o pipefail and the server's password; returns its wall time.
double run_bash(const std::string& script) {
    const auto start = Clock::now();
    const pid_t child = fork();
    if (child == 0) {
        setenv("PGPASSWORD", zelq::testing::test_server().password.c_str(), 1);
        execl("/bin/bash", "bash", "-o", "pipefail", "-c", script.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    const double elapsed = seconds_since(start);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("failed: " + script);
    return elapsed;
}

// `groups` psql processes at once, the k-th running the binary COPY of every groups-th select
// from the k-th on, to /dev/null.
double parallel_psql_copies(const std::string& database, const std::vector<std::string>& selects, int groups) {
    const zelq::testing::ServerAddress& server = zelq::testing::test_server();
    std::string script;
    for (int group = 0; group < groups; ++group) {
        std::string commands;
        for (std::size_t i = static_cast<std::size_t>(group); i < selects.size(); i += static_cast<std::size_t>(groups))
            commands += " -c \"COPY (" + selects[i] + ") TO STDOUT WITH (FORMAT binary)\"";
        if (commands.empty())
            continue;
        script += "'" + pg_bin("psql") + "' -X -q -v ON_ERROR_STOP=1 -h " + server.host + " -p " +
                  std::to_string(server.port) + " -U " + server.user + " -d " + database + commands +
                  " > /dev/null & pids+=($!); ";
    }
    script += "status=0; for pid in \"${pids[@]}\"; do wait $pid || status=1; done; exit $status";
    return run_bash(script);
}

double psql_copy(const std::string& database, const std::vector<std::string>& selects) {
    std::vector<std::string> arguments = {"-X", "-q", "-v", "ON_ERROR_STOP=1", "-d", database};
    for (const auto& select : selects) {
        arguments.push_back("-c");
        arguments.push_back("\\copy (" + select + ") TO '/dev/null' WITH (FORMAT binary)");
    }
    return run_client(pg_bin("psql"), arguments);
}

// The select the export reads [start, end) with, as the library builds it.
std::string export_select(PGconn* conn, const zelq::DateTime& start, const zelq::DateTime& end) {
    using zelq::streamrail::TimeBound;
    return zelq::streamrail::fill_time_bounds(conn, zelq::streamrail::build_unordered_export_select("float4"),
                                              TimeBound::from_date_time(start), TimeBound::from_date_time(end));
}

// Peak resident memory since the last reset, in MiB.
double peak_rss_mib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stod(line.substr(6)) / 1024.0;
    }
    return 0.0;
}

double current_rss_mib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stod(line.substr(6)) / 1024.0;
    }
    return 0.0;
}

void reset_peak_rss() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

// One sample per tag and second; one in a thousand has value_quality 0 and stays out of the
// export, so the selection holds at least `samples` rows.
long fill(PGconn* conn, long samples) {
    const long seconds = samples / TAGS + samples / TAGS / 1000 + 1;
    const long step = 10000;
    std::printf("filling %ld samples ...", seconds * TAGS);
    std::fflush(stdout);
    const auto start = Clock::now();
    for (long from = 0; from < seconds; from += step) {
        const long to = std::min(seconds, from + step) - 1;
        zelq::testing::exec(
            conn,
            "INSERT INTO tsdata (time_stamp, tag_id, value, value_quality) "
            "SELECT '" +
                std::string(START) +
                "'::timestamptz + make_interval(secs => s + t / 1000.0), t, "
                "(random() * 1000)::real, "
                "CASE WHEN (s * 7 + t) % 1000 = 0 THEN 0 WHEN (s + t) % 3 = 0 THEN 256 ELSE NULL END::smallint "
                "FROM generate_series(" +
                std::to_string(from) + ", " + std::to_string(to) +
                ") AS s, "
                "generate_series(1, " +
                std::to_string(TAGS) + ") AS t");
    }
    zelq::testing::exec(conn, "VACUUM (ANALYZE) tsdata");
    std::printf(" %.1f s\n", seconds_since(start));
    return seconds;
}

}  // namespace

int main() {
    try {
        zelq::bundlesave::initialize_module();
        const long samples = env_number("ZELQ_BENCH_SAMPLES", 10000000);
        const int repeats = static_cast<int>(std::max(1L, env_number("ZELQ_BENCH_REPEATS", 3)));

        zelq::testing::ScratchDatabase source("zelq_template", "zelq_bench_export");
        zelq::PgConnPtr conn = source.connect();
        const long seconds = fill(conn.get(), samples);
        const zelq::DateTime start = zelq::parse_iso_form(START);
        const zelq::DateTime end =
            zelq::utc_from_unix_seconds(zelq::to_unix_seconds(start) + static_cast<double>(seconds));
        const std::string whole_range = export_select(conn.get(), start, end);
        // The statements the export runs, one per chunk.
        std::vector<std::string> per_chunk;
        for (const auto& chunk : zelq::bundlesave::list_valid_chunks(conn.get(), start, end)) {
            per_chunk.push_back(export_select(conn.get(), chunk.range_start, chunk.range_end));
        }

        const fs::path work = fs::temp_directory_path() / ("zelq_export_bench_" + std::to_string(getpid()));
        fs::create_directories(work);
        const fs::path dump_dir = work / "dump";

        psql_copy(source.name(), {whole_range});  // warm the cache once
        double best_export = 1e30, best_single = 1e30, best_dump = 1e30, best_parallel = 1e30, best_copy = 1e30;
        double peak = 0.0, peak_single = 0.0;
        zelq::bundlesave::export_result last;
        const auto export_once = [&](int readers, double& best, double& peak_seen) {
            reset_peak_rss();
            const double baseline = current_rss_mib();
            const auto started = Clock::now();
            last = zelq::bundlesave::export_zelq_optimized(
                conn.get(), start, end, work.string(), std::string("bench"), {}, [](const std::string&) {}, readers);
            best = std::min(best, seconds_since(started));
            peak_seen = std::max(peak_seen, peak_rss_mib() - baseline);
            if (last.status != "success")
                throw std::runtime_error("export failed: " + last.message.value_or(""));
        };
        for (int run = 0; run < repeats; ++run) {
            // The sides take turns; the order changes from one repeat to the next.
            const bool export_first = run % 2 == 0;
            if (export_first)
                export_once(zelq::bundlesave::kDefaultReaderConnections, best_export, peak);
            fs::remove_all(dump_dir);
            best_dump = std::min(best_dump, run_client(pg_bin("pg_dump"), {"-Fd", "-j", "4", "-Z", "1", "-f",
                                                                           dump_dir.string(), "-d", source.name()}));
            best_parallel = std::min(best_parallel, parallel_psql_copies(source.name(), per_chunk, 4));
            if (!export_first)
                export_once(zelq::bundlesave::kDefaultReaderConnections, best_export, peak);
            export_once(1, best_single, peak_single);
            best_copy = std::min(best_copy, psql_copy(source.name(), {whole_range}));
        }

        std::int64_t largest = 0;
        for (const auto& chunk : last.tsdata_export.exported_chunks)
            largest = std::max(largest, chunk.row_count);
        const double largest_array_mib = static_cast<double>(largest) * 20.0 / 1048576.0;
        std::printf("rows exported: %s in %zu chunks (largest %s rows, sample array %.1f MiB)\n",
                    zelq::group_thousands(static_cast<long long>(last.tsdata_export.total_rows)).c_str(),
                    last.tsdata_export.exported_chunks.size(),
                    zelq::group_thousands(static_cast<long long>(largest)).c_str(), largest_array_mib);
        std::uintmax_t dump_bytes = 0;
        for (const auto& entry : fs::recursive_directory_iterator(dump_dir)) {
            if (entry.is_regular_file())
                dump_bytes += entry.file_size();
        }
        std::printf("package %.1f MiB, pg_dump directory %.1f MiB; best of %d, sides alternated\n", last.total_size_mb,
                    static_cast<double>(dump_bytes) / 1048576.0, repeats);
        std::printf("export_zelq_optimized, %d reader connections  %8.3f s\n",
                    zelq::bundlesave::kDefaultReaderConnections, best_export);
        std::printf("(a) pg_dump -Fd -j 4 -Z 1 of the database       %8.3f s   ratio %.3f (goal <= 1.0)\n", best_dump,
                    best_export / best_dump);
        std::printf("(b) 4 psql binary COPYs of the rows it reads    %8.3f s   ratio %.3f (goal <= 1.2)\n",
                    best_parallel, best_export / best_parallel);
        std::printf("    export with one reader connection          %8.3f s   ratio %.3f\n", best_single,
                    best_export / best_single);
        std::printf("(c) one psql binary \\copy of the rows it reads %8.3f s   one reader's ratio %.3f\n", best_copy,
                    best_single / best_copy);
        std::printf(
            "peak memory of the export: %.1f MiB above its start (%.2f x the largest chunk's array); "
            "one reader %.1f MiB (%.2f x)\n",
            peak, peak / largest_array_mib, peak_single, peak_single / largest_array_mib);
        fs::remove_all(work);
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "export benchmark failed: %s\n", error.what());
        return 1;
    }
}
