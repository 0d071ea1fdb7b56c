// Chunks of the TimescaleDB stand-in: created when rows reach a new 4-hour interval of tsdata
// (INSERT, text COPY, binary COPY), listed in timescaledb_information.chunks, compressed by mark.
#include "standin_support.h"
#include "timescale_kind.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using zelq::PgResultPtr;
using zelq::server_tests::BinarySample;
using zelq::server_tests::copy_binary;
using zelq::server_tests::copy_text;
using zelq::server_tests::micros_since_2000;
using zelq::server_tests::NoticeLog;
using zelq::server_tests::rows_of;
using zelq::server_tests::run;
using zelq::server_tests::Sample;
using zelq::testing::exec;
using zelq::testing::query_value;
using zelq::testing::ScratchDatabase;

using Rows = std::vector<std::vector<std::string>>;

// The ranges are listed in start order, so results can be compared with a fixed list.
const char* const kChunkRanges =
    "SELECT range_start, range_end FROM timescaledb_information.chunks"
    " WHERE hypertable_name = 'tsdata' ORDER BY range_start";

Rows chunk_ranges(PGconn* conn) {
    return rows_of(conn, kChunkRanges);
}

// The three ways rows reach tsdata, each of which must create chunks.
enum class LoadPath { insert, text_copy, binary_copy };

// name labels the case in the trace of a failed expectation.
struct LoadCase {
    const char* name;
    LoadPath path;
};

// Samples at 2024-03-01 03:59:59, 04:00:00 (the next interval starts there), 09:30 and, past
// the end of the year 1999, 1999-12-31 22:00 (an instant before the binary epoch).
void load_samples(PGconn* conn, LoadPath path) {
    // Each sample holds a time, tag, value and quality. 03:59:59 and 04:00:00 fall in neighbouring
    // 4-hour intervals, and 09:30 falls in 08:00 to 12:00.
    const std::vector<Sample> samples = {{"2024-03-01 03:59:59+00", 1, 1.0f, 256},
                                         {"2024-03-01 04:00:00+00", 1, 2.0f, 256},
                                         {"2024-03-01 09:30:00+00", 2, 3.0f, 0},
                                         {"1999-12-31 22:00:00+00", 3, 4.0f, 256}};
    switch (path) {
        case LoadPath::insert:
            for (const Sample& s : samples) {
                // std::to_string of a float prints six decimals, for example "1.000000".
                exec(conn, "INSERT INTO tsdata VALUES ('" + s.time_stamp + "', " + std::to_string(s.tag_id) + ", " +
                               std::to_string(s.value) + ", " + std::to_string(s.value_quality) + ")");
            }
            break;
        case LoadPath::text_copy:
            copy_text(conn, samples);
            break;
        case LoadPath::binary_copy:
            // The binary path takes microseconds since 2000-01-01, so the 1999 sample is a
            // negative count.
            copy_binary(conn, {{micros_since_2000(2024, 3, 1, 3, 59, 59), 1, 1.0f, 256},
                               {micros_since_2000(2024, 3, 1, 4), 1, 2.0f, 256},
                               {micros_since_2000(2024, 3, 1, 9, 30), 2, 3.0f, 0},
                               {micros_since_2000(1999, 12, 31, 22), 3, 4.0f, 256}});
            break;
    }
}

// Every path must give the same four ranges. 1999-12-31 22:00 is 2 hours before the epoch, and its
// interval is 20:00 to 00:00. This shows that negative times round down to a 4-hour boundary, not
// toward zero.
TEST(StandinChunks, RowsInANewIntervalCreateAChunkOnEveryLoadPath) {
    ZELQ_SKIP_ON_REAL_TIMESCALEDB("these tests pin the stand-in's chunk bookkeeping");
    const std::vector<LoadCase> cases = {
        {"INSERT", LoadPath::insert}, {"text COPY", LoadPath::text_copy}, {"binary COPY", LoadPath::binary_copy}};
    const Rows expected = {{"1999-12-31 20:00:00+00", "2000-01-01 00:00:00+00"},
                           {"2024-03-01 00:00:00+00", "2024-03-01 04:00:00+00"},
                           {"2024-03-01 04:00:00+00", "2024-03-01 08:00:00+00"},
                           {"2024-03-01 08:00:00+00", "2024-03-01 12:00:00+00"}};
    for (const LoadCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh database, so chunks made by one path cannot stand in for
        // another's.
        ScratchDatabase db;
        auto conn = db.connect();
        // With UTC, the range texts print with +00 and match the expected strings.
        exec(conn.get(), "SET TIME ZONE 'UTC'");
        EXPECT_TRUE(chunk_ranges(conn.get()).empty());
        load_samples(conn.get(), c.path);
        EXPECT_EQ(query_value(conn.get(), "SELECT count(*) FROM tsdata"), "4");
        EXPECT_EQ(chunk_ranges(conn.get()), expected);
        // Every chunk is a relation of its own in _timescaledb_internal.
        EXPECT_EQ(query_value(conn.get(),
                              "SELECT count(*) FROM timescaledb_information.chunks"
                              " WHERE hypertable_schema = 'public' AND chunk_schema = '_timescaledb_internal'"
                              " AND chunk_name LIKE '\\_hyper\\_%\\_chunk' AND NOT is_compressed"
                              " AND chunk_creation_time IS NOT NULL"
                              " AND to_regclass('_timescaledb_internal.' || chunk_name) IS NOT NULL"),
                  "4");
    }
}

// The first row opens the 00:00 to 04:00 chunk. The later rows at 02:00, 03:00 and 00:00 all fall
// inside it, since the start is inclusive. Chunk name and start stay the same.
TEST(StandinChunks, RowsInAnIntervalThatHasAChunkAddNone) {
    ZELQ_SKIP_ON_REAL_TIMESCALEDB("these tests pin the stand-in's chunk bookkeeping");
    ScratchDatabase db;
    auto conn = db.connect();
    exec(conn.get(), "INSERT INTO tsdata VALUES ('2024-03-01 01:00+00', 1, 1, 256)");
    const Rows before = rows_of(conn.get(), "SELECT chunk_name, range_start FROM timescaledb_information.chunks");
    ASSERT_EQ(before.size(), 1u);
    copy_text(conn.get(), {{"2024-03-01 02:00:00+00", 1, 2.0f, 256}, {"2024-03-01 03:00:00+00", 2, 3.0f, 256}});
    exec(conn.get(), "INSERT INTO tsdata VALUES ('2024-03-01 00:00+00', 7, 1, 256)");
    EXPECT_EQ(rows_of(conn.get(), "SELECT chunk_name, range_start FROM timescaledb_information.chunks"), before);
}

// 3 × 86400 / 10 = 25920 instants × 5 tags = 129600 rows. 72 hours / 4 = 18 intervals, from 06-01
// 00:00 to 06-04 00:00.
TEST(StandinChunks, LargeBinaryCopyOverManyIntervals) {
    ZELQ_SKIP_ON_REAL_TIMESCALEDB("these tests pin the stand-in's chunk bookkeeping");
    ScratchDatabase db;
    auto conn = db.connect();
    exec(conn.get(), "SET TIME ZONE 'UTC'");
    // 3 days of one sample per 10 s for 5 tags: 18 intervals of 4 hours.
    std::vector<BinarySample> samples;
    const std::int64_t start = micros_since_2000(2024, 6, 1);
    for (std::int64_t t = 0; t < 3 * 86400; t += 10) {
        for (std::int32_t tag = 1; tag <= 5; ++tag) {
            // t counts seconds, and the factor 1000000 turns it into microseconds.
            samples.push_back({start + t * 1000000, tag, static_cast<float>(t % 100), 256});
        }
    }
    copy_binary(conn.get(), samples);
    EXPECT_EQ(query_value(conn.get(), "SELECT count(*) FROM tsdata"), std::to_string(samples.size()));
    EXPECT_EQ(query_value(conn.get(),
                          "SELECT count(*) || ' ' || min(range_start) || ' ' || max(range_end)"
                          " FROM timescaledb_information.chunks WHERE hypertable_name = 'tsdata'"),
              "18 2024-06-01 00:00:00+00 2024-06-04 00:00:00+00");
}

TEST(StandinChunks, RowsPutIntoFreedSpaceOfEarlierPagesAreFound) {
    ZELQ_SKIP_ON_REAL_TIMESCALEDB("these tests pin the stand-in's chunk bookkeeping");
    ScratchDatabase db;
    auto conn = db.connect();
    // With autovacuum off, only the explicit VACUUM below frees space, so the page layout stays as
    // the test leaves it.
    exec(conn.get(), "ALTER TABLE tsdata SET (autovacuum_enabled = false)");
    // 14400 rows, one per second from 00:00 to 03:59:59, all in one chunk. The DELETE then removes
    // the first 10800.
    exec(conn.get(),
         "INSERT INTO tsdata SELECT '2024-03-01 00:00+00'::timestamptz + make_interval(secs => s), 1, s, 256"
         " FROM generate_series(0, 14399) s");
    exec(conn.get(), "DELETE FROM tsdata WHERE time_stamp < '2024-03-01 03:00+00'");
    exec(conn.get(), "VACUUM tsdata");
    // pg_relation_size divided by the 8192-byte page size gives the block count.
    const int blocks_before = std::stoi(query_value(conn.get(), "SELECT pg_relation_size('tsdata') / 8192"));
    // A new session has no insert target page yet and takes one with free space.
    auto loader = db.connect();
    copy_text(loader.get(), {{"2024-03-02 13:00:00+00", 2, 1.0f, 256}, {"2024-03-05 01:00:00+00", 2, 2.0f, 256}});
    exec(conn.get(), "SET TIME ZONE 'UTC'");
    // The new rows went into the freed pages, not at the end of the table.
    EXPECT_LT(std::stoi(query_value(conn.get(), "SELECT max((ctid::text::point)[0]) FROM tsdata WHERE tag_id = 2")),
              blocks_before - 1);
    // The rows left from the start keep 00:00. 13:00 on 03-02 opens 12:00, and 01:00 on 03-05
    // opens 00:00.
    EXPECT_EQ(query_value(conn.get(),
                          "SELECT string_agg(range_start::text, ',' ORDER BY range_start)"
                          " FROM timescaledb_information.chunks"),
              "2024-03-01 00:00:00+00,2024-03-02 12:00:00+00,2024-03-05 00:00:00+00");
}

// A row copied inside a released savepoint still opens its chunk: 01:00 gives 00:00 and 13:00
// gives 12:00, so there are 2.
TEST(StandinChunks, RowsOfASubtransactionAreFound) {
    ZELQ_SKIP_ON_REAL_TIMESCALEDB("these tests pin the stand-in's chunk bookkeeping");
    ScratchDatabase db;
    auto conn = db.connect();
    exec(conn.get(), "BEGIN");
    exec(conn.get(), "INSERT INTO tsdata VALUES ('2024-03-01 01:00+00', 1, 1, 256)");
    exec(conn.get(), "SAVEPOINT inner_work");
    copy_text(conn.get(), {{"2024-03-01 13:00:00+00", 2, 1.0f, 256}});
    exec(conn.get(), "RELEASE SAVEPOINT inner_work");
    exec(conn.get(), "COMMIT");
    EXPECT_EQ(query_value(conn.get(), "SELECT count(*) FROM timescaledb_information.chunks"), "2");
}

// 01:00, 02:00 and 02:30 fall in 00:00, 06:00 in 04:00, and 23:00 in 20:00. Each load in the open
// transaction must see the chunks the earlier ones made.
TEST(StandinChunks, SeveralLoadsInOneTransactionEachFindTheirIntervals) {
    ZELQ_SKIP_ON_REAL_TIMESCALEDB("these tests pin the stand-in's chunk bookkeeping");
    ScratchDatabase db;
    auto conn = db.connect();
    exec(conn.get(), "SET TIME ZONE 'UTC'");
    exec(conn.get(), "BEGIN");
    exec(conn.get(), "INSERT INTO tsdata VALUES ('2024-03-01 01:00+00', 1, 1, 256)");
    copy_text(conn.get(), {{"2024-03-01 02:00:00+00", 1, 1.0f, 256}, {"2024-03-01 06:00:00+00", 1, 1.0f, 256}});
    copy_binary(conn.get(), {{micros_since_2000(2024, 3, 1, 2, 30), 1, 1.0f, 256},
                             {micros_since_2000(2024, 3, 1, 23), 1, 1.0f, 256}});
    exec(conn.get(), "COMMIT");
    EXPECT_EQ(query_value(conn.get(),
                          "SELECT string_agg(range_start::text, ',' ORDER BY range_start)"
                          " FROM timescaledb_information.chunks"),
              "2024-03-01 00:00:00+00,2024-03-01 04:00:00+00,2024-03-01 20:00:00+00");
}

// Both rows fall in 00:00 to 04:00. The second loader, sent asynchronously while the first has not
// committed, must reuse the first one's chunk, so there is exactly one.
TEST(StandinChunks, ConcurrentLoadersOpeningTheSameIntervalMakeOneChunk) {
    ZELQ_SKIP_ON_REAL_TIMESCALEDB("these tests pin the stand-in's chunk bookkeeping");
    ScratchDatabase db;
    auto first = db.connect();
    auto second = db.connect();
    exec(first.get(), "BEGIN");
    exec(first.get(), "INSERT INTO tsdata VALUES ('2024-03-01 01:00+00', 1, 1, 256)");
    // The second loader waits for the first one's chunk, then finds it.
    ASSERT_EQ(PQsendQuery(second.get(), "INSERT INTO tsdata VALUES ('2024-03-01 02:00+00', 2, 2, 256)"), 1);
    exec(first.get(), "COMMIT");
    PgResultPtr result(PQgetResult(second.get()));
    EXPECT_EQ(PQresultStatus(result.get()), PGRES_COMMAND_OK) << PQresultErrorMessage(result.get());
    // Results are read until a null result, so the connection is free for the next command.
    while (PgResultPtr rest{PQgetResult(second.get())}) {
    }
    EXPECT_EQ(query_value(first.get(), "SELECT count(*) FROM tsdata"), "2");
    EXPECT_EQ(query_value(first.get(), "SELECT count(*) FROM timescaledb_information.chunks"), "1");
}

// As TimescaleDB: opening a chunk holds SHARE UPDATE EXCLUSIVE on the hypertable until the
// creating transaction ends, so another loader that opens a chunk waits for that commit, while
// rows into a chunk that exists go in at once.
TEST(StandinChunks, OpeningAChunkHoldsTheHypertableUntilCommit) {
    ZELQ_SKIP_ON_REAL_TIMESCALEDB("these tests pin the stand-in's chunk bookkeeping");
    ScratchDatabase db;
    auto first = db.connect();
    auto second = db.connect();
    auto observer = db.connect();
    // The timeout makes a wait that never ends fail the statement instead of hanging the test.
    exec(second.get(), "SET statement_timeout = '20s'");
    // The observer commits the 03-05 00:00 chunk beforehand, so the second loader's 02:00 row
    // finds an existing chunk.
    exec(observer.get(), "INSERT INTO tsdata VALUES ('2024-03-05 01:00+00', 9, 9, 256)");

    exec(first.get(), "BEGIN");
    exec(first.get(), "INSERT INTO tsdata VALUES ('2024-03-01 01:00+00', 1, 1, 256)");
    exec(second.get(), "INSERT INTO tsdata VALUES ('2024-03-05 02:00+00', 2, 2, 256)");  // chunk exists

    // 03-10 needs a new chunk, so this insert must wait for the lock the first transaction holds.
    ASSERT_EQ(PQsendQuery(second.get(), "INSERT INTO tsdata VALUES ('2024-03-10 01:00+00', 3, 3, 256)"), 1);
    const std::string waiting =
        "SELECT count(*) FROM pg_stat_activity WHERE pid = " + std::to_string(PQbackendPID(second.get())) +
        " AND wait_event_type = 'Lock'";
    bool waited = false;
    // The loop polls up to 200 times, 25 ms apart, about 5 seconds in all, for the second backend
    // to show a Lock wait.
    for (int i = 0; i < 200 && !waited; ++i) {
        waited = query_value(observer.get(), waiting) == "1";
        if (!waited)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    EXPECT_TRUE(waited) << "the second loader did not wait for the first one's commit";
    exec(first.get(), "COMMIT");
    PgResultPtr result(PQgetResult(second.get()));
    EXPECT_EQ(PQresultStatus(result.get()), PGRES_COMMAND_OK) << PQresultErrorMessage(result.get());
    while (PgResultPtr rest{PQgetResult(second.get())}) {
    }
    // The rows are 1 from the observer, 1 from the first loader and 2 from the second, so 4. The
    // chunks start 03-01, 03-05 and 03-10, so 3.
    EXPECT_EQ(query_value(observer.get(), "SELECT count(*) FROM tsdata"), "4");
    EXPECT_EQ(query_value(observer.get(), "SELECT count(*) FROM timescaledb_information.chunks"), "3");
}

// TRUNCATE removes both the listing and the chunk relation. DELETE removes rows but keeps the
// chunk.
TEST(StandinChunks, TruncateDropsTheChunks) {
    ZELQ_SKIP_ON_REAL_TIMESCALEDB("these tests pin the stand-in's chunk bookkeeping");
    ScratchDatabase db;
    auto conn = db.connect();
    exec(conn.get(), "INSERT INTO tsdata VALUES ('2024-03-01 01:00+00', 1, 1, 256)");
    const std::string chunk = query_value(conn.get(), "SELECT chunk_name FROM timescaledb_information.chunks");
    exec(conn.get(), "TRUNCATE tsdata");
    EXPECT_EQ(query_value(conn.get(), "SELECT count(*) FROM timescaledb_information.chunks"), "0");
    EXPECT_EQ(query_value(conn.get(), "SELECT to_regclass('_timescaledb_internal." + chunk + "') IS NULL"), "t");
    // DELETE keeps them, as in TimescaleDB.
    exec(conn.get(), "INSERT INTO tsdata VALUES ('2024-03-01 01:00+00', 1, 1, 256)");
    exec(conn.get(), "DELETE FROM tsdata");
    EXPECT_EQ(query_value(conn.get(), "SELECT count(*) FROM timescaledb_information.chunks"), "1");
}

TEST(StandinChunks, CompressChunkMarksOnceAndNoticesTheSecondTime) {
    ZELQ_SKIP_ON_REAL_TIMESCALEDB("these tests pin the stand-in's chunk bookkeeping");
    ScratchDatabase db;
    auto conn = db.connect();
    // Rows at 01:00 and 05:00 make two chunks, 00:00 to 04:00 and 04:00 to 08:00.
    copy_text(conn.get(), {{"2024-03-01 01:00:00+00", 1, 1.0f, 256}, {"2024-03-01 05:00:00+00", 1, 2.0f, 256}});
    // The chunk query of the import, then compress_chunk with an untyped parameter.
    const Rows chunks = rows_of(conn.get(),
                                "SELECT chunk_name FROM timescaledb_information.chunks"
                                " WHERE hypertable_name = 'tsdata' AND NOT is_compressed ORDER BY range_start");
    ASSERT_EQ(chunks.size(), 2u);
    const std::string qualified = "_timescaledb_internal." + chunks[0][0];
    // NoticeLog records the notices the connection receives from here on.
    NoticeLog notices(conn.get());
    // The parameter is sent without a type, in the same way as the import's call.
    auto first = run(conn.get(), "SELECT compress_chunk($1)", {qualified});
    ASSERT_TRUE(first.ok) << first.message;
    EXPECT_EQ(PQgetvalue(first.result.get(), 0, 0), qualified);
    EXPECT_TRUE(notices.messages().empty());

    auto second = run(conn.get(), "SELECT compress_chunk($1)", {qualified});
    ASSERT_TRUE(second.ok) << second.message;
    // Compressing again succeeds but raises a notice naming the chunk.
    EXPECT_EQ(notices.messages(), std::vector<std::string>{"chunk \"" + chunks[0][0] + "\" is already compressed"});

    // With if_not_compressed false, the same case becomes an error with the same text.
    auto strict = run(conn.get(), "SELECT compress_chunk($1, if_not_compressed => false)", {qualified});
    EXPECT_FALSE(strict.ok);
    EXPECT_EQ(strict.message, "chunk \"" + chunks[0][0] + "\" is already compressed");

    EXPECT_EQ(rows_of(conn.get(),
                      "SELECT chunk_name, is_compressed::text FROM timescaledb_information.chunks"
                      " WHERE hypertable_name = 'tsdata' ORDER BY range_start"),
              (Rows{{chunks[0][0], "true"}, {chunks[1][0], "false"}}));
    // The chunk query of a compression "before" a time sees only the other one.
    EXPECT_EQ(rows_of(conn.get(),
                      "SELECT chunk_name FROM timescaledb_information.chunks WHERE hypertable_name = 'tsdata'"
                      " AND NOT is_compressed AND range_end <= '2024-03-01 08:00+00'"),
              (Rows{{chunks[1][0]}}));
}

// tsdata itself, and a chunk-named table outside _timescaledb_internal, both give "chunk not
// found". A name that does not exist gives the relation error.
TEST(StandinChunks, CompressChunkRefusesWhatIsNoChunk) {
    ZELQ_SKIP_ON_REAL_TIMESCALEDB("these tests pin the stand-in's chunk bookkeeping");
    ScratchDatabase db;
    auto conn = db.connect();
    exec(conn.get(), "CREATE TABLE public._hyper_1_1_chunk (x int)");
    const std::vector<std::vector<std::string>> cases = {
        {"public.tsdata", "chunk not found"},
        {"public._hyper_1_1_chunk", "chunk not found"},
        {"_timescaledb_internal._hyper_9_9_chunk",
         "relation \"_timescaledb_internal._hyper_9_9_chunk\" does not exist"},
    };
    for (const auto& c : cases) {
        auto outcome = run(conn.get(), "SELECT compress_chunk($1)", {c[0]});
        EXPECT_FALSE(outcome.ok) << c[0];
        EXPECT_EQ(outcome.message, c[1]) << c[0];
    }
}

}  // namespace
