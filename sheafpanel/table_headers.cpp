/*
 * Holds the fixed description of the workspace's tabs as plain tables built once at start-up, and
 * reads headers back apart. Each header is built by column or key_column as a name, a line feed,
 * an optional key mark and a type; the readers split it at the first line feed and strip that mark
 * again, so both sides must keep the same format. build_table_query checks requested columns
 * against these headers.
 */
#include "table_headers.h"

#include <algorithm>

namespace zelq::sheafpanel {

namespace {

std::string column(const char* name, const char* type) {
    return std::string(name) + "\n" + type;
}

std::string key_column(const char* name, const char* type) {
    return std::string(name) + "\n[PK] " + type;
}

// The three continuous-aggregate views share one layout and differ only in the name of their
// bucket column, which is also their ordering column in primary_key_mapping.
HeaderList aggregate_headers(const char* bucket_column) {
    return {key_column(bucket_column, "timestamptz"),
            key_column("tag_id", "integer"),
            column("first_value", "real"),
            column("avg_value", "real"),
            column("max_value", "real"),
            column("min_value", "real")};
}

constexpr std::string_view KEY_MARK = "[PK] ";

// Returns the text between the first line feed and a possible second one; a header with no line
// feed gives an empty view, so it reads as neither key nor typed.
std::string_view second_line(std::string_view header) {
    const std::size_t line_feed = header.find('\n');
    if (line_feed == std::string_view::npos) {
        return {};
    }
    std::string_view rest = header.substr(line_feed + 1);
    return rest.substr(0, rest.find('\n'));
}

}  // namespace

// The summary entries repeat the aliases of the statements in summary_statements, in the same
// order; for the other keys these names are the only columns build_table_query accepts.
const std::map<std::string, HeaderList> TABLE_HEADERS = {
    {"database_overview",
     {column("database_name", "text"), column("database_size", "text"), column("total_tables", "bigint"),
      column("total_views", "bigint"), column("total_indexes", "bigint"), column("estimated_total_rows", "bigint"),
      column("hypertables", "bigint"), column("total_chunks", "bigint"), column("compressed_chunks", "bigint")}},
    {"table_sizes",
     {column("table_name", "text"), column("total_size", "text"), column("table_only", "text"),
      column("indexes", "text")}},
    {"chunks",
     {column("chunk_name", "text"), column("is_compressed", "boolean"), column("range_start", "timestamptz"),
      column("range_end", "timestamptz"), column("chunk_creation_time", "timestamptz")}},
    {"tsdata",
     {key_column("time_stamp", "timestamptz"), key_column("tag_id", "integer"), column("value", "real"),
      column("value_quality", "smallint")}},
    {"tsdata_minutely", aggregate_headers("bucket_minute")},
    {"tsdata_hourly", aggregate_headers("bucket_hour")},
    {"tsdata_daily", aggregate_headers("bucket_day")},
    {"tags",
     {key_column("tag_id", "integer"), column("tag_name", "text"), column("description", "jsonb"),
      column("is_deleted", "boolean"), column("metric_id", "integer"), column("positive_error", "double precision"),
      column("negative_error", "double precision"), column("source_id", "integer"), column("source_tagname", "text"),
      column("created_at", "timestamptz"), column("updated_at", "timestamptz")}},
    {"sources",
     {key_column("source_id", "integer"), column("source_name", "text"), column("source_type", "text"),
      column("interval_msec", "integer"), column("status", "status_enum"), column("protocol", "protocol_enum"),
      column("endpoint", "text"), column("auth_config", "jsonb"), column("conn_policy", "jsonb"),
      column("created_at", "timestamptz"), column("updated_at", "timestamptz"), column("description", "jsonb")}},
    {"metrics",
     {key_column("metric_id", "integer"), column("metric_name", "text"), column("metric_name_zh", "text"),
      column("unit_id", "integer"), column("description", "jsonb"), column("created_at", "timestamptz"),
      column("updated_at", "timestamptz")}},
    {"units",
     {key_column("unit_id", "integer"), column("unit_name", "text"), column("unit_name_zh", "text"),
      column("description", "jsonb"), column("created_at", "timestamptz"), column("updated_at", "timestamptz")}},
    {"global_retention_config",
     {key_column("id", "boolean"), column("retention_months", "integer"), column("retention_days", "integer"),
      column("updated_at", "timestamptz")}},
};

const std::vector<std::string> TIME_SERIES_TABLES = {"tsdata", "tsdata_minutely", "tsdata_hourly", "tsdata_daily"};

// Titles: an emoji (with U+FE0F where the pictograph needs it), one space, a Chinese word.
const std::vector<table_config> table_configs = {
    {"database_overview", "\U0001F5C4\uFE0F 数据库概览", "显示数据库整体统计信息和TimescaleDB相关信息"},
    {"global_retention_config", "\U0001F5D1\uFE0F 保留策略", "配置数据自动过期删除的时间策略"},
    {"table_sizes", "\U0001F4CA 表大小", "显示数据库中各表的存储空间使用情况"},
    {"tsdata", "\U0001F4C8 原始数据", "原始时序数据"},
    {"tsdata_minutely", "\u23F1\uFE0F 分聚合", "分钟级连续聚合视图"},
    {"tsdata_hourly", "\u23F1\uFE0F 时聚合", "小时级连续聚合视图"},
    {"tsdata_daily", "\U0001F4C5 天聚合", "天级连续聚合视图"},
    {"chunks", "\U0001F9CA 数据块", "显示 TimescaleDB tsdata 表的数据块信息"},
    {"tags", "\U0001F3F7\uFE0F 标签", "显示所有标签记录"},
    {"sources", "\U0001F50C 数据源", "显示所有数据源记录"},
    {"metrics", "\U0001FA9F 指标", "显示所有指标记录"},
    {"units", "\U0001F4CF 单位", "显示所有单位记录"},
};

// Nine entries, one for each key that is not a summary tab, so build_table_query never falls back
// to the name + _id form for any of the twelve keys.
const std::map<std::string, std::string> primary_key_mapping = {
    {"tsdata", "time_stamp"},
    {"tsdata_minutely", "bucket_minute"},
    {"tsdata_hourly", "bucket_hour"},
    {"tsdata_daily", "bucket_day"},
    {"tags", "tag_id"},
    {"sources", "source_id"},
    {"metrics", "metric_id"},
    {"units", "unit_id"},
    {"global_retention_config", "id"},
};

// Looks the key up and returns a copy of its list; an unknown key gives none rather than an empty
// list.
std::optional<HeaderList> table_headers_of(std::string_view key) {
    const auto found = TABLE_HEADERS.find(std::string(key));
    if (found == TABLE_HEADERS.end()) {
        return std::nullopt;
    }
    return found->second;
}

// Compares the key with each of the four names in turn; std::string compares directly with
// string_view.
bool is_time_series_table(std::string_view key) {
    return std::find(TIME_SERIES_TABLES.begin(), TIME_SERIES_TABLES.end(), key) != TIME_SERIES_TABLES.end();
}

bool is_summary_tab(std::string_view key) {
    return key == "database_overview" || key == "table_sizes" || key == "chunks";
}

// The summary keys are tested first; for example chunks gives 50, tsdata gives 100 and tags gives
// none.
std::optional<int> load_row_limit(std::string_view key) {
    if (key == "database_overview") {
        return 1;
    }
    if (key == "table_sizes") {
        return 20;
    }
    if (key == "chunks") {
        return 50;
    }
    if (is_time_series_table(key)) {
        return TIME_SERIES_LOAD_ROWS;
    }
    return std::nullopt;
}

// For example tags gives tag_id from the map, while a key outside it, such as foo, gives foo_id.
std::string ordering_column_of(std::string_view table) {
    const auto found = primary_key_mapping.find(std::string(table));
    if (found != primary_key_mapping.end()) {
        return found->second;
    }
    return std::string(table) + "_id";
}

// With no line feed the whole header is the name, since find gives npos and substr then takes
// everything.
std::string header_column_name(std::string_view header) {
    return std::string(header.substr(0, header.find('\n')));
}

// For tag_id\n[PK] integer the second line is [PK] integer and the test holds; a second line
// shorter than the mark cannot match.
bool header_is_key(std::string_view header) {
    return second_line(header).substr(0, KEY_MARK.size()) == KEY_MARK;
}

// Only one leading mark is removed; for the key example above the result is integer.
std::string header_type(std::string_view header) {
    std::string_view type = second_line(header);
    if (type.substr(0, KEY_MARK.size()) == KEY_MARK) {
        type.remove_prefix(KEY_MARK.size());
    }
    return std::string(type);
}

std::vector<std::string> header_column_names(const HeaderList& headers) {
    std::vector<std::string> names;
    names.reserve(headers.size());
    for (const std::string& header : headers) {
        names.push_back(header_column_name(header));
    }
    return names;
}

// Works on ASCII letters only: every other byte, whether a digit, an underscore or part of UTF-8
// text, is copied and ends a run, so tag2name becomes Tag2Name.
std::string title_form(std::string_view key) {
    std::string out;
    out.reserve(key.size());
    bool in_letters = false;
    for (const char c : key) {
        const bool upper = c >= 'A' && c <= 'Z';
        const bool lower = c >= 'a' && c <= 'z';
        if (upper || lower) {
            // The first letter of a run is raised and later ones are lowered, so TSDATA becomes
            // Tsdata.
            if (!in_letters) {
                out.push_back(lower ? static_cast<char>(c - 'a' + 'A') : c);
            } else {
                out.push_back(upper ? static_cast<char>(c - 'A' + 'a') : c);
            }
            in_letters = true;
        } else {
            out.push_back(c);
            in_letters = false;
        }
    }
    return out;
}

}  // namespace zelq::sheafpanel
