/*
 * Checks how export records turn into JSON. metadata_document_text must match a fixed, indented
 * document exactly, including keys such as export_type and version that the result does not hold.
 * export_result::to_json must keep its key order and change shape with status and has_details.
 * export_progress_info::to_json must write, for each stage, just that stage's fields in a fixed
 * order.
 */
#include "export_records.h"
#include "package_layout.h"

#include <gtest/gtest.h>

namespace {

using zelq::bundlesave::export_progress_info;
using zelq::bundlesave::export_result;

// One config with two tables, and one exported chunk out of three in total, so the document's
// exported_chunks (1) differs from total_chunks (3).
export_result sample_result() {
    export_result result;
    result.export_time = "2025-08-01T14:30:05.123456";
    result.time_range_start = "2025-07-25T08:00:00";
    result.time_range_end = "2025-08-01T08:00:00+08:00";
    result.final_zip_path = "out/pkg.zip";
    zelq::bundlesave::config_export_result config;
    config.status = "success";
    config.total_tables = 4;
    config.total_records = 12;
    config.tables = {{"tags", 5}, {"metrics", 7}};
    result.config_export = config;
    result.tsdata_export.total_chunks = 3;
    zelq::bundlesave::chunk_export_info chunk;
    chunk.chunk_name = "a";
    chunk.exported_filename = "a_20250724_080000.npz";
    chunk.row_count = 1234567;
    result.tsdata_export.exported_chunks.push_back(chunk);
    result.tsdata_export.total_rows = 1234567;
    result.tsdata_export.exported_files = {"a_20250724_080000.npz"};
    result.status = "success";
    return result;
}

// The whole text is compared, so two-space indent, key order, the nested time_range and the lack
// of a final line feed are all fixed. exported_chunks is written as the length of the chunk list,
// not as the list itself.
TEST(MetadataDocument, HasTheFixedKeysAndForm) {
    const std::string expected = R"({
  "export_info": {
    "export_time": "2025-08-01T14:30:05.123456",
    "time_range": {
      "start": "2025-07-25T08:00:00",
      "end": "2025-08-01T08:00:00+08:00"
    },
    "export_type": "complete_zelq_optimized",
    "version": "1.0"
  },
  "config_summary": {
    "status": "success",
    "total_tables": 4,
    "total_records": 12,
    "tables": {
      "tags": 5,
      "metrics": 7
    }
  },
  "tsdata_summary": {
    "total_chunks": 3,
    "exported_chunks": 1,
    "total_rows": 1234567,
    "exported_files": [
      "a_20250724_080000.npz"
    ]
  }
})";
    EXPECT_EQ(zelq::bundlesave::metadata_document_text(sample_result()), expected);
}

// Empty containers must print as {} and [] on their key's line rather than opening a block.
TEST(MetadataDocument, EmptyListsAndRecordsStayOnTheirKeysLine) {
    export_result result = sample_result();
    result.config_export->tables.clear();
    result.config_export->total_records = 0;
    // Assigning {} resets every tsdata field, which the test expects to show as an exported_chunks
    // count of 0.
    result.tsdata_export = {};
    const std::string text = zelq::bundlesave::metadata_document_text(result);
    EXPECT_NE(text.find("    \"tables\": {}\n"), std::string::npos) << text;
    EXPECT_NE(text.find("    \"exported_chunks\": 0,\n"), std::string::npos) << text;
    EXPECT_NE(text.find("    \"exported_files\": []\n  }\n}"), std::string::npos) << text;
}

// Iterating as_object gives members in insertion order, so this pins the order to_json writes them
// in.
TEST(ExportRecords, ResultFieldsComeInTheirOrder) {
    export_result result = sample_result();
    result.total_size_mb = 0.5;
    const auto json = result.to_json();
    std::vector<std::string> keys;
    for (const auto& member : json.as_object())
        keys.push_back(member.first);
    EXPECT_EQ(keys, (std::vector<std::string>{"export_time", "time_range", "final_zip_path", "config_export",
                                              "tsdata_export", "total_size_mb", "status"}));
    EXPECT_EQ(json.find("total_size_mb")->as_double(), 0.5);

    // In the error form, message is appended last, and total_size_mb is expected to come out as an
    // integer kind even though the field still holds 0.5.
    result.status = "error";
    result.message = "导出过程中发生错误: x";
    const auto failed = result.to_json();
    EXPECT_EQ(failed.as_object().members().back().first, "message");
    EXPECT_TRUE(failed.find("total_size_mb")->kind() == zelq::JsonValue::Kind::integer);

    // With has_details false, the compact text must hold just status and message.
    export_result config_failure;
    config_failure.has_details = false;
    config_failure.status = "error";
    config_failure.message = "配置表导出失败: m";
    EXPECT_EQ(zelq::write_json_compact(config_failure.to_json()),
              R"({"status":"error","message":"配置表导出失败: m"})");
}

// Integer fields print without decimals, while export_time_ms keeps its fraction as 1.5.
TEST(ExportRecords, ProgressStagesCarryTheirFieldsInOrder) {
    export_progress_info chunk;
    chunk.stage = "chunk_exported";
    chunk.index = 2;
    chunk.total_chunks = 3;
    chunk.chunk_name = "c";
    chunk.rows = 10;
    chunk.compressed_size_bytes = 99;
    chunk.export_time_ms = 1.5;
    EXPECT_EQ(zelq::write_json_compact(chunk.to_json()),
              R"({"stage":"chunk_exported","index":2,"total_chunks":3,"chunk_name":"c","rows":10,)"
              R"("compressed_size_bytes":99,"export_time_ms":1.5})");

    // tables is written as a nested object of name to count.
    export_progress_info done;
    done.stage = "config_export_done";
    done.file = "config/x.json";
    done.tables = zelq::bundlesave::table_counts{{"tags", 1}};
    done.total_records = 1;
    EXPECT_EQ(zelq::write_json_compact(done.to_json()),
              R"({"stage":"config_export_done","file":"config/x.json","tables":{"tags":1},"total_records":1})");

    // The start stage carries the time range, output folder and export name, in that order.
    export_progress_info start;
    start.stage = "start";
    start.start = "a";
    start.end = "b";
    start.output_dir = "d";
    start.export_name = "n";
    EXPECT_EQ(zelq::write_json_compact(start.to_json()),
              R"({"stage":"start","start":"a","end":"b","output_dir":"d","export_name":"n"})");
}

}  // namespace
