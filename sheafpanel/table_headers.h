#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What each of the workspace's twelve tabs shows, fixed in the program: the column headers of
// every table, view and summary, the time-series tables, the tab bar and the ordering columns.
// Plain data, read from any thread.
namespace zelq::sheafpanel {

// A column header: the column name, a line feed, then "[PK] " for a key column, then the type
// as the server spells it ("tag_id\n[PK] integer", "positive_error\ndouble precision").
using HeaderList = std::vector<std::string>;

// Tab key -> the headers of its table, view or summary, in column order; twelve entries.
extern const std::map<std::string, HeaderList> TABLE_HEADERS;

// The four time-series relations, whose tabs load 100 rows in a chosen direction.
extern const std::vector<std::string> TIME_SERIES_TABLES;

// One tab of the tab bar.
struct table_config {
    std::string key;
    std::string title;
    std::string tooltip;
};

// The twelve tabs in tab-bar order.
extern const std::vector<table_config> table_configs;

// Table -> the column its rows are ordered by.
extern const std::map<std::string, std::string> primary_key_mapping;

// The headers of `key`, or none for a key that is not one of the twelve.
std::optional<HeaderList> table_headers_of(std::string_view key);
bool is_time_series_table(std::string_view key);
// The summary tabs database_overview, table_sizes and chunks (fixed statements, no relation).
bool is_summary_tab(std::string_view key);
// Rows a time-series tab loads per request.
inline constexpr int TIME_SERIES_LOAD_ROWS = 100;
// The row limit of a tab's load: 1, 20 and 50 for database_overview, table_sizes and chunks,
// TIME_SERIES_LOAD_ROWS for the time-series tabs, none (the whole table) for the others.
std::optional<int> load_row_limit(std::string_view key);
// The ordering column of `table`: its primary_key_mapping entry, else the name + "_id".
std::string ordering_column_of(std::string_view table);

// Reading a header: the text before the first line feed.
std::string header_column_name(std::string_view header);
// Whether the second line begins with "[PK] ".
bool header_is_key(std::string_view header);
// The second line without a leading "[PK] ", whole ("double precision").
std::string header_type(std::string_view header);
// The column names of a header list, in order.
std::vector<std::string> header_column_names(const HeaderList& headers);

// The title form of a key: the first letter of every run of letters upper-case, the others
// lower-case ("tsdata_minutely" -> "Tsdata_Minutely").
std::string title_form(std::string_view key);

}  // namespace zelq::sheafpanel
