#pragma once

#include "json_value.h"
#include "text_forms.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// The records that the configuration export and the package export return and report.
namespace zelq::bundlesave {

// Row counts by table name, in the order of the configuration document.
using table_counts = std::vector<std::pair<std::string, std::int64_t>>;

// One configuration table as read: column names, one object per row, the number of rows.
struct table_data {
    std::vector<std::string> columns;
    std::vector<zelq::JsonObject> data;
    std::int64_t row_count = 0;

    // {"columns": [...], "data": [...], "row_count": n}
    zelq::JsonValue to_json() const;
};

// Result of export_zelq_config: the success form (status "success" and the eight fields after
// it) or the failure form (status "error" and message).
struct config_export_result {
    std::string status;
    std::string export_time;
    std::string source_database;
    std::string output_file;
    int total_tables = 0;
    int successful_exports = 0;
    std::int64_t total_records = 0;
    double file_size_kb = 0.0;
    table_counts tables;
    std::string message;  // failure form only

    bool succeeded() const { return status == "success"; }
    zelq::JsonValue to_json() const;
};

// One chunk of the chosen range as the server lists it.
struct chunk_row {
    std::string chunk_name;
    zelq::DateTime range_start;  // as the server reports it, with its offset
    zelq::DateTime range_end;    // exclusive
    bool is_compressed = false;
};

// The record of one chunk written into the package.
struct chunk_export_info {
    std::string chunk_name;
    std::string range_start;  // ISO text with the server's offset
    std::string range_end;
    bool is_compressed = false;
    std::string exported_filename;
    std::int64_t row_count = 0;
    // Size of the chunk's member in the package after Deflate compression.
    std::int64_t compressed_size_bytes = 0;
    double export_time_ms = 0.0;  // rounded to two decimals
    std::string first_timestamp;  // local ISO text
    std::string last_timestamp;
    std::int64_t unique_tag_count = 0;

    zelq::JsonValue to_json() const;
};

struct tsdata_export_info {
    std::int64_t total_chunks = 0;
    std::vector<chunk_export_info> exported_chunks;
    std::int64_t total_rows = 0;
    std::vector<std::string> exported_files;

    zelq::JsonValue to_json() const;
};

// Result of export_zelq_optimized. After a configuration failure only `status` and `message`
// are meaningful (has_details false); the JSON form then holds just these two.
struct export_result {
    bool has_details = true;
    std::string export_time;
    std::string time_range_start;  // ISO texts of the requested bounds
    std::string time_range_end;
    std::string final_zip_path;
    std::optional<config_export_result> config_export;
    tsdata_export_info tsdata_export;
    double total_size_mb = 0.0;
    std::string status;
    std::optional<std::string> message;

    zelq::JsonValue to_json() const;
};

// One progress stage of export_zelq_optimized. `stage` names it; the fields that the stage
// carries are set, the others stay empty. to_json() gives the record with `stage` first and the
// stage's fields in their order.
struct export_progress_info {
    std::string stage;
    // start
    std::optional<std::string> start;
    std::optional<std::string> end;
    std::optional<std::string> output_dir;
    std::optional<std::string> export_name;
    // config_export_done
    std::optional<std::string> file;
    std::optional<table_counts> tables;
    std::optional<std::int64_t> total_records;
    // chunks_prepared, chunk_exported
    std::optional<std::int64_t> index;
    std::optional<std::int64_t> total_chunks;
    std::optional<std::string> chunk_name;
    std::optional<std::int64_t> rows;
    std::optional<std::int64_t> compressed_size_bytes;
    std::optional<double> export_time_ms;
    // completed, error
    std::optional<std::string> status;
    std::optional<export_result> summary;
    std::optional<std::string> message;

    zelq::JsonValue to_json() const;
};

zelq::JsonValue table_counts_to_json(const table_counts& counts);

}  // namespace zelq::bundlesave
