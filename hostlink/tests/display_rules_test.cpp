// Display strings of result values: the pure rules, then the same rules on values that the
// server itself returns.
#include "postgresql_connection.h"
#include "postgresql_data_formatter.h"
#include "postgresql_type_mapper.h"
#include "test_server.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zelq::hostlink {
namespace {

using zelq::testing::ScratchDatabase;
using zelq::testing::test_server;

// With only an OID, get_type_name answers from the fixed TYPE_MAP table. The size check pins that
// table at 23 entries, so adding or removing an entry means changing this test too.
TEST(TypeMapper, NamesTableTypesWithoutAConnection) {
    EXPECT_EQ(PostgreSQLTypeMapper::get_type_name(23), "integer");
    EXPECT_EQ(PostgreSQLTypeMapper::get_type_name(701), "double precision");
    // The table's name for 1042 is the short "char", the same name the server case "'ab'::char(5)"
    // reports below.
    EXPECT_EQ(PostgreSQLTypeMapper::get_type_name(1042), "char");
    EXPECT_EQ(PostgreSQLTypeMapper::get_type_name(3802), "jsonb");
    EXPECT_EQ(PostgreSQLTypeMapper::TYPE_MAP.size(), 23u);
}

// An OID outside the table, with no connection to ask, comes back as "unknown(<oid>)". The same
// OID 19 is named "name" once a connection is given (CatalogNamesTypesOutsideTheTable).
TEST(TypeMapper, OtherTypesWithoutAConnectionAreUnknown) {
    EXPECT_EQ(PostgreSQLTypeMapper::get_type_name(19), "unknown(19)");
}

// The cases fit one rule: take the coefficient's digits and an exponent from the scale, and keep
// the plain form unless the adjusted exponent falls below -6. Example: "0.00000012" has
// coefficient 12 and exponent -8, adjusted -8+2-1 = -7, so it becomes "1.2E-7". "0.000001" has
// adjusted -6 and stays plain. Trailing zeros survive ("-1.0E-7"), a zero keeps its exponent
// ("0E-7"), and the special values pass through.
TEST(DataFormatter, NumericFormFollowsScientificStringRules) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"123.4500", "123.4500"},
        {"0.000001", "0.000001"},
        {"0.0000001", "1E-7"},
        {"0.00000012", "1.2E-7"},
        {"-0.00000010", "-1.0E-7"},
        {"0.0000000", "0E-7"},
        {"0", "0"},
        {"-42", "-42"},
        {"0.00", "0.00"},
        {"NaN", "NaN"},
        {"Infinity", "Infinity"},
        {"-Infinity", "-Infinity"},
    };
    for (const auto& [text, expected] : cases) {
        // Streaming the input into the failure message names the failing case, since one assertion
        // serves all cases.
        EXPECT_EQ(PostgreSQLDataFormatter::numeric_form(text), expected) << text;
    }
}

// A year counts as 365 days and a month as 30, and the total is shown as signed days plus a
// non-negative clock. Example: "-1 years +2 mons -3 days +04:05:06" gives -365 + 60 - 3 = -308
// days and 4:05:06. "-00:00:01" becomes -1 day plus 23:59:59, and "100:00:00" is 4 days 4 hours.
// "day" is singular for ±1, a zero day part is left out, and fractions show six digits.
TEST(DataFormatter, IntervalFormIsOneSignedDuration) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"1 year", "365 days, 0:00:00"},  {"1 day 02:03:04", "1 day, 2:03:04"},
        {"1 mon", "30 days, 0:00:00"},    {"-00:00:01", "-1 day, 23:59:59"},
        {"00:00:01.5", "0:00:01.500000"}, {"-1 years +2 mons -3 days +04:05:06", "-308 days, 4:05:06"},
        {"00:00:00", "0:00:00"},          {"100:00:00", "4 days, 4:00:00"},
        {"-1 days", "-1 day, 0:00:00"},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(PostgreSQLDataFormatter::interval_form(text), expected) << text;
    }
    // Another interval style keeps the server's text.
    EXPECT_EQ(PostgreSQLDataFormatter::interval_form("P1Y2M"), "P1Y2M");
}

TEST(DataFormatter, NullRowsAndEmptyRows) {
    // A null value gives "[null]" whatever its type.
    EXPECT_EQ(PostgreSQLDataFormatter::format_value({23, std::nullopt}), "[null]");
    const std::vector<formatted_row> formatted =
        PostgreSQLDataFormatter::format_rows({{{16, "t"}, {16, "f"}, {25, "t"}}, {}});
    ASSERT_EQ(formatted.size(), 2u);
    EXPECT_EQ(formatted[0], (formatted_row{"true", "false", "t"}));
    EXPECT_TRUE(formatted[1].empty());
    EXPECT_TRUE(PostgreSQLDataFormatter::format_rows({}).empty());
}

// One case of the display-rule table: "SELECT <expression>" gives one cell.
struct ServerCase {
    std::string expression;
    std::string display;
    // The column type name the query result reports, from the mapper table or the catalog, for
    // example "_int4" for an integer array.
    std::string type_name;
};

// Each test gets its own ScratchDatabase, built before SetUp runs, and a connected handle on it.
class DisplayRulesOnServer : public ::testing::Test {
protected:
    void SetUp() override {
        const auto& server = test_server();
        handle_ = std::make_unique<PostgreSQLConnection>(server.host, server.port, server.user, server.password,
                                                         database_.name());
        handle_->connect();
        // Fixes the session zone at +08 so timestamptz displays are stable: '2024-03-04
        // 22:07:08.5+00' shows as "2024-03-05 06:07:08".
        handle_->execute_query("SET TIME ZONE 'Asia/Shanghai'");
    }

    ScratchDatabase database_;
    // Declared after database_, so the handle is destroyed first.
    std::unique_ptr<PostgreSQLConnection> handle_;
};

TEST_F(DisplayRulesOnServer, EveryRuleOnAServerValue) {
    // Notable outcomes in the table. SQL NULL and JSON null both show "[null]". jsonb shows keys
    // in the order the server returns them, while json keeps input order, and a JSON string shows
    // without quotes. Timestamps drop fractions without rounding (.999 stays at :08), and times
    // show six fraction digits only when a fraction exists. float8 infinity and NaN are lower
    // case, while numeric NaN keeps "NaN". Out-of-range date-times keep the server's text.
    const std::vector<ServerCase> cases = {
        // absent values
        {"NULL::integer", "[null]", "integer"},
        {"'null'::jsonb", "[null]", "jsonb"},
        // JSON: compact, member order kept, non-ASCII kept
        {R"('{"名称": 1.50, "ok": true, "list": [1, 2]}'::jsonb)", R"({"ok":true,"list":[1,2],"名称":1.5})", "jsonb"},
        {R"('{"名称": 1.50, "ok": true, "list": [1, 2]}'::json)", R"({"名称":1.5,"ok":true,"list":[1,2]})", "json"},
        {R"('{"a\nb": "x\ty", "c": {"d": null}}'::jsonb)", R"({"c":{"d":null},"a\nb":"x\ty"})", "jsonb"},
        {R"('"文本 \"q\""'::jsonb)", "文本 \"q\"", "jsonb"},
        {"'1.0'::jsonb", "1.0", "jsonb"},
        {"'100'::jsonb", "100", "jsonb"},
        {"'1e2'::json", "100.0", "json"},
        {"'true'::jsonb", "true", "jsonb"},
        {R"('[1, "a", {"b": 2.50}]'::jsonb)", R"([1,"a",{"b":2.5}])", "jsonb"},
        // date-times
        {"'2024-03-05 06:07:08.999+08'::timestamptz", "2024-03-05 06:07:08", "timestamptz"},
        {"'2024-03-04 22:07:08.5+00'::timestamptz", "2024-03-05 06:07:08", "timestamptz"},
        {"'2024-03-05 06:07:08.999999'::timestamp", "2024-03-05 06:07:08", "timestamp"},
        {"'2024-03-05'::date", "2024-03-05", "date"},
        {"'03:04:05.12'::time", "03:04:05.120000", "time"},
        {"'03:04:05'::time", "03:04:05", "time"},
        {"'03:04:05+08'::timetz", "03:04:05+08:00", "timetz"},
        {"'03:04:05.5-03:30'::timetz", "03:04:05.500000-03:30", "timetz"},
        // booleans
        {"true", "true", "boolean"},
        {"false", "false", "boolean"},
        // numbers
        {"42::smallint", "42", "smallint"},
        {"-7::bigint", "-7", "bigint"},
        {"100::float8", "100.0", "double precision"},
        {"1e16::float8", "1e+16", "double precision"},
        {"0.00001::float8", "1e-05", "double precision"},
        {"1.5e-5::float8", "1.5e-05", "double precision"},
        {"123.456::float8", "123.456", "double precision"},
        {"9999999999999998::float8", "9999999999999998.0", "double precision"},
        {"'-0'::float8", "-0.0", "double precision"},
        {"'Infinity'::float8", "inf", "double precision"},
        {"'-Infinity'::float8", "-inf", "double precision"},
        {"'NaN'::float8", "nan", "double precision"},
        {"0.1::real", "0.1", "real"},
        {"100::real", "100.0", "real"},
        {"0.0000001::numeric", "1E-7", "numeric"},
        {"123.4500::numeric", "123.4500", "numeric"},
        {"0.000001::numeric", "0.000001", "numeric"},
        {"-0.00000010::numeric", "-1.0E-7", "numeric"},
        {"0.0000000::numeric", "0E-7", "numeric"},
        {"'NaN'::numeric", "NaN", "numeric"},
        // intervals
        {"'1 year'::interval", "365 days, 0:00:00", "interval"},
        {"'1 day 02:03:04'::interval", "1 day, 2:03:04", "interval"},
        {"'1 mon'::interval", "30 days, 0:00:00", "interval"},
        {"'-1 second'::interval", "-1 day, 23:59:59", "interval"},
        {"'1.5 seconds'::interval", "0:00:01.500000", "interval"},
        // text-like values keep the server's text
        {"'ab'::char(5)", "ab   ", "char"},
        {"'x y'::varchar", "x y", "varchar"},
        {"'x'::text", "x", "text"},
        {"'A0EEBC99-9C0B-4EF8-BB6D-6BB9BD380A11'::uuid", "a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11", "uuid"},
        {"'192.168.0.1'::inet", "192.168.0.1", "inet"},
        {"'10.0.0.0/8'::cidr", "10.0.0.0/8", "cidr"},
        {"'08:00:2b:01:02:03'::macaddr", "08:00:2b:01:02:03", "macaddr"},
        {"'active'::status_enum", "active", "status_enum"},
        {"42::oid", "42", "oid"},
        {"ARRAY[1, 2]", "{1,2}", "_int4"},
        {R"('\x0102'::bytea)", R"(\x0102)", "bytea"},
        // values without a display form show the server's text
        {"'infinity'::timestamptz", "infinity", "timestamptz"},
        {"'-infinity'::timestamp", "-infinity", "timestamp"},
        {"'0044-03-15 12:00:00 BC'::timestamp", "0044-03-15 12:00:00 BC", "timestamp"},
        {"'10000-01-01 00:00:00'::timestamp", "10000-01-01 00:00:00", "timestamp"},
        {"'0044-03-15 BC'::date", "0044-03-15 BC", "date"},
        {"'24:00:00'::time", "24:00:00", "time"},
    };
    for (const ServerCase& c : cases) {
        const query_result result = handle_->execute_query("SELECT " + c.expression + " AS v");
        // ASSERT ends the whole test at the first case whose result is not one cell, so later
        // cases go unchecked.
        ASSERT_EQ(result.rows.size(), 1u) << c.expression;
        ASSERT_EQ(result.rows[0].size(), 1u) << c.expression;
        EXPECT_EQ(result.rows[0][0], c.display) << c.expression;
        EXPECT_EQ(result.column_names, std::vector<std::string>{"v"}) << c.expression;
        EXPECT_EQ(result.column_type_names, std::vector<std::string>{c.type_name}) << c.expression;
    }
}

TEST_F(DisplayRulesOnServer, CatalogNamesTypesOutsideTheTable) {
    // current_database() returns a value of type name, which the no-connection lookup calls
    // unknown. Here the live result still names it "name".
    const query_result result = handle_->execute_query("SELECT current_database(), '1 day'::interval, 1::oid");
    EXPECT_EQ(result.column_type_names, (std::vector<std::string>{"name", "interval", "oid"}));
    EXPECT_EQ(result.rows[0][0], database_.name());

    // Holds the handle's connection_lock for as long as the raw connection from connection() is
    // used directly.
    std::lock_guard<std::recursive_mutex> lock(handle_->connection_lock);
    EXPECT_EQ(PostgreSQLTypeMapper::get_type_name(19, handle_->connection()), "name");
    // An OID the catalog does not know still yields "unknown(<oid>)" rather than an error.
    EXPECT_EQ(PostgreSQLTypeMapper::get_type_name(999999, handle_->connection()), "unknown(999999)");
}

TEST_F(DisplayRulesOnServer, OneValueWithoutDisplayFormDoesNotFailTheQuery) {
    // The middle row has no display form, so it keeps the server's text while its neighbours are
    // still formatted. The .7 fraction is dropped, giving 00:00:00.
    const query_result result = handle_->execute_query(
        "SELECT t FROM (VALUES ('2024-01-02 03:04:05+08'::timestamptz), ('infinity'), "
        "('2024-01-03 00:00:00.7+08')) AS v(t)");
    ASSERT_EQ(result.rows.size(), 3u);
    EXPECT_EQ(result.rows[0][0], "2024-01-02 03:04:05");
    EXPECT_EQ(result.rows[1][0], "infinity");
    EXPECT_EQ(result.rows[2][0], "2024-01-03 00:00:00");
}

TEST(TypeMapperOnServer, LookupOnALostConnectionGivesUnknown) {
    ScratchDatabase database;
    zelq::PgConnPtr conn = database.connect();
    zelq::PgConnPtr admin = zelq::testing::connect_to("postgres");
    // PQbackendPID gives the server process behind conn, which the admin connection then ends. The
    // second argument makes pg_terminate_backend wait up to 10000 ms for it to exit.
    const std::string pid = std::to_string(PQbackendPID(conn.get()));
    zelq::testing::exec(admin.get(), "SELECT pg_terminate_backend(" + pid + ", 10000)");
    // A lookup that needs the catalog on a dead connection falls back to "unknown(19)" instead of
    // throwing.
    EXPECT_EQ(PostgreSQLTypeMapper::get_type_name(19, conn.get()), "unknown(19)");
}

}  // namespace
}  // namespace zelq::hostlink
