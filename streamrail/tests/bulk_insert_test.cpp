/*
 * Runs bulk_insert_rows against a live server through the ServerTest fixture. SetUp creates
 * config_rows for each test, rows go in as CsvRow values matched by position to a column list, and
 * the stored text is read back through the fixture's value and rows helpers. The cases cover how
 * fields arrive, exact float round trips, clearing the table first, all-or-nothing failure that
 * leaves the connection idle, and quoted identifiers.
 */
#include "csv_bulk_insert.h"
#include "server_fixture.h"
#include "streamrail_error.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

namespace zelq::streamrail {
namespace {

using test::ServerTest;

class BulkInsertTest : public ServerTest {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        exec(
            "CREATE TABLE config_rows (id integer PRIMARY KEY, name text, flag boolean, score double precision, "
            "info jsonb, note text, big numeric)");
    }
    // Entry i of each CsvRow fills columns_[i], so rows sent with this list carry seven values in
    // this order.
    const std::vector<std::string> columns_ = {"id", "name", "flag", "score", "info", "note", "big"};
};

TEST_F(BulkInsertTest, FieldsReachTheServerIntact) {
    const std::vector<CsvRow> rows_in = {
        {1, "a\"b", true, 2.5, JsonValue(JsonObject{{"k", "v"}}), "", JsonValue()},
        {2, "line1\nline2\r\nline3", false, 1e16, JsonValue(JsonObject{{"名称", "压力 \"P1\""}, {"n", 1.5}}),
         JsonValue(), JsonValue::integer_from_text("123456789012345678901234567890")},
        {3, "温度传感器, 一号", JsonValue(), 1e-05, JsonValue(JsonArray{1, "二", nullptr}), "C:\\temp\\n", 0},
        {4, "\\.", true, 0.1, JsonValue(), "x", -5},
    };
    // Row 4 sends a backslash followed by a dot, a sequence COPY can read as end of data, and row
    // 3 keeps literal backslashes; both must arrive as plain data.
    EXPECT_EQ(bulk_insert_rows(conn(), "config_rows", columns_, rows_in), 4);
    // rows joins columns with '|' and prints NULL for a null, so an empty note leaves nothing
    // between the bars; the info text follows the key order jsonb stores, which puts "n" before
    // "名称".
    EXPECT_EQ(rows("SELECT id, name, flag, score, info::text, note, big FROM config_rows ORDER BY id"),
              (std::vector<std::string>{
                  "1|a\"b|t|2.5|{\"k\": \"v\"}||NULL",
                  "2|line1\nline2\r\nline3|f|1e+16|{\"n\": 1.5, \"名称\": \"压力 \\\"P1\\\"\"}|NULL|"
                  "123456789012345678901234567890",
                  "3|温度传感器, 一号|NULL|1e-05|[1, \"二\", null]|C:\\temp\\n|0",
                  "4|\\.|t|0.1|NULL|x|-5",
              }));
    // The empty text stays an empty text, an absent value is NULL.
    EXPECT_EQ(value("SELECT note IS NULL FROM config_rows WHERE id = 1"), "f");
    EXPECT_EQ(value("SELECT note IS NULL FROM config_rows WHERE id = 2"), "t");
}

TEST_F(BulkInsertTest, FloatsRoundTripExactly) {
    const double values[] = {0.1, 1e16, 1e15, 1e-05, 1.5e300, -0.0, 5e-324, 0.30000000000000004};
    std::vector<CsvRow> rows_in;
    int id = 0;
    for (double v : values) {
        rows_in.push_back({++id, JsonValue(), JsonValue(), v, JsonValue(), JsonValue(), JsonValue()});
    }
    bulk_insert_rows(conn(), "config_rows", columns_, rows_in);
    PgResultPtr result = zelq::testing::exec(conn(), "SELECT score FROM config_rows ORDER BY id");
    ASSERT_EQ(PQntuples(result.get()), static_cast<int>(std::size(values)));
    for (int i = 0; i < PQntuples(result.get()); ++i) {
        const double stored = std::strtod(PQgetvalue(result.get(), i, 0), nullptr);
        // The sign is checked on its own because -0.0 == 0.0 holds, so the next check alone would
        // miss a lost sign.
        EXPECT_EQ(std::signbit(stored), std::signbit(values[i]));
        EXPECT_EQ(stored, values[i]) << PQgetvalue(result.get(), i, 0);
    }
}

TEST_F(BulkInsertTest, ClearExistingEmptiesTheTableEvenWithoutRows) {
    exec("INSERT INTO config_rows (id) VALUES (1), (2)");
    EXPECT_EQ(bulk_insert_rows(conn(), "config_rows", columns_, {}, true), 0);
    EXPECT_EQ(value("SELECT count(*) FROM config_rows"), "0");
    exec("INSERT INTO config_rows (id) VALUES (1)");
    // Id 1 already exists, yet inserting ids 1 and 2 succeeds, so the clearing runs before the
    // rows are copied.
    EXPECT_EQ(bulk_insert_rows(conn(), "config_rows", {"id"}, {{1}, {2}}, true), 2);
    EXPECT_EQ(value("SELECT string_agg(id::text, ',' ORDER BY id) FROM config_rows"), "1,2");
}

TEST_F(BulkInsertTest, RefusedCopyStoresNoneOfItsRows) {
    exec("INSERT INTO config_rows (id) VALUES (3)");
    try {
        // The third row clashes with the existing id 3; the count of 1 below shows that rows 1 and
        // 2 were not kept either.
        bulk_insert_rows(conn(), "config_rows", {"id", "name"}, {{1, "a"}, {2, "b"}, {3, "clash"}});
        FAIL() << "no error";
    } catch (const StreamrailError& e) {
        EXPECT_EQ(e.kind(), ErrorKind::database);
        EXPECT_EQ(e.sqlstate(), "23505");
    }
    EXPECT_EQ(value("SELECT count(*) FROM config_rows"), "1");
    try {
        bulk_insert_rows(conn(), "config_rows", {"id", "no_such_column"}, {{1, "a"}});
        FAIL() << "no error";
    } catch (const StreamrailError& e) {
        EXPECT_EQ(e.sqlstate(), "42703");
    }
    try {
        bulk_insert_rows(conn(), "config_rows", {"id", "flag"}, {{1, "maybe"}});
        FAIL() << "no error";
    } catch (const StreamrailError& e) {
        EXPECT_EQ(e.sqlstate(), "22P02");
    }
    // Every refused call must leave no transaction open, or the calls after it would fail for that
    // reason instead.
    EXPECT_EQ(PQtransactionStatus(conn()), PQTRANS_IDLE);
}

TEST_F(BulkInsertTest, NamesAreQuotedIdentifiers) {
    exec("CREATE TABLE \"My\"\"Table\" (\"Name\" text, \"a,b\" integer)");
    EXPECT_EQ(bulk_insert_rows(conn(), "My\"Table", {"Name", "a,b"}, {{"x", 1}, {"y", 2}}), 2);
    EXPECT_EQ(rows("SELECT \"Name\", \"a,b\" FROM \"My\"\"Table\" ORDER BY 2"),
              (std::vector<std::string>{"x|1", "y|2"}));
    // The table name is passed raw and quoted as an identifier, so case counts and this lower-case
    // spelling names no table.
    EXPECT_THROW(bulk_insert_rows(conn(), "my\"table", {"Name"}, {{"z"}}), StreamrailError);
}

}  // namespace
}  // namespace zelq::streamrail
