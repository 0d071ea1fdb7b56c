#pragma once

#include <json_value.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

// Result records of package validation and configuration import. Each converts to its keyed
// record (to_json) with the keys in their fixed order, optional keys only when present.
namespace zelq::bundleload {

// ---------------------------------------------------------------------------------------
// Package validation
// ---------------------------------------------------------------------------------------

// One configuration table as the validation found it: well formed (`record_count` and
// `columns` set), malformed (`error` set) or missing (`exists` false).
struct config_table_entry {
    bool exists = false;
    std::optional<zelq::JsonValue> record_count;  // the package's row_count, of its JSON kind
    std::optional<zelq::JsonValue> columns;       // the package's columns, or an empty list
    std::optional<std::string> error;
};

struct zip_structure_info {
    bool is_valid_zip = false;
    long long total_files = 0;
    std::vector<std::string> file_list;
    zelq::JsonObject directory_structure;
    std::optional<std::vector<std::string>> errors;  // only for a non-ZIP file or a damaged member
};

struct metadata_info {
    bool exists = false;
    bool valid = false;
    zelq::JsonValue content;  // null until the member was read
    std::vector<std::string> errors;
};

struct config_data_info {
    bool exists = false;
    bool valid = false;
    std::vector<std::pair<std::string, config_table_entry>> tables;  // in the order found
    zelq::JsonValue total_records = 0;                               // sum of the row counts, of their JSON kind
    std::vector<std::string> errors;
};

struct time_range_text {
    std::string start;
    std::string end;
};

// One NPZ member; the optional fields only for members the detailed check examined.
struct npz_file_entry {
    std::string filename;
    double size_mb = 0.0;
    double compressed_size_mb = 0.0;
    std::optional<bool> valid;
    std::optional<long long> row_count;
    std::optional<time_range_text> time_range;
    std::optional<long long> unique_tags;
    std::optional<std::string> error;
};

struct tsdata_time_range {
    std::string start;
    std::string end;
    double duration_hours = 0.0;
};

struct tsdata_files_info {
    long long count = 0;
    zelq::JsonValue total_size_mb = 0;  // integer 0 until the NPZ step stores a real
    std::vector<npz_file_entry> files;
    std::optional<tsdata_time_range> time_range;
    std::vector<std::string> errors;
};

struct integrity_checks_info {
    bool metadata_config_consistency = false;
    bool time_continuity = false;
    bool tag_id_validity = false;
    double data_completeness = 100.0;
};

struct validation_result {
    std::string validation_time;
    std::string file_path;
    bool file_exists = false;
    zelq::JsonValue file_size_mb = 0;  // integer 0 until the file was measured
    std::optional<std::string> file_hash;
    zip_structure_info zip_structure;
    metadata_info metadata;
    config_data_info config_data;
    tsdata_files_info tsdata_files;
    integrity_checks_info integrity_checks;
    std::string overall_status = "unknown";
    std::vector<std::string> recommendations;

    // "excellent", "good" and "warning" may be imported.
    bool importable() const;
    // file_size_mb as a number.
    double file_size() const { return file_size_mb.as_double(); }

    zelq::JsonObject to_json() const;
};

// ---------------------------------------------------------------------------------------
// Configuration-table import
// ---------------------------------------------------------------------------------------

// The outcome of one table.
struct table_import_result {
    bool success = false;
    std::optional<std::string> error;
    long long count = 0;
    std::optional<long long> total;
    // Every row was stored already with the same values (a re-import): nothing was loaded.
    bool already_present = false;

    zelq::JsonObject to_json() const;
};

struct failed_table {
    std::string table_name;
    std::string error;
};

// The outcome of import_config_tables, and of import_config_only, which adds `import_type` and
// `source_file`, or returns only `status` "error" and `error` when its file cannot be loaded
// (`load_failure`).
struct config_import_result {
    std::string start_time;
    std::vector<std::pair<std::string, long long>> imported_tables;  // in import order
    long long total_records = 0;
    long long success_count = 0;
    std::vector<failed_table> failed_tables;
    std::optional<std::string> end_time;
    std::string status;
    std::optional<std::string> error;
    std::optional<std::string> import_type;
    std::optional<std::string> source_file;
    bool load_failure = false;

    bool succeeded() const { return status == "success"; }
    zelq::JsonObject to_json() const;
};

}  // namespace zelq::bundleload
