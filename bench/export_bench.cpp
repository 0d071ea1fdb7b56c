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
// Then the same on the shape of a real package: a year of one sample per minute of 20 tags,
// 2,190 chunks of the template's 4 hours (ZELQ_BENCH_YEAR_SAMPLES for fewer samples per chunk;
// the chunk count stays), with the export's phases.
// Each repeat runs every side once, in turn; the best of each side counts. Figures only, no
// assertion.
//
// The cluster comes from ZELQ_TEST_PGHOST / PGPORT / PGUSER / PGPASSWORD, e.g. one started with
// scripts/devserver start --dir DIR --port PORT (the password is in DIR/password), or use bench/run.
// ZELQ_BENCH_SAMPLES (default 10000000), ZELQ_BENCH_REPEATS (default 3, the best run counts),
// ZELQ_BENCH_YEAR_SAMPLES (default 10512000, one per minute; at least one instant per chunk),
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
// from the k-th on, to /dev/null; each reads its statements from a file in `work`.
double parallel_psql_copies(const std::string& database, const std::vector<std::string>& selects, int groups,
                            const fs::path& work) {
    const zelq::testing::ServerAddress& server = zelq::testing::test_server();
    std::string script;
    for (int group = 0; group < groups; ++group) {
        std::string commands;
        for (std::size_t i = static_cast<std::size_t>(group); i < selects.size(); i += static_cast<std::size_t>(groups))
            commands += "COPY (" + selects[i] + ") TO STDOUT WITH (FORMAT binary);\n";
        if (commands.empty())
            continue;
        const fs::path file = work / ("copies_" + std::to_string(group) + ".sql");
        std::ofstream(file) << commands;
        script += "'" + pg_bin("psql") + "' -X -q -v ON_ERROR_STOP=1 -h " + server.host + " -p " +
                  std::to_string(server.port) + " -U " + server.user + " -d " + database + " -f '" + file.string() +
                  "' > /dev/null & pids+=($!); ";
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

// The year of a real package: YEAR_TAGS tags sampled together at `instants` instants spread
// evenly over 365 days from START (one per minute at 525,600), so every one of the 2,190
// four-hour chunks holds samples; 4 rows in each configuration table besides the tags.
constexpr int YEAR_TAGS = 20;
constexpr long YEAR_SECONDS = 365L * 24 * 3600;
constexpr long YEAR_CHUNKS = YEAR_SECONDS / (4 * 3600);

void fill_year(PGconn* conn, long instants) {
    std::printf("filling %ld samples of %d tags over a year ...", instants * YEAR_TAGS, YEAR_TAGS);
    std::fflush(stdout);
    const auto start = Clock::now();
    zelq::testing::exec(
        conn,
        "INSERT INTO units (unit_id, unit_name) SELECT k, 'unit ' || k FROM generate_series(1, 4) k;"
        "INSERT INTO metrics (metric_id, metric_name, unit_id) "
        "SELECT k, 'metric ' || k, k FROM generate_series(1, 4) k;"
        "INSERT INTO sources (source_id, source_name) SELECT k, 'source ' || k FROM generate_series(1, 4) k;"
        "INSERT INTO tags (tag_id, tag_name, metric_id, source_id) "
        "SELECT k, 'tag ' || k, 1 + k % 4, 1 + k % 4 FROM generate_series(1, " +
            std::to_string(YEAR_TAGS) + ") k");
    const double step = static_cast<double>(YEAR_SECONDS) / static_cast<double>(instants);
    const long per_statement = 20000;
    for (long from = 0; from < instants; from += per_statement) {
        const long to = std::min(instants, from + per_statement) - 1;
        zelq::testing::exec(conn,
                            "INSERT INTO tsdata (time_stamp, tag_id, value, value_quality) "
                            "SELECT '" +
                                std::string(START) + "'::timestamptz + make_interval(secs => floor(i * " +
                                zelq::floating_form(step) +
                                ")), t, (random() * 1000)::real, "
                                "CASE WHEN (i * 7 + t) % 1000 = 0 THEN 0 WHEN (i + t) % 3 = 0 THEN 256 ELSE NULL "
                                "END::smallint "
                                "FROM generate_series(" +
                                std::to_string(from) + ", " + std::to_string(to) + ") AS i, generate_series(1, " +
                                std::to_string(YEAR_TAGS) + ") AS t");
    }
    zelq::testing::exec(conn, "VACUUM (ANALYZE)");
    std::printf(" %.1f s\n", seconds_since(start));
}

// The export's phases, from the times its stages arrived.
struct Phases {
    double configuration = 0.0;  // start .. configuration written
    double chunk_list = 0.0;     // .. chunk list read
    double first_chunk = 0.0;    // .. first chunk written
    double chunks = 0.0;         // chunk list read .. last chunk written
    double finish = 0.0;         // .. metadata written and package closed
};

using StageTimes = std::vector<std::pair<std::string, Clock::time_point>>;

Phases phases_of(const StageTimes& stages, Clock::time_point started) {
    const auto first = [&](const char* stage, Clock::time_point otherwise) {
        for (const auto& [name, time] : stages) {
            if (name == stage)
                return time;
        }
        return otherwise;
    };
    const auto last = [&](const char* stage, Clock::time_point otherwise) {
        for (auto it = stages.rbegin(); it != stages.rend(); ++it) {
            if (it->first == stage)
                return it->second;
        }
        return otherwise;
    };
    const auto span = [](Clock::time_point from, Clock::time_point to) {
        return std::chrono::duration<double>(to - from).count();
    };
    const Clock::time_point configured = first("config_export_done", started);
    const Clock::time_point listed = first("chunks_prepared", configured);
    const Clock::time_point written = last("chunk_exported", listed);
    return {span(started, configured), span(configured, listed), span(listed, first("chunk_exported", listed)),
            span(listed, written), span(written, first("completed", written))};
}

struct Figures {
    double export_seconds = 1e30, single = 1e30, dump = 1e30, parallel = 1e30, copy = 1e30;
    double peak = 0.0, peak_single = 0.0;
    Phases phases;  // of the best export
    zelq::bundlesave::export_result last;
    std::uintmax_t dump_bytes = 0;
};

// Every side once per repeat, in turn, the order changing from one repeat to the next.
Figures measure(const std::string& database, PGconn* conn, const zelq::DateTime& start, const zelq::DateTime& end,
                int repeats, const fs::path& work) {
    const std::string whole_range = export_select(conn, start, end);
    // The statements the export runs, one per chunk.
    std::vector<std::string> per_chunk;
    for (const auto& chunk : zelq::bundlesave::list_valid_chunks(conn, start, end))
        per_chunk.push_back(export_select(conn, chunk.range_start, chunk.range_end));
    const fs::path dump_dir = work / "dump";

    psql_copy(database, {whole_range});  // warm the cache once
    Figures figures;
    const auto export_once = [&](int readers, double& best, double& peak_seen) {
        StageTimes stages;
        const zelq::bundlesave::progress_callback progress =
            [&stages](const zelq::bundlesave::export_progress_info& info) {
                stages.emplace_back(info.stage, Clock::now());
            };
        reset_peak_rss();
        const double baseline = current_rss_mib();
        const auto started = Clock::now();
        figures.last = zelq::bundlesave::export_zelq_optimized(
            conn, start, end, work.string(), std::string("bench"), progress, [](const std::string&) {}, readers);
        const double elapsed = seconds_since(started);
        peak_seen = std::max(peak_seen, peak_rss_mib() - baseline);
        if (figures.last.status != "success")
            throw std::runtime_error("export failed: " + figures.last.message.value_or(""));
        if (elapsed < best && readers == zelq::bundlesave::kDefaultReaderConnections)
            figures.phases = phases_of(stages, started);
        best = std::min(best, elapsed);
    };
    for (int run = 0; run < repeats; ++run) {
        const bool export_first = run % 2 == 0;
        if (export_first)
            export_once(zelq::bundlesave::kDefaultReaderConnections, figures.export_seconds, figures.peak);
        fs::remove_all(dump_dir);
        figures.dump = std::min(figures.dump, run_client(pg_bin("pg_dump"), {"-Fd", "-j", "4", "-Z", "1", "-f",
                                                                             dump_dir.string(), "-d", database}));
        figures.parallel = std::min(figures.parallel, parallel_psql_copies(database, per_chunk, 4, work));
        if (!export_first)
            export_once(zelq::bundlesave::kDefaultReaderConnections, figures.export_seconds, figures.peak);
        export_once(1, figures.single, figures.peak_single);
        figures.copy = std::min(figures.copy, psql_copy(database, {whole_range}));
    }
    for (const auto& entry : fs::recursive_directory_iterator(dump_dir)) {
        if (entry.is_regular_file())
            figures.dump_bytes += entry.file_size();
    }
    fs::remove_all(dump_dir);
    return figures;
}

void print_figures(const Figures& figures, int repeats) {
    const auto& exported = figures.last.tsdata_export;
    std::int64_t largest = 0;
    for (const auto& chunk : exported.exported_chunks)
        largest = std::max(largest, chunk.row_count);
    const double largest_array_mib = static_cast<double>(largest) * 20.0 / 1048576.0;
    std::printf("rows exported: %s in %zu chunks (largest %s rows, sample array %.1f MiB)\n",
                zelq::group_thousands(static_cast<long long>(exported.total_rows)).c_str(),
                exported.exported_chunks.size(), zelq::group_thousands(static_cast<long long>(largest)).c_str(),
                largest_array_mib);
    std::printf("package %.1f MiB, pg_dump directory %.1f MiB; best of %d, sides alternated\n",
                figures.last.total_size_mb, static_cast<double>(figures.dump_bytes) / 1048576.0, repeats);
    std::printf("export_zelq_optimized, %d reader connections  %8.3f s\n", zelq::bundlesave::kDefaultReaderConnections,
                figures.export_seconds);
    std::printf("(a) pg_dump -Fd -j 4 -Z 1 of the database       %8.3f s   ratio %.3f (goal <= 1.0)\n", figures.dump,
                figures.export_seconds / figures.dump);
    std::printf("(b) 4 psql binary COPYs of the rows it reads    %8.3f s   ratio %.3f (goal <= 1.2)\n",
                figures.parallel, figures.export_seconds / figures.parallel);
    std::printf("    export with one reader connection          %8.3f s   ratio %.3f\n", figures.single,
                figures.export_seconds / figures.single);
    std::printf("(c) one psql binary \\copy of the rows it reads %8.3f s   one reader's ratio %.3f\n", figures.copy,
                figures.single / figures.copy);
    std::printf(
        "peak memory of the export: %.1f MiB above its start (%.2f x the largest chunk's array); "
        "one reader %.1f MiB (%.2f x)\n",
        figures.peak, figures.peak / largest_array_mib, figures.peak_single, figures.peak_single / largest_array_mib);
}

void print_phases(const Phases& phases) {
    std::printf(
        "phases of the best export: configuration %.3f s, chunk list %.3f s, first chunk %.3f s, "
        "all chunks %.3f s, metadata and close %.3f s\n",
        phases.configuration, phases.chunk_list, phases.first_chunk, phases.chunks, phases.finish);
}

}  // namespace

int main() {
    try {
        zelq::bundlesave::initialize_module();
        const long samples = env_number("ZELQ_BENCH_SAMPLES", 10000000);
        const int repeats = static_cast<int>(std::max(1L, env_number("ZELQ_BENCH_REPEATS", 3)));
        const fs::path work = fs::temp_directory_path() / ("zelq_export_bench_" + std::to_string(getpid()));
        fs::create_directories(work);
        const zelq::DateTime start = zelq::parse_iso_form(START);
        {
            zelq::testing::ScratchDatabase source("zelq_template", "zelq_bench_export");
            zelq::PgConnPtr conn = source.connect();
            const long seconds = fill(conn.get(), samples);
            const zelq::DateTime end =
                zelq::utc_from_unix_seconds(zelq::to_unix_seconds(start) + static_cast<double>(seconds));
            const Figures figures = measure(source.name(), conn.get(), start, end, repeats, work);
            print_figures(figures, repeats);
        }
        {
            // One per minute unless ZELQ_BENCH_YEAR_SAMPLES or ZELQ_BENCH_SAMPLES asks for another
            // count; at least one instant per chunk, at most one per minute.
            const long wanted =
                env_number("ZELQ_BENCH_YEAR_SAMPLES",
                           std::getenv("ZELQ_BENCH_SAMPLES") != nullptr ? samples : YEAR_SECONDS / 60 * YEAR_TAGS);
            const long instants = std::clamp(wanted / YEAR_TAGS, YEAR_CHUNKS, YEAR_SECONDS / 60);
            std::printf("\nthe shape of a real package: a year of %d tags, %ld chunks of 4 hours\n", YEAR_TAGS,
                        YEAR_CHUNKS);
            zelq::testing::ScratchDatabase source("zelq_template", "zelq_bench_year");
            zelq::PgConnPtr conn = source.connect();
            fill_year(conn.get(), instants);
            const zelq::DateTime end = zelq::utc_from_unix_seconds(zelq::to_unix_seconds(start) + YEAR_SECONDS);
            const Figures figures = measure(source.name(), conn.get(), start, end, repeats, work);
            print_figures(figures, repeats);
            print_phases(figures.phases);
        }
        fs::remove_all(work);
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "export benchmark failed: %s\n", error.what());
        return 1;
    }
}
