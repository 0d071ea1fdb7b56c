/*
 * Tests insert_tsdata_binary against a live server, checking the stored rows with text queries and
 * with export_tsdata_binary. InsertTest adds export_all, which reads 1900 to 2100 with the type
 * detect_value_type reports, so round trips follow the column's current type. The cases cover
 * batching and the returned counts, real versus double precision columns, and byte-exact round
 * trips. They also cover rounding of half microseconds, failure in a later batch, the caller's own
 * transaction, input refused before sending, and table names.
 */
#include "binary_insert.h"
#include "binary_export.h"
#include "copy_format.h"
#include "plain_tsdata.h"
#include "server_fixture.h"
#include "streamrail_error.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace zelq::streamrail {
namespace {

using test::ServerTest;
using test::use_plain_tsdata;

class InsertTest : public ServerTest {
protected:
    SampleArray export_all() const {
        return export_tsdata_binary(conn(), "1900-01-01 00:00:00+00", "2100-01-01 00:00:00+00",
                                    detect_value_type(conn()));
    }
};

TEST(InsertEmpty, EmptyArraySendsNothing) {
    // A null connection would fail at the first use.
    const insert_result result = insert_tsdata_binary(nullptr, SampleArray());
    // Every count and the time are zero for an empty array.
    EXPECT_EQ(result.total_inserted, 0);
    EXPECT_EQ(result.insert_time_ms, 0.0);
    EXPECT_EQ(result.batches_processed, 0);
    EXPECT_EQ(result.avg_batch_size, 0);
}

TEST_F(InsertTest, BatchesAndCounts) {
    SampleArray data;
    for (int i = 0; i < 7; ++i) {
        data.push_back(946684800.0 + i, i, i * 0.5);
    }
    // Seven samples in batches of three go as 3, 3 and 1, so batches_processed is 3 and
    // avg_batch_size is 2.
    const insert_result result = insert_tsdata_binary(conn(), data, 3);
    EXPECT_EQ(result.total_inserted, 7);
    EXPECT_EQ(result.batches_processed, 3);
    EXPECT_EQ(result.avg_batch_size, 2);
    EXPECT_GE(result.insert_time_ms, 0.0);
    // insert_time_ms is rounded to two decimals: multiplying by 100, rounding and dividing must
    // give it back unchanged.
    EXPECT_EQ(result.insert_time_ms, std::round(result.insert_time_ms * 100) / 100);
    const std::vector<std::string> stored = tsdata_rows();
    ASSERT_EQ(stored.size(), 7u);
    // 946684800 seconds is 2000-01-01 00:00:00 UTC; the seventh sample, i = 6, holds 6 * 0.5 = 3.
    EXPECT_EQ(stored[0], "2000-01-01 00:00:00.000000|0|0|NULL");
    EXPECT_EQ(stored[6], "2000-01-01 00:00:06.000000|6|3|NULL");
    // With no caller transaction, the call leaves none open.
    EXPECT_EQ(PQtransactionStatus(conn()), PQTRANS_IDLE);

    SampleArray one;
    one.push_back(946684900.0, 1, 1.0);
    // With the default batch size, a single sample goes in one batch.
    const insert_result single = insert_tsdata_binary(conn(), one);
    EXPECT_EQ(single.batches_processed, 1);
    EXPECT_EQ(single.avg_batch_size, 1);
}

TEST_F(InsertTest, RealAndDoublePrecisionValueColumns) {
    SampleArray data;
    data.push_back(1704067200.0, 1, 0.1);
    data.push_back(1704067201.0, 1, 1e300);
    data.push_back(1704067202.0, 1, -1e300);
    data.push_back(1704067203.0, 1, std::nan(""));
    insert_tsdata_binary(conn(), data);
    // In the default real column, ±1e300 are stored as ±Infinity and NaN stays NaN.
    EXPECT_EQ(rows("SELECT value::text FROM tsdata ORDER BY time_stamp"),
              (std::vector<std::string>{"0.1", "Infinity", "-Infinity", "NaN"}));

    exec("TRUNCATE tsdata");
    use_plain_tsdata(conn(), "double precision");
    // In double precision every value is kept, and the export gives the same bits back, NaN
    // included.
    insert_tsdata_binary(conn(), data);
    EXPECT_EQ(rows("SELECT value::text FROM tsdata ORDER BY time_stamp"),
              (std::vector<std::string>{"0.1", "1e+300", "-1e+300", "NaN"}));
    const SampleArray back = export_all();
    EXPECT_TRUE(same_bits(back, data));
}

TEST_F(InsertTest, ExportImportExportIsByteExactAtAwkwardInstants) {
    const char* instants[] = {
        "'2000-01-01 00:00:00+00'",        "'2000-01-01 00:00:00.000001+00'", "'1999-12-31 23:59:59.999999+00'",
        "'1969-12-31 23:59:59.999999+00'", "'1970-01-01 00:00:00+00'",        "'1950-06-15 12:34:56.789012+00'",
        "'1901-12-13 20:45:52.000001+00'", "'2024-02-29 12:00:00.5+00'",      "'2038-01-19 03:14:07.999999+00'",
        "'2099-12-31 23:59:59.999999+00'",
    };
    int tag = 0;
    for (const char* instant : instants) {
        insert_sample(instant, ++tag, "0.1");
    }
    // A run of consecutive microseconds: truncation would store some of them one early.
    exec(
        "INSERT INTO tsdata (time_stamp, tag_id, value) SELECT '2024-06-01 00:00:00+00'::timestamptz + "
        "make_interval(secs => i / 1000000.0), 100, i FROM generate_series(0, 4999) AS i");
    // The rows' text, taken before the round trip, is the reference the restored table must match.
    const std::vector<std::string> original = tsdata_rows();

    const SampleArray first = export_all();
    ASSERT_EQ(first.size(), original.size());
    exec("TRUNCATE tsdata");
    // Re-inserted in batches of 1000, the 5010 rows span six batches.
    insert_tsdata_binary(conn(), first, 1000);
    EXPECT_EQ(tsdata_rows(), original);
    const SampleArray second = export_all();
    // The second export must equal the first bit for bit, so converting each double back to
    // microseconds must reproduce the stored instant exactly.
    EXPECT_TRUE(same_bits(first, second));
}

TEST_F(InsertTest, HalfMicrosecondGoesToTheEvenNeighbourLikeTheServer) {
    SampleArray data;
    data.push_back(0.0078125, 1, 1.0);  // 7812.5 µs after the epoch
    data.push_back(-0.0078125, 2, 1.0);
    insert_tsdata_binary(conn(), data);
    // 0.0078125 is 2^-7, exact in binary, so 7812.5 µs is a true tie. It goes to the even 7812, as
    // to_timestamp does, and the negative tie goes to -7812.
    EXPECT_EQ(value("SELECT time_stamp = to_timestamp(0.0078125) FROM tsdata WHERE tag_id = 1"), "t");
    EXPECT_EQ(value("SELECT time_stamp = to_timestamp(-0.0078125) FROM tsdata WHERE tag_id = 2"), "t");
    EXPECT_EQ(value("SELECT to_char(time_stamp, 'SS.US') FROM tsdata WHERE tag_id = 1"), "00.007812");
}

TEST_F(InsertTest, KeyConflictInTheSecondBatchLeavesTheTableAsItWas) {
    // A row at +3 s already exists. With batches of two, the samples at +0 to +5 split into (0,1),
    // (2,3) and (4,5), so the clash comes in the second batch.
    insert_sample("'2024-01-01 00:00:03+00'", 1, "99");
    const std::vector<std::string> before = tsdata_rows();
    SampleArray data;
    for (int i = 0; i < 6; ++i) {
        data.push_back(1704067200.0 + i, 1, i);  // the row at +3 s clashes, in the second batch
    }
    try {
        insert_tsdata_binary(conn(), data, 2);
        FAIL() << "no error";
    } catch (const StreamrailError& e) {
        EXPECT_EQ(e.kind(), ErrorKind::database);
        EXPECT_EQ(e.sqlstate(), "23505");
    }
    // The first batch is gone too: the table matches the snapshot, so the batches are stored or
    // refused together.
    EXPECT_EQ(tsdata_rows(), before);
    EXPECT_EQ(PQtransactionStatus(conn()), PQTRANS_IDLE);
    // The connection is back in autocommit use.
    insert_sample("'2024-01-01 00:00:00+00'", 1, "1");
    exec("ROLLBACK");  // a no-op outside a transaction block, proving none is open
    // Only the seeded row and the one just inserted remain.
    EXPECT_EQ(value("SELECT count(*) FROM tsdata"), "2");
}

TEST_F(InsertTest, InsideTheCallersTransactionOnlyItsOwnRowsGo) {
    exec("BEGIN");
    insert_sample("'2024-01-01 00:00:10+00'", 1, "10");
    SampleArray clash;
    clash.push_back(1704067200.0, 1, 0.0);
    clash.push_back(1704067210.0, 1, 0.0);
    // Inside the caller's BEGIN, the clash with the row at +10 s fails the call but leaves the
    // block open and usable.
    EXPECT_THROW(insert_tsdata_binary(conn(), clash, 1), StreamrailError);
    EXPECT_EQ(PQtransactionStatus(conn()), PQTRANS_INTRANS);
    SampleArray fine;
    fine.push_back(1704067220.0, 1, 2.0);
    insert_tsdata_binary(conn(), fine);
    EXPECT_EQ(PQtransactionStatus(conn()), PQTRANS_INTRANS);
    exec("COMMIT");
    // After COMMIT, the caller's row and the later call's row are stored, and none of the failed
    // call's rows are.
    EXPECT_EQ(rows("SELECT tag_id, value FROM tsdata ORDER BY time_stamp"), (std::vector<std::string>{"1|10", "1|2"}));
}

TEST_F(InsertTest, InvalidInputIsRefusedBeforeAnythingIsSent) {
    SampleArray data;
    data.push_back(1704067200.0, 1, 1.0);
    // A batch size of 0 is refused.
    EXPECT_THROW(insert_tsdata_binary(conn(), data, 0), StreamrailError);
    data.push_back(std::numeric_limits<double>::quiet_NaN(), 1, 1.0);
    try {
        insert_tsdata_binary(conn(), data);
        FAIL() << "no error";
    } catch (const StreamrailError& e) {
        EXPECT_EQ(e.kind(), ErrorKind::invalid_value);
        // A NaN time cannot be turned into microseconds; the message names sample #1 and its
        // value.
        EXPECT_EQ(std::string(e.what()), "样本时间无法换算为微秒: #1 nan");
    }
    SampleArray ragged = data;
    ragged.value.pop_back();
    // Columns of unequal length are refused too.
    EXPECT_THROW(insert_tsdata_binary(conn(), ragged), StreamrailError);
    // None of these calls stored a row.
    EXPECT_EQ(value("SELECT count(*) FROM tsdata"), "0");
}

TEST_F(InsertTest, MixedCaseTableNameReachesTheServerUnchanged) {
    exec("CREATE TABLE \"TsData\" (LIKE tsdata INCLUDING ALL)");
    exec("ALTER TABLE \"TsData\" ALTER COLUMN value TYPE double precision");
    SampleArray data;
    data.push_back(1704067200.0, 5, 0.1);
    // The table name is sent as given, so TsData reaches the mixed-case table and tsdata stays
    // empty.
    const insert_result result = insert_tsdata_binary(conn(), data, 1000000, "TsData");
    EXPECT_EQ(result.total_inserted, 1);
    EXPECT_EQ(value("SELECT value::text FROM \"TsData\""), "0.1");
    EXPECT_EQ(value("SELECT count(*) FROM tsdata"), "0");
}

TEST_F(InsertTest, MissingTableFailsWithTheServerError) {
    SampleArray data;
    data.push_back(1704067200.0, 5, 0.1);
    try {
        insert_tsdata_binary(conn(), data, 1000000, "no_such_table");
        FAIL() << "no error";
    } catch (const StreamrailError& e) {
        // A missing table gives 42P01, and the call leaves no transaction open.
        EXPECT_EQ(e.sqlstate(), "42P01");
    }
    EXPECT_EQ(PQtransactionStatus(conn()), PQTRANS_IDLE);
}

}  // namespace
}  // namespace zelq::streamrail
