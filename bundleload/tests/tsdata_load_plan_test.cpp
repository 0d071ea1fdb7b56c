#include "tsdata_load_plan.h"

#include "import_test_support.h"
#include "test_server.h"
#include "text_forms.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using zelq::bundleload::import_test::tsdata_index_count;
using zelq::testing::exec;
using zelq::testing::query_value;
using zelq::testing::ScratchDatabase;

constexpr double START = 1704067200.0;  // 2024-01-01 00:00 UTC, a chunk boundary
constexpr double CHUNK = 4 * 3600.0;    // the template's chunk interval

std::string float_array(const std::vector<double>& values) {
    std::string text = "'{";
    for (const double value : values)
        text += (text.size() > 2 ? "," : "") + zelq::floating_form(value);
    return text + "}'::float8[]";
}

// How many of `probes` no chunk of tsdata covers.
std::string uncovered(PGconn* conn, const std::vector<double>& probes) {
    return query_value(conn, "SELECT count(*) FROM unnest(" + float_array(probes) +
                                 ") AS p WHERE NOT EXISTS (SELECT 1 FROM timescaledb_information.chunks c "
                                 "WHERE c.hypertable_name = 'tsdata' AND c.range_start <= to_timestamp(p) "
                                 "AND c.range_end > to_timestamp(p))");
}

std::string chunk_count(PGconn* conn) {
    return query_value(conn, "SELECT count(*) FROM timescaledb_information.chunks WHERE hypertable_name = 'tsdata'");
}

// Probes in `chunks` consecutive chunks from the one after START's, one in each.
std::vector<double> one_per_chunk(int chunks) {
    std::vector<double> probes;
    for (int k = 1; k <= chunks; ++k)
        probes.push_back(START + k * CHUNK + 600);
    return probes;
}

// Every probe ends up in a chunk, over several batches: an instant already covered, the same
// instant twice, two instants of one chunk, a chunk's first instant and the microsecond before
// the next chunk. The chunk that was there and its samples stay as they were; no placeholder
// remains.
TEST(TsdataLoadPlan, PlannedChunksCoverEveryProbeAndLeaveSamplesAlone) {
    ScratchDatabase db;
    auto conn = db.connect();
    exec(conn.get(), "INSERT INTO tsdata VALUES ('2024-01-01 01:00+00', 0, 5, 256), ('2024-01-01 01:00+00', 3, 7, 0)");
    const std::string existing =
        query_value(conn.get(),
                    "SELECT chunk_name || ' ' || range_start FROM timescaledb_information.chunks "
                    "WHERE hypertable_name = 'tsdata'");
    zelq::bundleload::tsdata_load_plan plan;
    plan.chunk_probes = one_per_chunk(300);
    plan.chunk_probes.push_back(START + 2 * 3600);            // in the chunk that is there
    plan.chunk_probes.push_back(START + CHUNK + 600);         // twice the same instant
    plan.chunk_probes.push_back(START + 2 * CHUNK + 7200);    // a second instant of one chunk
    plan.chunk_probes.push_back(START + 301 * CHUNK);         // the first instant of a chunk
    plan.chunk_probes.push_back(START + 302 * CHUNK - 1e-6);  // the last microsecond of that chunk
    zelq::bundleload::create_planned_chunks(conn.get(), plan);
    EXPECT_EQ(uncovered(conn.get(), plan.chunk_probes), "0");
    EXPECT_EQ(chunk_count(conn.get()), "302");
    EXPECT_EQ(query_value(conn.get(),
                          "SELECT count(*) FROM timescaledb_information.chunks WHERE hypertable_name = 'tsdata' "
                          "AND chunk_name || ' ' || range_start = '" +
                              existing + "'"),
              "1");
    EXPECT_EQ(query_value(conn.get(), "SELECT string_agg(tag_id || ':' || value, ',' ORDER BY tag_id) FROM tsdata"),
              "0:5,3:7");
    EXPECT_EQ(tsdata_index_count(conn.get()), "3");
}

// An instant the server refuses costs only its own chunk: the others of its batch are created.
TEST(TsdataLoadPlan, ARefusedProbeLeavesTheOtherChunksCreated) {
    ScratchDatabase db;
    auto conn = db.connect();
    const std::vector<double> probes = one_per_chunk(200);
    const double refused = probes[77];
    exec(conn.get(),
         "CREATE FUNCTION refuse_one() RETURNS trigger LANGUAGE plpgsql AS $$BEGIN "
         "IF NEW.time_stamp = to_timestamp(" +
             zelq::floating_form(refused) +
             ") THEN RAISE EXCEPTION 'refused'; END IF; RETURN NEW; END$$;"
             "CREATE TRIGGER refuse_one BEFORE INSERT ON tsdata FOR EACH ROW EXECUTE FUNCTION refuse_one()");
    zelq::bundleload::tsdata_load_plan plan;
    plan.chunk_probes = probes;
    zelq::bundleload::create_planned_chunks(conn.get(), plan);
    EXPECT_EQ(uncovered(conn.get(), probes), "1");
    EXPECT_EQ(uncovered(conn.get(), {refused}), "1");
    EXPECT_EQ(chunk_count(conn.get()), "199");
    EXPECT_EQ(query_value(conn.get(), "SELECT count(*) FROM tsdata"), "0");
}

// The number of transactions committed in the connection's database, with this session's
// own counted.
long long commits(PGconn* conn) {
    exec(conn, "SELECT pg_stat_force_next_flush()");
    return std::stoll(query_value(conn, "SELECT xact_commit FROM pg_stat_database WHERE datname = current_database()"));
}

// Chunks come in a few transactions, not in one (or two) per chunk. The real extension's job
// scheduler commits a few transactions of its own in a new database meanwhile.
TEST(TsdataLoadPlan, PlannedChunksAreCreatedInAFewTransactions) {
    ScratchDatabase db;
    auto conn = db.connect();
    zelq::bundleload::tsdata_load_plan plan;
    plan.chunk_probes = one_per_chunk(300);
    const long long before = commits(conn.get());
    zelq::bundleload::create_planned_chunks(conn.get(), plan);
    const long long after = commits(conn.get());
    EXPECT_EQ(chunk_count(conn.get()), "300");
    EXPECT_LT(after - before, 100) << "transactions for 300 chunks";
}

}  // namespace
