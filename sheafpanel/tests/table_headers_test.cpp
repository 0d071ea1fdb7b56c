// The fixed tab table: headers, key marks, types, tab order, titles and tooltips.
#include "table_headers.h"

#include <gtest/gtest.h>

#include <set>

namespace zelq::sheafpanel {
namespace {

// One parameter row: the table key, a position in that table's header list, the full header text
// expected there, and the column name, key mark and type that the three header readers must
// recover from that text.
struct HeaderCase {
    const char* key;
    int index;
    const char* header;
    const char* name;
    bool is_key;
    const char* type;
};

// Parameterised over HeaderCase with no setup of its own, so each row of the list below becomes
// one independent test.
class HeaderReading : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(HeaderReading, ReadsBackNameKeyMarkAndType) {
    const HeaderCase& c = GetParam();
    // table_headers_of returns an optional, and the ASSERT_TRUE below ends the case before the
    // dereference if the key were ever unknown.
    const auto headers = table_headers_of(c.key);
    ASSERT_TRUE(headers.has_value());
    // Guards the operator[] below: an index at or past the end fails here instead of reading
    // outside the list. The size is cast to int to match the signed index.
    ASSERT_LT(c.index, static_cast<int>(headers->size()));
    // A header is the column name, a line break, an optional "[PK] " mark, then the type. For
    // "tag_id\n[PK] integer" the readers must give "tag_id", true and "integer". For
    // "positive_error\ndouble precision" they must give the whole two-word type after the break.
    const std::string& header = (*headers)[c.index];
    EXPECT_EQ(header, c.header);
    EXPECT_EQ(header_column_name(header), c.name);
    EXPECT_EQ(header_is_key(header), c.is_key);
    EXPECT_EQ(header_type(header), c.type);
}

// The rows mix key and plain columns, multi-word and enum types, and columns at positions other
// than 0, drawn from nine of the tables.
INSTANTIATE_TEST_SUITE_P(
    Headers, HeaderReading,
    ::testing::Values(
        HeaderCase{"tags", 0, "tag_id\n[PK] integer", "tag_id", true, "integer"},
        HeaderCase{"tags", 5, "positive_error\ndouble precision", "positive_error", false, "double precision"},
        HeaderCase{"tags", 6, "negative_error\ndouble precision", "negative_error", false, "double precision"},
        HeaderCase{"tags", 2, "description\njsonb", "description", false, "jsonb"},
        HeaderCase{"sources", 4, "status\nstatus_enum", "status", false, "status_enum"},
        HeaderCase{"sources", 5, "protocol\nprotocol_enum", "protocol", false, "protocol_enum"},
        HeaderCase{"sources", 11, "description\njsonb", "description", false, "jsonb"},
        HeaderCase{"tsdata", 0, "time_stamp\n[PK] timestamptz", "time_stamp", true, "timestamptz"},
        HeaderCase{"tsdata", 1, "tag_id\n[PK] integer", "tag_id", true, "integer"},
        HeaderCase{"tsdata", 2, "value\nreal", "value", false, "real"},
        HeaderCase{"tsdata", 3, "value_quality\nsmallint", "value_quality", false, "smallint"},
        HeaderCase{"tsdata_minutely", 0, "bucket_minute\n[PK] timestamptz", "bucket_minute", true, "timestamptz"},
        HeaderCase{"tsdata_hourly", 0, "bucket_hour\n[PK] timestamptz", "bucket_hour", true, "timestamptz"},
        HeaderCase{"tsdata_daily", 0, "bucket_day\n[PK] timestamptz", "bucket_day", true, "timestamptz"},
        HeaderCase{"tsdata_daily", 1, "tag_id\n[PK] integer", "tag_id", true, "integer"},
        HeaderCase{"tsdata_daily", 5, "min_value\nreal", "min_value", false, "real"},
        HeaderCase{"global_retention_config", 0, "id\n[PK] boolean", "id", true, "boolean"},
        HeaderCase{"global_retention_config", 3, "updated_at\ntimestamptz", "updated_at", false, "timestamptz"},
        HeaderCase{"database_overview", 5, "estimated_total_rows\nbigint", "estimated_total_rows", false, "bigint"},
        HeaderCase{"chunks", 1, "is_compressed\nboolean", "is_compressed", false, "boolean"},
        HeaderCase{"table_sizes", 3, "indexes\ntext", "indexes", false, "text"}),
    [](const ::testing::TestParamInfo<HeaderCase>& info) {
        // gtest needs unique test names made of letters, digits and underscores. Every key and
        // name pair appears once in the list, so "tsdata_tag_id" and "tsdata_daily_tag_id" stay
        // distinct.
        return std::string(info.param.key) + "_" + info.param.name;
    });

// Dereferences the optional without a check, so callers pass only keys that have headers.
std::vector<std::string> names_of(const char* key) {
    return header_column_names(*table_headers_of(key));
}

TEST(TableHeaders, EveryTableHasItsColumnsInOrder) {
    using names = std::vector<std::string>;
    // The twelve checks below name twelve distinct keys. Together with this size, that pins every
    // table's full column list and its order.
    EXPECT_EQ(TABLE_HEADERS.size(), 12u);
    EXPECT_EQ(names_of("database_overview"),
              (names{"database_name", "database_size", "total_tables", "total_views", "total_indexes",
                     "estimated_total_rows", "hypertables", "total_chunks", "compressed_chunks"}));
    EXPECT_EQ(names_of("table_sizes"), (names{"table_name", "total_size", "table_only", "indexes"}));
    EXPECT_EQ(names_of("chunks"),
              (names{"chunk_name", "is_compressed", "range_start", "range_end", "chunk_creation_time"}));
    EXPECT_EQ(names_of("tsdata"), (names{"time_stamp", "tag_id", "value", "value_quality"}));
    // The three aggregate views share one column shape and differ only in their first, bucket
    // column.
    for (const auto& [key, bucket] :
         {std::pair{"tsdata_minutely", "bucket_minute"}, std::pair{"tsdata_hourly", "bucket_hour"},
          std::pair{"tsdata_daily", "bucket_day"}}) {
        EXPECT_EQ(names_of(key), (names{bucket, "tag_id", "first_value", "avg_value", "max_value", "min_value"}));
    }
    EXPECT_EQ(names_of("tags"), (names{"tag_id", "tag_name", "description", "is_deleted", "metric_id", "positive_error",
                                       "negative_error", "source_id", "source_tagname", "created_at", "updated_at"}));
    EXPECT_EQ(names_of("sources"),
              (names{"source_id", "source_name", "source_type", "interval_msec", "status", "protocol", "endpoint",
                     "auth_config", "conn_policy", "created_at", "updated_at", "description"}));
    EXPECT_EQ(names_of("metrics"), (names{"metric_id", "metric_name", "metric_name_zh", "unit_id", "description",
                                          "created_at", "updated_at"}));
    EXPECT_EQ(names_of("units"),
              (names{"unit_id", "unit_name", "unit_name_zh", "description", "created_at", "updated_at"}));
    EXPECT_EQ(names_of("global_retention_config"), (names{"id", "retention_months", "retention_days", "updated_at"}));
}

// Gathers the key-marked columns of every table, in header order, and compares them against one
// expected map.
TEST(TableHeaders, KeyMarksOnlyWhereTheKeysAre) {
    std::map<std::string, std::vector<std::string>> keys;
    // A table gets an entry in `keys` only when one of its headers is key-marked. The absence of
    // database_overview, table_sizes and chunks from `expected` therefore asserts that those
    // tables carry no key marks at all.
    for (const auto& [table, headers] : TABLE_HEADERS) {
        for (const std::string& header : headers) {
            if (header_is_key(header)) {
                // The push order follows the header order, so composite keys are checked in
                // sequence: the time or bucket column first, then tag_id.
                keys[table].push_back(header_column_name(header));
            }
        }
    }
    using names = std::vector<std::string>;
    const std::map<std::string, names> expected = {
        {"tsdata", {"time_stamp", "tag_id"}},
        {"tsdata_minutely", {"bucket_minute", "tag_id"}},
        {"tsdata_hourly", {"bucket_hour", "tag_id"}},
        {"tsdata_daily", {"bucket_day", "tag_id"}},
        {"tags", {"tag_id"}},
        {"sources", {"source_id"}},
        {"metrics", {"metric_id"}},
        {"units", {"unit_id"}},
        {"global_retention_config", {"id"}},
    };
    EXPECT_EQ(keys, expected);
}

// An unknown key, the empty string included, yields no headers. Its ordering column falls back to
// the key plus "_id", so "orders" gives "orders_id". Known keys give their first key column
// instead: "units" gives "unit_id" rather than "units_id", and "tsdata_hourly" gives
// "bucket_hour".
TEST(TableHeaders, UnknownKeyHasNoHeadersAndOrdersByItsIdColumn) {
    EXPECT_FALSE(table_headers_of("orders").has_value());
    EXPECT_FALSE(table_headers_of("").has_value());
    EXPECT_EQ(ordering_column_of("orders"), "orders_id");
    EXPECT_EQ(ordering_column_of("tsdata"), "time_stamp");
    EXPECT_EQ(ordering_column_of("tsdata_hourly"), "bucket_hour");
    EXPECT_EQ(ordering_column_of("global_retention_config"), "id");
    EXPECT_EQ(ordering_column_of("units"), "unit_id");
}

// The list must hold the raw table first and then the aggregates from finest to coarsest.
TEST(TableHeaders, TimeSeriesTablesInOrder) {
    EXPECT_EQ(TIME_SERIES_TABLES,
              (std::vector<std::string>{"tsdata", "tsdata_minutely", "tsdata_hourly", "tsdata_daily"}));
    EXPECT_TRUE(is_time_series_table("tsdata_daily"));
    EXPECT_FALSE(is_time_series_table("tags"));
    // chunks reads tsdata's chunk catalog, yet it is not itself one of the time-series tables.
    EXPECT_FALSE(is_time_series_table("chunks"));
}

// The titles as code points, so that the variation selectors are checked too.
std::u32string code_points(const std::string& utf8) {
    // Decodes the UTF-8 literals of this file into code points. It expects well-formed input, and
    // continuation bytes are not checked.
    std::u32string out;
    for (std::size_t i = 0; i < utf8.size();) {
        const unsigned char lead = static_cast<unsigned char>(utf8[i]);
        // The lead byte alone decides the sequence length: below 0x80 it is one byte, below 0xE0
        // two, below 0xF0 three, otherwise four.
        const int length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        // The mask keeps the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three,
        // 0x07 for four.
        char32_t value = length == 1 ? lead : lead & (0x3F >> (length - 1));
        for (int k = 1; k < length; ++k) {
            // Each continuation byte shifts in six more bits. For 0xC3 0xA9: 0xC3 & 0x1F = 0x03,
            // and (0x03 << 6) | (0xA9 & 0x3F) = 0xC0 | 0x29 = U+00E9.
            value = (value << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        }
        out.push_back(value);
        i += length;
    }
    return out;
}

// Pins the order, key, title and tooltip of all twelve tabs. The tab widget builds its tabs in
// this same order.
TEST(TableConfigs, TwelveTabsWithExactTitlesAndTooltips) {
    struct Tab {
        const char* key;
        std::u32string emoji;
        const char* word;
        const char* tooltip;
    };
    // The emoji part is written as code points, so a missing or extra variation selector U+FE0F
    // makes the comparison fail.
    const std::vector<Tab> expected = {
        {"database_overview", U"\U0001F5C4\uFE0F", "数据库概览", "显示数据库整体统计信息和TimescaleDB相关信息"},
        {"global_retention_config", U"\U0001F5D1\uFE0F", "保留策略", "配置数据自动过期删除的时间策略"},
        {"table_sizes", U"\U0001F4CA", "表大小", "显示数据库中各表的存储空间使用情况"},
        {"tsdata", U"\U0001F4C8", "原始数据", "原始时序数据"},
        {"tsdata_minutely", U"\u23F1\uFE0F", "分聚合", "分钟级连续聚合视图"},
        {"tsdata_hourly", U"\u23F1\uFE0F", "时聚合", "小时级连续聚合视图"},
        {"tsdata_daily", U"\U0001F4C5", "天聚合", "天级连续聚合视图"},
        {"chunks", U"\U0001F9CA", "数据块", "显示 TimescaleDB tsdata 表的数据块信息"},
        {"tags", U"\U0001F3F7\uFE0F", "标签", "显示所有标签记录"},
        {"sources", U"\U0001F50C", "数据源", "显示所有数据源记录"},
        {"metrics", U"\U0001FA9F", "指标", "显示所有指标记录"},
        {"units", U"\U0001F4CF", "单位", "显示所有单位记录"},
    };
    ASSERT_EQ(table_configs.size(), expected.size());
    std::set<std::string> keys;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].key);
        EXPECT_EQ(table_configs[i].key, expected[i].key);
        // A title is the emoji, one space, then the word. Both sides are compared as code point
        // strings.
        EXPECT_EQ(code_points(table_configs[i].title), expected[i].emoji + U" " + code_points(expected[i].word));
        EXPECT_EQ(table_configs[i].tooltip, expected[i].tooltip);
        // Every tab must also have a header list, or its page would open without columns.
        EXPECT_TRUE(TABLE_HEADERS.count(table_configs[i].key));
        keys.insert(table_configs[i].key);
    }
    // Twelve distinct keys across twelve tabs means no key is repeated.
    EXPECT_EQ(keys.size(), 12u);
    // Entries 4 and 5 are the minutely and hourly tabs. Their first six bytes are U+23F1 (three
    // bytes) plus U+FE0F (three bytes), so both titles must start with the same emoji and
    // selector.
    EXPECT_EQ(table_configs[4].title.substr(0, 6), table_configs[5].title.substr(0, 6));
}

// Underscores stay in place. Within each run of letters the first letter is raised and the rest
// lowered, and a digit also ends a run: "aBC2def" becomes "Abc2Def".
TEST(TitleForm, UpperCasesTheFirstLetterOfEveryRun) {
    EXPECT_EQ(title_form("tsdata_minutely"), "Tsdata_Minutely");
    EXPECT_EQ(title_form("global_retention_config"), "Global_Retention_Config");
    EXPECT_EQ(title_form("tags"), "Tags");
    EXPECT_EQ(title_form("database_overview"), "Database_Overview");
    EXPECT_EQ(title_form("aBC2def"), "Abc2Def");
}

}  // namespace
}  // namespace zelq::sheafpanel

namespace zelq::sheafpanel {
namespace {

// The overview is one row, the size list is capped at 20, chunks at 50 and every time-series table
// at 100. The five lookup and configuration tables get no cap, shown by nullopt.
TEST(LoadRowLimit, SummariesTimeSeriesAndWholeTables) {
    EXPECT_EQ(load_row_limit("database_overview"), 1);
    EXPECT_EQ(load_row_limit("table_sizes"), 20);
    EXPECT_EQ(load_row_limit("chunks"), 50);
    for (const std::string& key : TIME_SERIES_TABLES) {
        EXPECT_EQ(load_row_limit(key), 100);
    }
    for (const char* key : {"tags", "sources", "metrics", "units", "global_retention_config"}) {
        EXPECT_EQ(load_row_limit(key), std::nullopt);
    }
}

}  // namespace
}  // namespace zelq::sheafpanel
