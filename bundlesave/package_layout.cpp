/*
 * Derives the package's file name and its chunk member names, and builds the metadata document
 * from the finished export_result. Export names are checked before they are joined to the output
 * folder. Chunk member names combine the sanitised chunk name with the chunk's start stamp. The
 * metadata text is that document serialised with "\n" line breaks.
 */
#include "package_layout.h"

#include "export_error.h"
#include "safe_filename.h"

#include <filesystem>
#include <stdexcept>

namespace zelq::bundlesave {

std::string default_export_name(const zelq::DateTime& local_time) {
    return "zelq_complete_export_" + zelq::file_stamp_form(local_time);
}

void check_export_name(std::string_view export_name) {
    // The string_view of length 3 puts the NUL byte among the searched characters, which a plain
    // literal would cut off. For example, "a/b" is rejected and "report.v2" passes.
    const bool bad = export_name.empty() || export_name == "." || export_name == ".." ||
                     export_name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos;
    if (bad) {
        throw ExportError("导出名称无效 (不能为空, 不能是 '.' 或 '..', 不能包含路径分隔符): '" +
                          std::string(export_name) + "'");
    }
}

std::string package_path(const std::string& output_dir, const std::string& export_name) {
    return (std::filesystem::path(output_dir) / (export_name + ".zip")).string();
}

std::string chunk_file_name(const chunk_row& chunk) {
    // For example, a chunk named "_a:b_" sanitises to "a_b" and gives "a_b_" + stamp + ".npz";
    // names that sanitise alike still differ by start stamp.
    return create_safe_filename(chunk.chunk_name) + "_" + zelq::file_stamp_form(chunk.range_start) + ".npz";
}

zelq::JsonValue build_metadata_document(const export_result& result) {
    using zelq::JsonArray;
    using zelq::JsonObject;

    JsonObject export_info;
    export_info.push_back("export_time", result.export_time);
    export_info.push_back("time_range", JsonObject{{"start", result.time_range_start}, {"end", result.time_range_end}});
    export_info.push_back("export_type", "complete_zelq_optimized");
    export_info.push_back("version", "1.0");

    JsonObject config_summary;
    // Without a configuration result, the summary still has all four keys: an empty status, zeros
    // and an empty tables object.
    const config_export_result* config = result.config_export ? &*result.config_export : nullptr;
    config_summary.push_back("status", config ? config->status : std::string());
    config_summary.push_back("total_tables", config ? config->total_tables : 0);
    config_summary.push_back("total_records", config ? config->total_records : std::int64_t{0});
    config_summary.push_back("tables", config ? table_counts_to_json(config->tables) : JsonObject());

    JsonArray files;
    for (const auto& file : result.tsdata_export.exported_files)
        files.emplace_back(file);
    JsonObject tsdata_summary;
    tsdata_summary.push_back("total_chunks", result.tsdata_export.total_chunks);
    // This counts the chunk records actually held, while total_chunks is copied as stored, so
    // nothing forces the two to agree.
    tsdata_summary.push_back("exported_chunks", static_cast<std::int64_t>(result.tsdata_export.exported_chunks.size()));
    tsdata_summary.push_back("total_rows", result.tsdata_export.total_rows);
    tsdata_summary.push_back("exported_files", std::move(files));

    JsonObject document;
    document.push_back("export_info", std::move(export_info));
    document.push_back("config_summary", std::move(config_summary));
    document.push_back("tsdata_summary", std::move(tsdata_summary));
    return document;
}

std::string metadata_document_text(const export_result& result) {
    return zelq::write_json_document(build_metadata_document(result), "\n");
}

}  // namespace zelq::bundlesave
