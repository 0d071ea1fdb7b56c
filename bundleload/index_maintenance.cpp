#include "index_maintenance.h"

#include "log_text.h"
#include "statement_runner.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <functional>
#include <optional>

namespace zelq::bundleload {

namespace {

const std::string CHUNK_SCHEMA_PREFIX = "_timescaledb_internal.";

const char DUPLICATE_TABLE[] = "42P07";
const char DUPLICATE_OBJECT[] = "42710";
const char INVALID_TABLE_DEFINITION[] = "42P16";

const std::string UNCOMPRESSED_CHUNKS_SQL =
    "SELECT chunk_name FROM timescaledb_information.chunks "
    "WHERE hypertable_name = 'tsdata' AND NOT is_compressed "
    "ORDER BY range_start";

// The same with the chunks that were compressed and have received rows since (TimescaleDB's
// partially compressed status, bit 8 of its catalog's chunk status).
const std::string CATALOG_PRESENT_SQL = "SELECT to_regclass('_timescaledb_catalog.chunk') IS NOT NULL";
const std::string CHUNKS_TO_COMPRESS_SQL =
    "SELECT c.chunk_name FROM timescaledb_information.chunks c "
    "JOIN _timescaledb_catalog.chunk ch ON ch.schema_name = c.chunk_schema AND ch.table_name = c.chunk_name "
    "WHERE c.hypertable_name = 'tsdata' AND (NOT c.is_compressed OR ch.status & 8 = 8) "
    "ORDER BY c.range_start";

const std::string UNCOMPRESSED_CHUNKS_BEFORE_SQL =
    "SELECT chunk_name "
    "FROM timescaledb_information.chunks "
    "WHERE hypertable_name = 'tsdata' "
    "AND NOT is_compressed "
    "AND range_end <= $1";

const std::string COMPRESS_CHUNK_SQL = "SELECT compress_chunk($1)";

// The key built as a unique index beside the other two, then made the key.
const std::string CREATE_KEY_INDEX_SQL = "CREATE UNIQUE INDEX tsdata_pkey ON tsdata (tag_id, time_stamp)";
const std::string KEY_FROM_INDEX_SQL =
    "ALTER TABLE tsdata ADD CONSTRAINT tsdata_pkey PRIMARY KEY USING INDEX tsdata_pkey";
const std::string KEY_CONSTRAINT_EXISTS_SQL =
    "SELECT EXISTS (SELECT 1 FROM pg_catalog.pg_constraint WHERE conrelid = 'tsdata'::regclass "
    "AND conname = 'tsdata_pkey' AND contype = 'p')";
const std::string DROP_KEY_INDEX_SQL = "DROP INDEX IF EXISTS tsdata_pkey";
// tsdata is a hypertable of the real extension (whose catalog the stand-in does not have).
const std::string REAL_HYPERTABLE_SQL =
    "SELECT to_regclass('_timescaledb_catalog.hypertable') IS NOT NULL AND EXISTS ("
    "SELECT 1 FROM timescaledb_information.hypertables WHERE hypertable_schema = 'public' "
    "AND hypertable_name = 'tsdata')";

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::vector<std::string> first_column(const PGresult* result) {
    std::vector<std::string> values;
    const int rows = PQntuples(result);
    values.reserve(static_cast<std::size_t>(rows));
    for (int row = 0; row < rows; ++row)
        values.emplace_back(PQgetvalue(result, row, 0));
    return values;
}

// The server's word that the key or index is there already: a relation or constraint of its name,
// or a key of the table under another name.
bool names_existing_object(const zelq::Error& error) {
    const std::string& state = error.sqlstate();
    return state == DUPLICATE_TABLE || state == DUPLICATE_OBJECT || state == INVALID_TABLE_DEFINITION;
}

void compress_chunk(PGconn* conn, const std::string& qualified_name) {
    run_statement(conn, COMPRESS_CHUNK_SQL, {{qualified_name}});
}

// The before_time as a statement parameter: ISO text, with the offset when it has one.
std::string parameter_text(const zelq::DateTime& value) {
    return zelq::display_form(value);
}

}  // namespace

std::vector<std::string> drop_tsdata_indexes(PGconn* conn, bool quiet, const zelq::line_sink& line_sink) {
    require_open_connection(conn);
    std::vector<std::string> executed;
    for (const auto& statement : TSDATA_DROP_INDEX_DDL) {
        try {
            run_statement(conn, statement);
            executed.push_back(statement);
        } catch (const std::exception& error) {
            if (!quiet)
                zelq::emit_lines(line_sink,
                                 std::string("  ⚠ 摘除索引失败（已忽略）: ") + single_line_text(error.what()));
        }
    }
    zelq::emit_lines(line_sink,
                     "  已摘除 tsdata 索引 " + std::to_string(executed.size()) + " 个（导入结束后会在压缩之后重建）");
    return executed;
}

namespace {

enum class build_outcome { rebuilt, skipped };

build_outcome build_one(PGconn* conn, const std::string& statement) {
    try {
        run_statement(conn, statement);
        return build_outcome::rebuilt;
    } catch (const zelq::Error& error) {
        if (names_existing_object(error))
            return build_outcome::skipped;
        throw;
    }
}

bool key_constraint_exists(PGconn* conn) {
    return zelq::first_value(run_statement(conn, KEY_CONSTRAINT_EXISTS_SQL).get()) == "t";
}

// The key on a connection of its own: a unique index, then the constraint over it. A server
// that refuses a key over an existing index gets the plain statement instead; TimescaleDB's
// hypertables always refuse it, so there the plain statement comes first (a unique index of
// the key's name left without its constraint is replaced).
build_outcome build_key(PGconn* conn) {
    if (zelq::first_value(run_statement(conn, REAL_HYPERTABLE_SQL).get()) == "t") {
        if (build_one(conn, TSDATA_INDEX_DDL[0]) == build_outcome::rebuilt)
            return build_outcome::rebuilt;
        if (key_constraint_exists(conn))
            return build_outcome::skipped;
        run_statement(conn, DROP_KEY_INDEX_SQL);
        run_statement(conn, TSDATA_INDEX_DDL[0]);
        return build_outcome::rebuilt;
    }
    if (build_one(conn, CREATE_KEY_INDEX_SQL) == build_outcome::skipped && key_constraint_exists(conn)) {
        return build_outcome::skipped;
    }
    try {
        run_statement(conn, KEY_FROM_INDEX_SQL);
    } catch (const std::exception&) {
        run_statement(conn, DROP_KEY_INDEX_SQL);
        run_statement(conn, TSDATA_INDEX_DDL[0]);
    }
    return build_outcome::rebuilt;
}

}  // namespace

namespace {

// The chunks never compressed and, where the server keeps TimescaleDB's catalog, those
// compressed before that received rows since; in the order of their range.
std::vector<std::string> chunks_to_compress(PGconn* conn) {
    try {
        if (zelq::first_value(run_statement(conn, CATALOG_PRESENT_SQL).get()) == "t")
            return first_column(run_statement(conn, CHUNKS_TO_COMPRESS_SQL).get());
    } catch (const std::exception&) {
        // A catalog of another shape: the chunks never compressed at least.
    }
    return first_column(run_statement(conn, UNCOMPRESSED_CHUNKS_SQL).get());
}

}  // namespace

index_rebuild_summary rebuild_tsdata_indexes(PGconn* conn, const zelq::line_sink& line_sink) {
    return rebuild_tsdata_indexes(conn, line_sink, nullptr);
}

index_rebuild_summary rebuild_tsdata_indexes(PGconn* conn, const zelq::line_sink& line_sink,
                                             const worker_links* links) {
    require_open_connection(conn);
    const auto started = std::chrono::steady_clock::now();
    index_rebuild_summary summary;
    std::vector<std::optional<build_outcome>> built(TSDATA_INDEX_DDL.size());
    // With links: three builds at once, each on a connection of its own; else one after the
    // other on `conn`.
    const bool parallel = links != nullptr && links->count > 1;
    std::vector<std::function<void(PGconn*)>> jobs;
    if (parallel) {
        jobs.emplace_back([&built](PGconn* worker) { built[0] = build_key(worker); });
    } else {
        jobs.emplace_back([&built](PGconn* worker) { built[0] = build_one(worker, TSDATA_INDEX_DDL[0]); });
    }
    for (std::size_t i = 1; i < TSDATA_INDEX_DDL.size(); ++i)
        jobs.emplace_back([&built, i](PGconn* worker) { built[i] = build_one(worker, TSDATA_INDEX_DDL[i]); });
    worker_links three;
    if (parallel) {
        three = *links;
        three.count = jobs.size();
    }
    const auto failures = run_on_worker_connections(conn, parallel ? &three : nullptr, jobs);
    if (PQstatus(conn) != CONNECTION_OK) {
        // Lost on the way: what was not built is the lost connection's doing, not a failure of its own.
        const auto first = std::find_if(failures.begin(), failures.end(), [](const auto& f) { return f.has_value(); });
        throw ConnectionLostError(single_line_text(first != failures.end() ? (*first)->message : PQerrorMessage(conn)));
    }
    if (failures[0])
        summary.key_sqlstate = failures[0]->sqlstate;
    for (std::size_t i = 0; i < TSDATA_INDEX_DDL.size(); ++i) {
        if (failures[i]) {
            summary.errors.push_back(failures[i]->message);
            zelq::emit_lines(line_sink, "  ✗ 重建索引失败: " + single_line_text(failures[i]->message));
        } else if (built[i] == build_outcome::rebuilt) {
            ++summary.rebuilt;
        } else {
            ++summary.skipped;
        }
    }
    const double elapsed = seconds_since(started);
    zelq::emit_lines(line_sink, "  已重建 tsdata 索引 " + std::to_string(summary.rebuilt) + " 个（跳过 " +
                                    std::to_string(summary.skipped) + " 个），耗时 " +
                                    zelq::two_decimals_form(elapsed) + "s");
    summary.seconds = zelq::round_to_2(elapsed);
    return summary;
}

compression_summary compress_all_tsdata_chunks(PGconn* conn, const zelq::line_sink& line_sink) {
    return compress_all_tsdata_chunks(conn, line_sink, nullptr);
}

compression_summary compress_all_tsdata_chunks(PGconn* conn, const zelq::line_sink& line_sink,
                                               const worker_links* links) {
    require_open_connection(conn);
    const std::vector<std::string> names = chunks_to_compress(conn);
    compression_summary summary;
    summary.chunks_found = static_cast<std::int64_t>(names.size());
    if (names.empty()) {
        zelq::emit_lines(line_sink, "  没有需要压缩的 chunk");
        return summary;
    }
    const std::string total = std::to_string(names.size());
    zelq::emit_lines(line_sink, "  开始压缩 " + total + " 个 chunk ...");
    const auto started = std::chrono::steady_clock::now();
    std::vector<std::function<void(PGconn*)>> jobs;
    for (const auto& name : names)
        jobs.emplace_back([name](PGconn* worker) { compress_chunk(worker, CHUNK_SCHEMA_PREFIX + name); });
    // Different chunks compress at once on the workers' connections; the lines come in chunk
    // order, each as soon as its chunk and those before it are done. A chunk that failed on a
    // lost connection and what follows it get no line: that is the connection's doing.
    jobs_in_order report(names.size(), [&](std::size_t index, const std::optional<job_failure>& failure) {
        const std::size_t k = index + 1;
        if (failure) {
            ++summary.chunks_failed;
            zelq::emit_lines(line_sink, "    ✗ 压缩失败 " + names[index] + ": " + single_line_text(failure->message));
        } else {
            ++summary.chunks_compressed;
        }
        if (k % 20 == 0 || k == names.size())
            zelq::emit_lines(line_sink, "    压缩进度 " + std::to_string(k) + "/" + total);
    });
    const auto failures = run_on_worker_connections(conn, links, jobs, std::ref(report));
    const auto lost = std::find_if(failures.begin(), failures.end(),
                                   [](const auto& failure) { return failure && failure->connection_lost; });
    if (lost != failures.end())
        throw ConnectionLostError(single_line_text((*lost)->message));
    summary.seconds = zelq::round_to_2(seconds_since(started));
    zelq::emit_lines(line_sink, "  压缩完成: " + std::to_string(summary.chunks_compressed) + "/" + total + "，耗时 " +
                                    zelq::two_decimals_form(summary.seconds) + "s");
    return summary;
}

chunk_compression_result compress_chunks_before_time(PGconn* conn, const zelq::DateTime& before_time,
                                                     const zelq::line_sink& line_sink) {
    chunk_compression_result result;
    try {
        const std::vector<std::string> names =
            first_column(run_statement(conn, UNCOMPRESSED_CHUNKS_BEFORE_SQL, {{parameter_text(before_time)}}).get());
        result.chunks_found = static_cast<std::int64_t>(names.size());
        if (names.empty()) {
            zelq::emit_lines(line_sink,
                             "    没有找到需要压缩的chunk (before_time: " + zelq::display_form(before_time) + ")");
            return result;
        }
        zelq::emit_lines(line_sink, "    找到 " + std::to_string(names.size()) + " 个需要压缩的chunk");
        for (const auto& name : names) {
            const std::string qualified = CHUNK_SCHEMA_PREFIX + name;
            try {
                compress_chunk(conn, qualified);
                ++result.chunks_compressed;
                result.compressed_chunks.push_back(qualified);
                zelq::emit_lines(line_sink, "    ✓ 压缩完成: " + qualified);
            } catch (const std::exception& error) {
                ++result.chunks_failed;
                result.failed_chunks.push_back({qualified, error.what()});
                zelq::emit_lines(line_sink, "    ✗ 压缩失败 " + qualified + ": " + single_line_text(error.what()));
            }
        }
        zelq::emit_lines(line_sink, "    总计压缩了 " + std::to_string(result.chunks_compressed) + "/" +
                                        std::to_string(result.chunks_found) + " 个chunk");
    } catch (const std::exception& error) {
        zelq::emit_lines(line_sink, std::string("    压缩查询失败: ") + single_line_text(error.what()));
        result.error = error.what();
    }
    return result;
}

}  // namespace zelq::bundleload
