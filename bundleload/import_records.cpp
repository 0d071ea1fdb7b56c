/*
 * Turns the import result records into JSON objects. Each to_json writes the fixed keys in member
 * order, then adds optional members (error, present_files, the parallel fields, end_time,
 * compress, indexes) only when they are set, so absent values leave no key. step_outcome writes
 * either {error} or its record's own object, and its two Record types are instantiated here.
 */
#include "import_records.h"

namespace zelq::bundleload {

using zelq::JsonArray;
using zelq::JsonObject;
using zelq::JsonValue;

namespace {

// Copies the strings into a JSON array, keeping their order.
JsonValue text_list(const std::vector<std::string>& texts) {
    JsonArray list;
    for (const auto& text : texts)
        list.emplace_back(text);
    return JsonValue(std::move(list));
}

}  // namespace

// Each failed chunk becomes an object {chunk_name, error}; the list is always written, even when
// empty.
JsonObject chunk_compression_result::to_json() const {
    JsonArray failures;
    for (const auto& failure : failed_chunks) {
        failures.emplace_back(JsonObject{{"chunk_name", failure.chunk_name}, {"error", failure.error}});
    }
    JsonObject record{{"chunks_found", chunks_found},
                      {"chunks_compressed", chunks_compressed},
                      {"chunks_failed", chunks_failed},
                      {"compressed_chunks", text_list(compressed_chunks)},
                      {"failed_chunks", JsonValue(std::move(failures))}};
    if (error)
        record.set("error", *error);
    return record;
}

JsonObject compression_summary::to_json() const {
    return JsonObject{{"chunks_found", chunks_found},
                      {"chunks_compressed", chunks_compressed},
                      {"chunks_failed", chunks_failed},
                      {"seconds", seconds}};
}

// Complete needs at least three objects (the key and both indexes) built or skipped, and no error.
// Example: rebuilt 2, skipped 1, no errors gives true; rebuilt 3 with one error gives false.
bool index_rebuild_summary::complete() const {
    return rebuilt + skipped >= 3 && errors.empty();
}

// An empty key_sqlstate, meaning the key was not refused, never equals UNIQUE_VIOLATION, so this
// gives false.
bool index_rebuild_summary::duplicate_keys() const {
    return key_sqlstate == UNIQUE_VIOLATION;
}

JsonObject index_rebuild_summary::to_json() const {
    JsonObject record{{"rebuilt", rebuilt}, {"skipped", skipped}, {"seconds", seconds}};
    if (!errors.empty())
        record.set("errors", text_list(errors));
    return record;
}

// A failed outcome writes only {error}; otherwise the variant holds the record, so record() is
// non-null.
template <class Record>
JsonObject step_outcome<Record>::to_json() const {
    if (const auto* text = error())
        return JsonObject{{"error", *text}};
    return record()->to_json();
}

// The template body lives only in this file, so these explicit instantiations let other files link
// to_json for these two Record types.
template struct step_outcome<compression_summary>;
template struct step_outcome<index_rebuild_summary>;

JsonObject import_summary::to_json() const {
    JsonArray failures;
    for (const auto& failure : failed_files) {
        failures.emplace_back(JsonObject{{"filename", failure.filename}, {"error", failure.error}});
    }
    JsonArray details;
    for (const auto& detail : import_details) {
        details.emplace_back(JsonObject{{"filename", detail.filename},
                                        {"rows_imported", detail.rows_imported},
                                        {"load_time_ms", detail.load_time_ms},
                                        {"insert_time_ms", detail.insert_time_ms},
                                        {"total_time_ms", detail.total_time_ms},
                                        {"first_timestamp", detail.first_timestamp},
                                        {"last_timestamp", detail.last_timestamp}});
    }
    JsonObject record{{"start_time", start_time},
                      {"total_files", total_files},
                      {"processed_files", processed_files},
                      {"total_rows", total_rows},
                      {"failed_files", JsonValue(std::move(failures))},
                      {"import_details", JsonValue(std::move(details))}};
    if (!present_files.empty()) {
        JsonArray present;
        for (const auto& file : present_files) {
            present.emplace_back(JsonObject{{"filename", file.filename},
                                            {"first_timestamp", file.first_timestamp},
                                            {"last_timestamp", file.last_timestamp}});
        }
        record.set("present_files", JsonValue(std::move(present)));
    }
    if (parallel_workers)
        record.set("parallel_workers", *parallel_workers);
    if (parallel_seconds)
        record.set("parallel_seconds", *parallel_seconds);
    if (end_time)
        record.set("end_time", *end_time);
    if (compress)
        record.set("compress", compress->to_json());
    if (indexes)
        record.set("indexes", indexes->to_json());
    return record;
}

JsonObject complete_import_result::to_json() const {
    // config_import and tsdata_import are written as null until their step has run, so both keys
    // are always present; stop_notice is never written.
    JsonObject record{{"import_time", import_time},
                      {"source_file", source_file},
                      {"temp_dir", temp_dir},
                      {"config_import", config_import ? *config_import : JsonValue()},
                      {"tsdata_import", tsdata_import ? *tsdata_import : JsonValue()},
                      {"status", status}};
    if (error)
        record.set("error", *error);
    return record;
}

}  // namespace zelq::bundleload
