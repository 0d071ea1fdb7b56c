#pragma once

#include "export_records.h"
#include "json_value.h"
#include "text_forms.h"

#include <string>
#include <string_view>

// Names and the metadata document of an export package.
namespace zelq::bundlesave {

constexpr const char* kMetadataMemberName = "export_metadata.json";
constexpr const char* kConfigMemberPrefix = "config/";
constexpr const char* kChunkMemberPrefix = "tsdata/";

// "zelq_complete_export_" + "%Y%m%d_%H%M%S" of `local_time`.
std::string default_export_name(const zelq::DateTime& local_time);

// Throws ExportError when `export_name` could name a file outside the output folder
// or no file at all: empty, "." or "..", or holding "/", "\" or a NUL byte.
void check_export_name(std::string_view export_name);

// `output_dir` joined with `export_name` + ".zip" by the platform's separator (none added
// when `output_dir` already ends with one).
std::string package_path(const std::string& output_dir, const std::string& export_name);

// create_safe_filename(chunk name) + "_" + range start as "%Y%m%d_%H%M%S" in its own offset's
// wall-clock time + ".npz".
std::string chunk_file_name(const chunk_row& chunk);

// The metadata document of a package, built from the export's result record.
zelq::JsonValue build_metadata_document(const export_result& result);

// Its text: indented document, "\n" line breaks, no line break at the end.
std::string metadata_document_text(const export_result& result);

}  // namespace zelq::bundlesave
