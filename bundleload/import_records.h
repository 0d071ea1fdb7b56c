#pragma once

#include "import_errors.h"
#include "json_value.h"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

// Result records of the time-series import and the package import. Each record keeps its
// keys as members; to_json() gives the keyed form, keys in the documented order, with
// absent optional keys left out.
namespace zelq::bundleload {

struct failed_chunk {
    std::string chunk_name;  // qualified name
    std::string error;
};

// Result of compress_chunks_before_time.
struct chunk_compression_result {
    std::int64_t chunks_found = 0;
    std::int64_t chunks_compressed = 0;
    std::int64_t chunks_failed = 0;
    std::vector<std::string> compressed_chunks;
    std::vector<failed_chunk> failed_chunks;
    std::optional<std::string> error;  // a failure outside one chunk's compression

    zelq::JsonObject to_json() const;
};

// Result of compress_all_tsdata_chunks.
struct compression_summary {
    std::int64_t chunks_found = 0;
    std::int64_t chunks_compressed = 0;
    std::int64_t chunks_failed = 0;
    double seconds = 0.0;

    zelq::JsonObject to_json() const;
};

// Result of rebuild_tsdata_indexes. `errors` holds the text of every statement that failed
// for another reason than an existing object; it is written out only when not empty.
struct index_rebuild_summary {
    std::int64_t rebuilt = 0;
    std::int64_t skipped = 0;
    double seconds = 0.0;
    std::vector<std::string> errors;
    // The SQLSTATE with which the server refused the key ("" when it did not).
    std::string key_sqlstate;

    // True when the key and both indexes are in place (built now or already there).
    bool complete() const;
    // True when the server refused the key because tsdata holds a key twice.
    bool duplicate_keys() const;
    zelq::JsonObject to_json() const;
};

// A step of the time-series import that either gave its record or failed with a text.
template <class Record>
struct step_outcome {
    std::variant<Record, std::string> value;

    bool failed() const { return std::holds_alternative<std::string>(value); }
    const Record* record() const { return std::get_if<Record>(&value); }
    const std::string* error() const { return std::get_if<std::string>(&value); }
    zelq::JsonObject to_json() const;
};

struct failed_file {
    std::string filename;
    std::string error;
};

// One imported NPZ file of import_summary.import_details.
struct import_detail {
    std::string filename;
    std::int64_t rows_imported = 0;
    double load_time_ms = 0.0;
    double insert_time_ms = 0.0;
    double total_time_ms = 0.0;
    std::string first_timestamp;  // ISO 8601, UTC, offset +00:00
    std::string last_timestamp;
};

// A file of import_summary.present_files: refused for its keys, every sample already stored
// with the same value (the package was imported before).
struct present_file {
    std::string filename;
    std::string first_timestamp;  // ISO 8601, UTC, offset +00:00
    std::string last_timestamp;
};

// Result of import_tsdata_from_npz.
struct import_summary {
    std::string start_time;
    std::int64_t total_files = 0;
    std::int64_t processed_files = 0;
    std::int64_t total_rows = 0;
    std::vector<failed_file> failed_files;
    std::vector<import_detail> import_details;
    std::vector<present_file> present_files;  // written out only when not empty
    std::optional<std::int64_t> parallel_workers;
    std::optional<double> parallel_seconds;
    std::optional<std::string> end_time;
    std::optional<step_outcome<compression_summary>> compress;
    std::optional<step_outcome<index_rebuild_summary>> indexes;

    zelq::JsonObject to_json() const;
};

// Result of import_complete_zelq. `config_import` and `tsdata_import` hold the keyed records
// of the two steps (or the small {status: ...} records) once the step has run.
struct complete_import_result {
    std::string import_time;
    std::string source_file;
    std::string temp_dir;
    std::optional<zelq::JsonValue> config_import;
    std::optional<zelq::JsonValue> tsdata_import;
    std::string status = "in_progress";
    std::optional<std::string> error;
    // Set when the run was stopped through its cancel group: the line that says what the stop
    // left. Not part of the record's JSON.
    std::optional<std::string> stop_notice;

    zelq::JsonObject to_json() const;
};

}  // namespace zelq::bundleload
