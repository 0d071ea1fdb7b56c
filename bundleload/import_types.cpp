/*
 * Turns the package-validation and configuration-import result records into JSON objects, setting
 * the keys in one fixed order for each record. Optional fields are written only when they hold a
 * value; file_hash and the overall tsdata time range are the exceptions and become JSON null
 * instead. Two local helpers build the nested per-table and per-file entries, which
 * validation_result::to_json gathers into its sections.
 */
#include "import_types.h"

namespace zelq::bundleload {

using zelq::JsonArray;
using zelq::JsonObject;
using zelq::JsonValue;

namespace {

// Always writes exists. record_count, columns and error follow only when set, so a missing table
// becomes just {"exists": false}.
JsonObject table_entry_json(const config_table_entry& entry) {
    JsonObject object;
    object.set("exists", entry.exists);
    if (entry.record_count)
        object.set("record_count", *entry.record_count);
    if (entry.columns)
        object.set("columns", *entry.columns);
    if (entry.error)
        object.set("error", *entry.error);
    return object;
}

JsonObject file_entry_json(const npz_file_entry& entry) {
    JsonObject object;
    object.set("filename", entry.filename);
    object.set("size_mb", entry.size_mb);
    object.set("compressed_size_mb", entry.compressed_size_mb);
    if (entry.valid)
        object.set("valid", *entry.valid);
    if (entry.row_count)
        object.set("row_count", *entry.row_count);
    // A member with a range gets a nested start/end object; a member without one has no time_range
    // key at all.
    if (entry.time_range) {
        object.set("time_range", JsonObject{{"start", entry.time_range->start}, {"end", entry.time_range->end}});
    }
    if (entry.unique_tags)
        object.set("unique_tags", *entry.unique_tags);
    if (entry.error)
        object.set("error", *entry.error);
    return object;
}

}  // namespace

bool validation_result::importable() const {
    // Any other status, including the default "unknown", makes the package not importable.
    return overall_status == "excellent" || overall_status == "good" || overall_status == "warning";
}

JsonObject validation_result::to_json() const {
    JsonObject zip;
    zip.set("is_valid_zip", zip_structure.is_valid_zip);
    zip.set("total_files", zip_structure.total_files);
    zip.set("file_list", zelq::json_text_list(zip_structure.file_list));
    zip.set("directory_structure", zip_structure.directory_structure);
    // The errors key is left out entirely when the optional is empty, unlike the metadata and
    // config errors, which are always written as lists.
    if (zip_structure.errors)
        zip.set("errors", zelq::json_text_list(*zip_structure.errors));

    JsonObject meta;
    meta.set("exists", metadata.exists);
    meta.set("valid", metadata.valid);
    meta.set("content", metadata.content);
    meta.set("errors", zelq::json_text_list(metadata.errors));

    JsonObject tables;
    // Tables are written in the vector's order, each name keyed to its entry object.
    for (const auto& [name, entry] : config_data.tables) {
        tables.set(name, table_entry_json(entry));
    }
    JsonObject config;
    config.set("exists", config_data.exists);
    config.set("valid", config_data.valid);
    config.set("tables", std::move(tables));
    config.set("total_records", config_data.total_records);
    config.set("errors", zelq::json_text_list(config_data.errors));

    JsonArray files;
    for (const auto& entry : tsdata_files.files) {
        files.emplace_back(file_entry_json(entry));
    }
    JsonObject tsdata;
    tsdata.set("count", tsdata_files.count);
    tsdata.set("total_size_mb", tsdata_files.total_size_mb);
    tsdata.set("files", std::move(files));
    // Unlike a file entry's range, an absent overall range is written as an explicit null, so the
    // key is always present. Only this form carries duration_hours.
    if (tsdata_files.time_range) {
        tsdata.set("time_range", JsonObject{{"start", tsdata_files.time_range->start},
                                            {"end", tsdata_files.time_range->end},
                                            {"duration_hours", tsdata_files.time_range->duration_hours}});
    } else {
        tsdata.set("time_range", nullptr);
    }
    tsdata.set("errors", zelq::json_text_list(tsdata_files.errors));

    JsonObject integrity;
    integrity.set("metadata_config_consistency", integrity_checks.metadata_config_consistency);
    integrity.set("time_continuity", integrity_checks.time_continuity);
    integrity.set("tag_id_validity", integrity_checks.tag_id_validity);
    integrity.set("data_completeness", integrity_checks.data_completeness);

    JsonObject record;
    record.set("validation_time", validation_time);
    record.set("file_path", file_path);
    record.set("file_exists", file_exists);
    record.set("file_size_mb", file_size_mb);
    // A missing hash also becomes null rather than being left out.
    record.set("file_hash", file_hash ? JsonValue(*file_hash) : JsonValue());
    record.set("zip_structure", std::move(zip));
    record.set("metadata", std::move(meta));
    record.set("config_data", std::move(config));
    record.set("tsdata_files", std::move(tsdata));
    record.set("integrity_checks", std::move(integrity));
    record.set("overall_status", overall_status);
    record.set("recommendations", zelq::json_text_list(recommendations));
    return record;
}

JsonObject table_import_result::to_json() const {
    JsonObject object;
    object.set("success", success);
    if (error)
        object.set("error", *error);
    object.set("count", count);
    // count is always written, even when it is zero; total appears only when set.
    if (total)
        object.set("total", *total);
    return object;
}

JsonObject config_import_result::to_json() const {
    JsonObject object;
    // A file that could not be loaded yields only status and error. An unset error becomes the
    // empty string, and no counts or tables are written.
    if (load_failure) {
        object.set("status", status);
        object.set("error", error.value_or(std::string()));
        return object;
    }
    JsonObject imported;
    for (const auto& [name, count] : imported_tables) {
        imported.set(name, count);
    }
    JsonArray failed;
    for (const auto& entry : failed_tables) {
        // Each failed table becomes an object holding its name and its error text.
        failed.emplace_back(JsonObject{{"table_name", entry.table_name}, {"error", entry.error}});
    }
    object.set("start_time", start_time);
    object.set("imported_tables", std::move(imported));
    object.set("total_records", total_records);
    object.set("success_count", success_count);
    object.set("failed_tables", std::move(failed));
    // end_time, error, import_type and source_file are added only when set, while status is always
    // written.
    if (end_time)
        object.set("end_time", *end_time);
    object.set("status", status);
    if (error)
        object.set("error", *error);
    if (import_type)
        object.set("import_type", *import_type);
    if (source_file)
        object.set("source_file", *source_file);
    return object;
}

}  // namespace zelq::bundleload
