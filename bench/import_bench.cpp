// Import benchmark: a package of at least 10 million samples over several chunks, imported by
// import_complete_zelq with 1 and with 4 workers into fresh databases made from the template,
// against psql's \copy of the same rows in binary format. Figures only; no assertion.
//
// The server comes from ZELQ_TEST_PGHOST / PGPORT / PGUSER / PGPASSWORD: start a cluster with
// scripts/devserver (its password file gives the password) and export them, or use bench/run.
// ZELQ_BENCH_SAMPLES overrides the sample count (default 10,000,000); ZELQ_BENCH_VERBOSE=1 shows
// the import's lines with their times on standard error.

#include "binary_insert.h"
#include "bundlesave_module.h"
#include "conninfo.h"
#include "export_pipeline.h"
#include "module_load.h"
#include "package_import.h"
#include "package_validation.h"
#include "test_server.h"
#include "text_forms.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;
using zelq::testing::ScratchDatabase;

constexpr int TAGS = 1000;
constexpr double SPAN_SECONDS = 96 * 3600.0;  // 24 chunks of 4 hours
constexpr double START = 1704067200.0;        // 2024-01-01 00:00 UTC

std::size_t sample_count() {
    const char* text = std::getenv("ZELQ_BENCH_SAMPLES");
    return text != nullptr ? static_cast<std::size_t>(std::stoull(text)) : 10'000'000;
}

// Fills tsdata with `total` samples, time-ordered, TAGS tags per instant, one chunk at a time.
void fill(PGconn* conn, std::size_t total) {
    const std::size_t instants = total / TAGS;
    const double step = SPAN_SECONDS / static_cast<double>(instants);
    const std::size_t per_batch = 200 * 1000 / TAGS;
    zelq::streamrail::SampleArray batch;
    for (std::size_t first = 0; first < instants; first += per_batch) {
        batch.clear();
        const std::size_t last = std::min(instants, first + per_batch);
        for (std::size_t i = first; i < last; ++i) {
            for (int tag = 1; tag <= TAGS; ++tag) {
                batch.push_back(START + static_cast<double>(i) * step + 0.000123, tag,
                                static_cast<double>(i % 977) * 0.25 + tag);
            }
        }
        zelq::streamrail::insert_tsdata_binary(conn, batch);
    }
}

// One unit, metric and source and a tag per tag id: a package import needs its configuration.
void fill_configuration(PGconn* conn) {
    zelq::testing::exec(conn,
                        "INSERT INTO units (unit_name, unit_name_zh) VALUES ('kW', '千瓦');"
                        "INSERT INTO metrics (metric_name, metric_name_zh, unit_id) VALUES ('power', '功率', 1);"
                        "INSERT INTO sources (source_name, source_type, interval_msec) VALUES ('bench', 'plc', 1000);"
                        "INSERT INTO tags (tag_id, tag_name, metric_id, source_id, source_tagname) "
                        "SELECT t, 'tag_' || t, 1, 1, 'PLC.' || t FROM generate_series(1, " +
                            std::to_string(TAGS) + ") AS t");
}

std::string dsn_for(const std::string& database) {
    const auto& server = zelq::testing::test_server();
    return zelq::build_conninfo({{"host", server.host},
                                 {"port", std::to_string(server.port)},
                                 {"user", server.user},
                                 {"password", server.password},
                                 {"dbname", database}});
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

struct import_figures {
    double seconds = 0;
    double peak_mib = 0;
    double load_seconds = 0;     // the file loop
    double rebuild_seconds = 0;  // key and indexes
};

// The file loop's wall time and the index rebuild's time, from the import summary.
std::pair<double, double> phases_of(const zelq::JsonValue& summary) {
    double load = 0;
    if (const zelq::JsonValue* parallel = summary.find("parallel_seconds")) {
        load = parallel->as_double();
    } else {
        for (const auto& detail : summary.find("import_details")->as_array()) {
            load += detail.find("total_time_ms")->as_double() / 1000.0;
        }
    }
    const zelq::JsonValue* indexes = summary.find("indexes");
    const zelq::JsonValue* rebuild = indexes != nullptr ? indexes->find("seconds") : nullptr;
    return {load, rebuild != nullptr ? rebuild->as_double() : 0.0};
}

import_figures timed_import(const std::string& package, int workers, std::size_t expected, const fs::path& phase_file) {
    ScratchDatabase target;
    const auto figures = in_child([&] {
        auto conn = target.connect();
        zelq::bundleload::package_import_options options;
        options.parallel_workers = workers;
        options.worker_dsn = dsn_for(target.name());
        const auto started = std::chrono::steady_clock::now();
        const bool verbose = std::getenv("ZELQ_BENCH_VERBOSE") != nullptr;
        const auto result =
            zelq::bundleload::import_complete_zelq(conn.get(), package, options, [&](const std::string& line) {
                if (verbose) {
                    const double at = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
                    std::cerr << "[" << zelq::two_decimals_form(at) << "s] " << line << "\n";
                }
            });
        const zelq::JsonValue* rows = result.tsdata_import ? result.tsdata_import->find("total_rows") : nullptr;
        if (result.status != "success" || rows == nullptr || rows->as_int64() != static_cast<std::int64_t>(expected)) {
            std::cerr << "import failed: " << result.error.value_or("wrong row count") << std::endl;
            return false;
        }
        const auto phases = phases_of(*result.tsdata_import);
        std::FILE* out = std::fopen(phase_file.c_str(), "w");
        if (out == nullptr)
            return false;
        std::fprintf(out, "%.17g %.17g\n", phases.first, phases.second);
        std::fclose(out);
        return true;
    });
    import_figures result{figures.first, figures.second};
    std::FILE* in = std::fopen(phase_file.c_str(), "r");
    if (in == nullptr || std::fscanf(in, "%lf %lf", &result.load_seconds, &result.rebuild_seconds) != 2) {
        throw std::runtime_error("no phase figures");
    }
    std::fclose(in);
    return result;
}

}  // namespace

int main() {
    try {
        zelq::bundlesave::initialize_module();
        zelq::bundleload::initialize_module();
        const std::size_t total = sample_count() / TAGS * TAGS;
        const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
        std::cout << "import benchmark: " << zelq::group_thousands(static_cast<long long>(total)) << " samples, "
                  << TAGS << " tags, 24 chunks, " << cores << " cores" << std::endl;

        ScratchDatabase source;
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
        source_conn.reset();
        std::cout << "package: "
                  << zelq::two_decimals_form(static_cast<double>(fs::file_size(exported.final_zip_path)) / 1048576.0)
                  << " MiB, COPY file: "
                  << zelq::two_decimals_form(static_cast<double>(fs::file_size(copy_file)) / 1048576.0) << " MiB"
                  << std::endl;

        double copy_seconds = 0;
        {
            ScratchDatabase target;
            copy_seconds =
                in_child([&] {
                    return run_psql(target.name(), "\\copy tsdata FROM '" + copy_file + "' WITH (FORMAT binary)");
                }).first;
        }
        // The validator's detailed check streams its members: its peak stays near an idle child's.
        const double idle_mib = in_child([] { return true; }).second;
        const auto validated = in_child([&] {
            return zelq::bundleload::validate_export_package(exported.final_zip_path, true, [](const std::string&) {
                   }).overall_status == "excellent";
        });
        const auto one = timed_import(exported.final_zip_path, 1, total, work / "phases");
        const auto four = timed_import(exported.final_zip_path, 4, total, work / "phases");
        fs::remove_all(work);

        const double goal_speedup = 0.6 * std::min(4u, cores);
        const auto row = [](const char* label, const import_figures& figures) {
            std::cout << label << zelq::two_decimals_form(figures.seconds) << " s (file loop "
                      << zelq::two_decimals_form(figures.load_seconds) << " s, index rebuild "
                      << zelq::two_decimals_form(figures.rebuild_seconds) << " s), peak "
                      << zelq::two_decimals_form(figures.peak_mib) << " MiB\n";
        };
        std::cout << "psql \\copy tsdata FROM (binary):     " << zelq::two_decimals_form(copy_seconds) << " s\n";
        std::cout << "validate_export_package (detailed): " << zelq::two_decimals_form(validated.first) << " s, peak "
                  << zelq::two_decimals_form(validated.second) << " MiB (idle child "
                  << zelq::two_decimals_form(idle_mib) << " MiB)\n";
        row("import_complete_zelq, 1 worker:     ", one);
        row("import_complete_zelq, 4 workers:    ", four);
        std::cout << "ratio 1 worker / raw COPY:          " << zelq::two_decimals_form(one.seconds / copy_seconds)
                  << " (goal <= 1.30)\n"
                  << "speed-up 4 workers over 1:          " << zelq::two_decimals_form(one.seconds / four.seconds)
                  << " (goal >= " << zelq::two_decimals_form(goal_speedup) << " with " << cores << " cores)\n"
                  << "speed-up of the file loop alone:    "
                  << zelq::two_decimals_form(one.load_seconds / four.load_seconds) << std::endl;
        return 0;
    } catch (const std::exception& error) {
        std::cerr << "import benchmark failed: " << error.what() << std::endl;
        return 1;
    }
}
