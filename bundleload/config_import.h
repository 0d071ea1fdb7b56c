#pragma once

#include "import_errors.h"
#include "import_types.h"

#include <json_value.h>
#include <line_sink.h>

#include <libpq-fe.h>

#include <array>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Loading the configuration tables units, metrics, sources and tags from a configuration JSON
// document (the configuration member of a package, or a configuration-only file). Every
// function works on the caller's connection and never closes it, commits or rolls back.
namespace zelq::bundleload {

// The columns that must be loaded and hold a value in every row of a table; a table that is
// not listed has none.
inline const std::map<std::string, std::vector<std::string>, std::less<>> CONFIG_TABLE_REQUIRED = {
    {"units", {"unit_id"}},
    {"metrics", {"metric_id"}},
    {"sources", {"source_id"}},
    {"tags", {"tag_id"}},
};

// (column name, data type) of a table in schema public, in column order.
using target_columns = std::vector<std::pair<std::string, std::string>>;

// The steps of import_config_tables: units, metrics, sources, tags (each table after the ones
// it references).
using table_import_function = table_import_result (*)(PGconn*, const zelq::JsonValue&, bool, const zelq::line_sink&);
struct table_import_step {
    const char* table;
    table_import_function function;
};
extern const std::array<table_import_step, 4> table_import_order;

// Imports the four tables of `config_data` (a JSON object; its member "tables" maps a table name
// to its record) in import order, stopping at the first table that fails. Tables without data
// are skipped. With `clear_existing` the tables that will be loaded are emptied first, in the
// reverse of the import order, so references between them do not block the clearing.
// Throws TypeError when `config_data`, its "tables" or a table record is no JSON object, and
// MissingKeyError when a record has no "data", before any statement runs.
config_import_result import_config_tables(PGconn* conn, const zelq::JsonValue& config_data, bool clear_existing = false,
                                          const zelq::line_sink& line_sink = {});

// One table from its record (a JSON object with "data"); prints its lines and turns every
// failure into a failure record. Throws TypeError when the record is no JSON object.
table_import_result import_units_table(PGconn* conn, const zelq::JsonValue& units_data, bool clear_existing = false,
                                       const zelq::line_sink& line_sink = {});
table_import_result import_metrics_table(PGconn* conn, const zelq::JsonValue& metrics_data, bool clear_existing = false,
                                         const zelq::line_sink& line_sink = {});
table_import_result import_sources_table(PGconn* conn, const zelq::JsonValue& sources_data, bool clear_existing = false,
                                         const zelq::line_sink& line_sink = {});
table_import_result import_tags_table(PGconn* conn, const zelq::JsonValue& tags_data, bool clear_existing = false,
                                      const zelq::line_sink& line_sink = {});

// Prints the table's header, imports its "data" rows and prints the outcome; every failure
// becomes {success: false, error, count: 0}.
table_import_result _run_config_import(PGconn* conn, const std::string& table, const zelq::JsonValue& data,
                                       bool clear_existing, const zelq::line_sink& line_sink = {});

// Loads `rows` (a list of row objects, or null) into `table` with one CSV COPY of the columns
// that both the rows and the table have. Prints nothing. Throws InvalidValueError for an empty
// required value or rows that are not row objects, DatabaseError / streamrail errors for
// refused statements. After the COPY the key column's sequence, if it has one, is moved past
// the largest key, so later inserts do not collide with imported keys.
table_import_result import_config_table(PGconn* conn, const std::string& table, const zelq::JsonValue& rows,
                                        bool clear_existing = false);

// The table's columns as the catalog reports them; empty when the table does not exist.
target_columns _table_columns(PGconn* conn, const std::string& table);

// A value as it goes into the COPY: json and jsonb values as their one-line JSON text (a text
// becomes a JSON string literal), null stays null, everything else unchanged.
zelq::JsonValue _coerce_for_copy(const zelq::JsonValue& value, std::string_view data_type);

// "complete" for a path ending in ".zip", "config_only" for ".json" (exact, case included);
// anything else throws InvalidValueError "不支持的文件格式: " + path.
std::string detect_import_type(const std::string& file_path);

// Reads the configuration-only JSON file and imports its tables with import_config_tables,
// adding import_type "config_only" and source_file. A file that cannot be read or parsed gives
// {status: "error", error} without touching the database. Errors raised by
// import_config_tables pass through.
config_import_result import_config_only(PGconn* conn, const std::string& json_file, bool clear_existing = false,
                                        const zelq::line_sink& line_sink = {});

}  // namespace zelq::bundleload
