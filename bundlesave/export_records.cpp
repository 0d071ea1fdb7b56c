/*
 * Turns the export's result and progress records into JSON objects whose keys follow the order in
 * which they are pushed. Each record's to_json builds its nested records through their own
 * to_json. So export_result pulls in config_export_result and tsdata_export_info, which pulls in
 * each chunk_export_info, and export_progress_info can embed a whole export_result as its summary.
 * Several forms drop or zero fields depending on status or flags, so one record type can give a
 * short or a full object.
 */
#include "export_records.h"

namespace zelq::bundlesave {

using zelq::JsonArray;
using zelq::JsonObject;
using zelq::JsonValue;

namespace {}  // namespace

// The pairs are written in vector order, so tables appear as the configuration document lists
// them; an empty list gives an empty object.
JsonValue table_counts_to_json(const table_counts& counts) {
    JsonObject out;
    for (const auto& [name, count] : counts)
        out.push_back(name, count);
    return out;
}

JsonValue table_data::to_json() const {
    JsonArray rows;
    rows.reserve(data.size());
    for (const auto& row : data)
        rows.emplace_back(row);
    JsonObject out;
    out.push_back("columns", zelq::json_text_list(columns));
    out.push_back("data", std::move(rows));
    out.push_back("row_count", row_count);
    return out;
}

JsonValue config_export_result::to_json() const {
    JsonObject out;
    out.push_back("status", status);
    // Any status other than exactly "success" takes the failure form: only status and message are
    // written, and the success fields are left out.
    if (!succeeded()) {
        out.push_back("message", message);
        return out;
    }
    out.push_back("export_time", export_time);
    out.push_back("source_database", source_database);
    out.push_back("output_file", output_file);
    out.push_back("total_tables", total_tables);
    out.push_back("successful_exports", successful_exports);
    out.push_back("total_records", total_records);
    out.push_back("file_size_kb", file_size_kb);
    out.push_back("tables", table_counts_to_json(tables));
    return out;
}

JsonValue chunk_export_info::to_json() const {
    JsonObject out;
    out.push_back("chunk_name", chunk_name);
    out.push_back("range_start", range_start);
    out.push_back("range_end", range_end);
    out.push_back("is_compressed", is_compressed);
    out.push_back("exported_filename", exported_filename);
    out.push_back("row_count", row_count);
    out.push_back("compressed_size_bytes", compressed_size_bytes);
    out.push_back("export_time_ms", export_time_ms);
    out.push_back("first_timestamp", first_timestamp);
    out.push_back("last_timestamp", last_timestamp);
    out.push_back("unique_tag_count", unique_tag_count);
    return out;
}

JsonValue tsdata_export_info::to_json() const {
    JsonArray chunks;
    chunks.reserve(exported_chunks.size());
    for (const auto& chunk : exported_chunks)
        chunks.push_back(chunk.to_json());
    JsonObject out;
    out.push_back("total_chunks", total_chunks);
    out.push_back("exported_chunks", std::move(chunks));
    out.push_back("total_rows", total_rows);
    out.push_back("exported_files", zelq::json_text_list(exported_files));
    return out;
}

JsonValue export_result::to_json() const {
    JsonObject out;
    // Without details the object still always has both keys, with an absent message written as the
    // empty string.
    if (!has_details) {
        out.push_back("status", status);
        out.push_back("message", message.value_or(""));
        return out;
    }
    out.push_back("export_time", export_time);
    out.push_back("time_range", JsonObject{{"start", time_range_start}, {"end", time_range_end}});
    out.push_back("final_zip_path", final_zip_path);
    // An absent configuration result is written as a default JsonValue instead of leaving the key
    // out, so every detailed object has the key.
    out.push_back("config_export", config_export ? config_export->to_json() : JsonValue());
    out.push_back("tsdata_export", tsdata_export.to_json());
    // Any other status writes the integer 0 instead of the stored double; for example, status
    // "error" with total_size_mb 12.5 reports 0.
    if (status == "success") {
        out.push_back("total_size_mb", total_size_mb);
    } else {
        out.push_back("total_size_mb", std::int64_t{0});
    }
    // In the detailed form, status comes after the sizes, while in the short form above it comes
    // first.
    out.push_back("status", status);
    if (message)
        out.push_back("message", *message);
    return out;
}

JsonValue export_progress_info::to_json() const {
    JsonObject out;
    out.push_back("stage", stage);
    // Both helpers write a key only when its optional is set, so each stage's object holds just
    // that stage's fields, in the fixed order of the calls below.
    const auto text = [&out](const char* key, const std::optional<std::string>& value) {
        if (value)
            out.push_back(key, *value);
    };
    const auto integer = [&out](const char* key, const std::optional<std::int64_t>& value) {
        if (value)
            out.push_back(key, *value);
    };
    text("start", start);
    text("end", end);
    text("output_dir", output_dir);
    text("export_name", export_name);
    text("file", file);
    if (tables)
        out.push_back("tables", table_counts_to_json(*tables));
    integer("total_records", total_records);
    integer("index", index);
    integer("total_chunks", total_chunks);
    text("chunk_name", chunk_name);
    integer("rows", rows);
    integer("compressed_size_bytes", compressed_size_bytes);
    // This value is a double, so neither helper fits it and it is written directly.
    if (export_time_ms)
        out.push_back("export_time_ms", *export_time_ms);
    text("status", status);
    // The summary goes through export_result::to_json, so it follows the same short or detailed
    // rule.
    if (summary)
        out.push_back("summary", summary->to_json());
    text("message", message);
    return out;
}

}  // namespace zelq::bundlesave
