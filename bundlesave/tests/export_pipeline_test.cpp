/*
 * Runs export_zelq_optimized against a live server end to end. Each test fills tsdata, exports
 * into work_/out, and reads the package back with read_zip and read_npz. It then checks the result
 * record, the progress reports kept by StageLog, the lines kept by LineLog and any files left
 * behind. ExportPipelineTest covers layout, empty and partly empty ranges, throwing callbacks,
 * naming, replacement, failures, and a run stopped while blocked on a lock. UnreadableChunkTest
 * and ReaderConnectionsTest export through a separate role whose sample reads pass a guard
 * function, either to make one chunk unreadable or to count the server processes that read.
 */
#include "export_pipeline.h"
#include "export_fixture.h"
#include "package_reader.h"
#include "pq_connect.h"
#include "pq_statement.h"
#include "safe_filename.h"
#include "timescale_kind.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <future>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

namespace zelq::bundlesave::test {
namespace {

namespace fs = std::filesystem;
using zelq::parse_iso_form;
using zelq::bundlesave::export_progress_info;
using zelq::bundlesave::export_result;
using zelq::bundlesave::export_zelq_optimized;
using zelq::testing::as_f8;
using zelq::testing::as_i4;
using zelq::testing::NpyArray;
using zelq::testing::NpzContent;
using zelq::testing::read_npz;
using zelq::testing::read_zip;
using zelq::testing::ZipMember;

// Seconds since the Unix epoch, the unit of the time_stamp arrays in each NPZ member.
double epoch(const char* iso) {
    return zelq::to_unix_seconds(parse_iso_form(iso));
}

// Member names are this form of the chunk name plus the chunk's range start in +08:00, as in
// _20250724_080000 for chunk A.
std::string safe(const std::string& chunk_name) {
    return zelq::bundlesave::create_safe_filename(chunk_name);
}

// Three chunks of 2025-07-24 (+08:00): A [08:00, 12:00), B [12:00, 16:00), C [16:00, 20:00),
// and D on the next day outside every range used below. B holds a NULL value (read through the
// CSV path) and a sample of another quality.
const char* const kSamples =
    "INSERT INTO tsdata (time_stamp, tag_id, value, value_quality) VALUES "
    "('2025-07-24 09:00:00+08', 1, 1.5, 256),"
    "('2025-07-24 09:00:00.5+08', 2, 0.1, NULL),"
    "('2025-07-24 11:59:59+08', 1, -2.25, 256),"
    "('2025-07-24 12:00:00+08', 3, 100, 256),"
    "('2025-07-24 13:00:00+08', 3, NULL, NULL),"
    "('2025-07-24 14:00:00+08', 4, 7, 0),"
    "('2025-07-24 19:00:00+08', 5, 3, 256),"
    "('2025-07-25 09:00:00+08', 1, 1, 256)";

// Replaces the units configuration table with two rows, one named in non-ASCII text, so the config
// member's data array and its UTF-8 text can be checked.
const char* const kUnits =
    "DROP TABLE IF EXISTS units CASCADE;"
    "CREATE TABLE units (unit_id integer PRIMARY KEY, unit_name text);"
    "INSERT INTO units VALUES (1, '摄氏度'), (2, 'kPa')";

// Keeps every progress report in call order; names() reduces them to the stage sequence that tests
// compare whole.
struct StageLog {
    std::vector<export_progress_info> stages;
    zelq::bundlesave::progress_callback callback() {
        return [this](const export_progress_info& info) { stages.push_back(info); };
    }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& stage : stages)
            out.push_back(stage.stage);
        return out;
    }
};

// Lines from `from` on must match `expected` one by one; an entry ending in "*" matches by
// its beginning.
void expect_lines_from(const LineLog& log, std::size_t from, const std::vector<std::string>& expected) {
    // A start of npos means the anchor line was never printed; stopping here with the whole log
    // avoids indexing from npos.
    ASSERT_NE(from, std::string::npos) << log.text();
    for (std::size_t i = 0; i < expected.size(); ++i) {
        ASSERT_LT(from + i, log.lines.size()) << "missing: " << expected[i] << "\n" << log.text();
        const std::string& want = expected[i];
        const std::string& got = log.lines[from + i];
        if (!want.empty() && want.back() == '*') {
            // rfind(prefix, 0) only tries position 0, so it returns 0 exactly when got starts with
            // the expected text.
            EXPECT_EQ(got.rfind(want.substr(0, want.size() - 1), 0), 0u) << "line " << from + i << ": " << got;
        } else {
            EXPECT_EQ(got, want) << "line " << from + i;
        }
    }
}

class ExportPipelineTest : public ServerTest {
protected:
    // Both ends go through parse_iso_form, so a start without an offset and an end with one can be
    // mixed; the result record keeps each text as passed.
    export_result run_export(const char* start, const char* end, const std::optional<std::string>& name, LineLog& log,
                             StageLog& stages) {
        return export_zelq_optimized(conn(), parse_iso_form(start), parse_iso_form(end), (work_ / "out").string(), name,
                                     stages.callback(), log.sink());
    }

    // Makes every read of a sample of tsdata call `guard` (a boolean function of its time
    // stamp, given by name) for it: a row-level policy where tsdata is a plain table (the
    // stand-in); where hypertables refuse row-level security (the real extension), a view in
    // tsdata's place over the hypertable, moved to a schema of its own (its chunks keep their
    // names and ranges). `write_policy` lets rows be inserted into tsdata as before.
    void guard_sample_reads(const std::string& guard, bool write_policy = false) {
        if (zelq::testing::real_timescaledb()) {
            // Moving the hypertable to its own schema frees the name public.tsdata for the view,
            // which calls the guard on every row it yields.
            exec("CREATE SCHEMA bundlesave_guarded; ALTER TABLE public.tsdata SET SCHEMA bundlesave_guarded;"
                 "CREATE VIEW public.tsdata AS SELECT * FROM bundlesave_guarded.tsdata WHERE " +
                 guard + "(time_stamp)");
            return;
        }
        exec("ALTER TABLE tsdata ENABLE ROW LEVEL SECURITY;"
             "CREATE POLICY bundlesave_guard ON tsdata FOR SELECT USING (" +
             guard + "(time_stamp))");
        // With row-level security on and only a SELECT policy, inserts by a role bound by the
        // policies would be refused; this permissive INSERT policy lets them through. The view
        // branch returns before write_policy is looked at.
        if (write_policy)
            exec("CREATE POLICY bundlesave_write ON tsdata FOR INSERT WITH CHECK (true)");
    }

    // Package members must leave the output folder with nothing but the package, and the
    // temporary folder empty.
    void expect_no_leftovers(const std::vector<std::string>& expected_out) {
        const fs::path out = work_ / "out";
        // If out was never created, only an empty expectation passes. temp_ is the test's TMPDIR,
        // so any temporary file the export leaves behind shows up there.
        if (fs::exists(out)) {
            EXPECT_EQ(folder_entries(out), expected_out);
        } else {
            EXPECT_TRUE(expected_out.empty());
        }
        EXPECT_TRUE(folder_entries(temp_).empty());
    }
};

TEST_F(ExportPipelineTest, WritesThePackageOfAWholeRange) {
    exec(kSamples);
    exec(kUnits);
    const std::vector<std::string> chunks = chunk_names();
    // All four chunks exist, but only A, B and C overlap the range exported next; D's sample on
    // 2025-07-25 stays out.
    ASSERT_EQ(chunks.size(), 4u);
    LineLog log;
    StageLog stages;
    // The start text has no offset and the end text has one; time_range_start and time_range_end
    // echo them exactly.
    const export_result result =
        run_export("2025-07-24 10:00:00", "2025-07-24T17:00:00+08:00", std::string("pkg"), log, stages);
    ASSERT_EQ(result.status, "success") << result.message.value_or("") << "\n" << log.text();

    // Result record.
    const fs::path package = work_ / "out" / "pkg.zip";
    EXPECT_EQ(result.final_zip_path, package.string());
    EXPECT_EQ(result.time_range_start, "2025-07-24T10:00:00");
    EXPECT_EQ(result.time_range_end, "2025-07-24T17:00:00+08:00");
    // total_size_mb is the package's bytes over 1048576 with no rounding, so exact equality holds.
    EXPECT_EQ(result.total_size_mb, static_cast<double>(fs::file_size(package)) / 1048576.0);
    ASSERT_TRUE(result.config_export);
    // Only units holds rows here, so the two records are its two rows; config_summary below shows
    // tags, metrics and sources at 0.
    EXPECT_EQ(result.config_export->total_records, 2);
    const auto& tsdata = result.tsdata_export;
    EXPECT_EQ(tsdata.total_chunks, 3);
    // Chunks are exported whole, giving 3 + 2 + 1 rows. A's samples before the 10:00 start are
    // included, and B's quality-0 sample at 14:00 is not counted.
    EXPECT_EQ(tsdata.total_rows, 6);
    // The stamp in each name is the chunk's range start in +08:00 (08:00, 12:00, 16:00), not the
    // export start of 10:00.
    const std::vector<std::string> files = {safe(chunks[0]) + "_20250724_080000.npz",
                                            safe(chunks[1]) + "_20250724_120000.npz",
                                            safe(chunks[2]) + "_20250724_160000.npz"};
    EXPECT_EQ(tsdata.exported_files, files);
    ASSERT_EQ(tsdata.exported_chunks.size(), 3u);
    const auto& first = tsdata.exported_chunks[0];
    EXPECT_EQ(first.chunk_name, chunks[0]);
    EXPECT_EQ(first.range_start, "2025-07-24T08:00:00+08:00");
    EXPECT_EQ(first.range_end, "2025-07-24T12:00:00+08:00");
    EXPECT_FALSE(first.is_compressed);
    EXPECT_EQ(first.exported_filename, files[0]);
    EXPECT_EQ(first.row_count, 3);
    EXPECT_EQ(first.unique_tag_count, 2);
    // First and last timestamps are the local iso_form of the chunk's earliest and latest samples,
    // 09:00 and 11:59:59.
    EXPECT_EQ(first.first_timestamp, zelq::iso_form(zelq::local_from_unix_seconds(epoch("2025-07-24T09:00:00+08:00"))));
    EXPECT_EQ(first.last_timestamp, zelq::iso_form(zelq::local_from_unix_seconds(epoch("2025-07-24T11:59:59+08:00"))));
    // export_time_ms is stored already rounded to two decimals, so rounding it again must change
    // nothing.
    EXPECT_EQ(first.export_time_ms, zelq::round_to_2(first.export_time_ms));
    EXPECT_EQ(tsdata.exported_chunks[1].row_count, 2);
    EXPECT_EQ(tsdata.exported_chunks[2].row_count, 1);

    // Members, their order, method and recorded sizes.
    const std::vector<ZipMember> members = read_zip(package.string());
    // Five members in this order: the config document, one NPZ per chunk with samples, and the
    // metadata last.
    ASSERT_EQ(members.size(), 5u);
    EXPECT_EQ(members[0].name, "config/" + fs::path(result.config_export->output_file).filename().string());
    EXPECT_TRUE(std::regex_match(members[0].name, std::regex(R"(config/zelq_config_export_\d{8}_\d{6}\.json)")));
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(members[i + 1].name, "tsdata/" + files[i]);
        // The real size of the member in the package.
        EXPECT_EQ(static_cast<std::uint64_t>(tsdata.exported_chunks[i].compressed_size_bytes),
                  members[i + 1].compressed_size);
    }
    EXPECT_EQ(members[4].name, "export_metadata.json");
    // Method 8 (deflate) for every package member, whereas each NPZ image stores its own arrays
    // with method 0.
    for (const auto& member : members)
        EXPECT_EQ(member.method, 8u) << member.name;

    // The NPZ images.
    const NpzContent a = read_npz(members[1].content);
    ASSERT_EQ(a.members.size(), 3u);
    EXPECT_EQ(a.members[0].name, "time_stamp.npy");
    EXPECT_EQ(a.members[1].name, "tag_id.npy");
    EXPECT_EQ(a.members[2].name, "value.npy");
    for (const auto& member : a.members)
        EXPECT_EQ(member.method, 0u);
    const NpyArray& times = a.arrays.at("time_stamp");
    EXPECT_EQ(times.descr, "<f8");
    EXPECT_FALSE(times.fortran_order);
    EXPECT_EQ(times.shape, (std::vector<std::size_t>{3}));
    // Data starts at a multiple of 64 bytes, so the header after the dictionary is padded out and
    // ends in a newline.
    EXPECT_EQ(times.data_offset % 64, 0u);
    const std::string dictionary = "{'descr': '<f8', 'fortran_order': False, 'shape': (3,), }";
    EXPECT_EQ(times.header.substr(0, dictionary.size()), dictionary);
    EXPECT_EQ(times.header.back(), '\n');
    // The chunk is exported whole, 09:00 before the range included.
    EXPECT_EQ(as_f8(times),
              (std::vector<double>{epoch("2025-07-24T09:00:00+08:00"), epoch("2025-07-24T09:00:00.5+08:00"),
                                   epoch("2025-07-24T11:59:59+08:00")}));
    EXPECT_EQ(as_i4(a.arrays.at("tag_id")), (std::vector<std::int32_t>{1, 2, 1}));
    // The second value is the float nearest 0.1 widened to double; 1.5 and -2.25 are exact in both
    // widths, so they show no rounding.
    EXPECT_EQ(as_f8(a.arrays.at("value")), (std::vector<double>{1.5, static_cast<double>(0.1f), -2.25}));

    const NpzContent b = read_npz(members[2].content);
    EXPECT_EQ(as_f8(b.arrays.at("time_stamp")),
              (std::vector<double>{epoch("2025-07-24T12:00:00+08:00"), epoch("2025-07-24T13:00:00+08:00")}));
    const std::vector<double> b_values = as_f8(b.arrays.at("value"));
    ASSERT_EQ(b_values.size(), 2u);
    EXPECT_EQ(b_values[0], 100.0);
    // B's 13:00 sample has a NULL value, which comes out as NaN.
    EXPECT_TRUE(std::isnan(b_values[1]));
    const NpzContent c = read_npz(members[3].content);
    // C holds only tag 5's 19:00 sample.
    EXPECT_EQ(as_i4(c.arrays.at("tag_id")), (std::vector<std::int32_t>{5}));

    // The configuration document.
    const zelq::JsonValue config = zelq::parse_json(members[0].content);
    const zelq::JsonValue* units = config.find("tables")->find("units");
    ASSERT_NE(units, nullptr);
    EXPECT_EQ(zelq::write_json_compact(*units->find("data")),
              R"([{"unit_id":1,"unit_name":"摄氏度"},{"unit_id":2,"unit_name":"kPa"}])");

    // The metadata document.
    const std::string metadata_text = members[4].content;
    const zelq::JsonValue metadata = zelq::parse_json(metadata_text);
    // Writing the parsed metadata again yields the same bytes, so the member is laid out exactly
    // as write_json_document lays it out.
    EXPECT_EQ(zelq::write_json_document(metadata), metadata_text);
    const zelq::JsonValue& info = *metadata.find("export_info");
    EXPECT_EQ(info.find("export_time")->as_string(), result.export_time);
    EXPECT_EQ(zelq::write_json_compact(*info.find("time_range")),
              R"({"start":"2025-07-24T10:00:00","end":"2025-07-24T17:00:00+08:00"})");
    EXPECT_EQ(info.find("export_type")->as_string(), "complete_zelq_optimized");
    EXPECT_EQ(info.find("version")->as_string(), "1.0");
    // total_tables counts all four configuration tables although only units has rows.
    EXPECT_EQ(
        zelq::write_json_compact(*metadata.find("config_summary")),
        R"({"status":"success","total_tables":4,"total_records":2,"tables":{"tags":0,"metrics":0,"units":2,"sources":0}})");
    EXPECT_EQ(zelq::write_json_compact(*metadata.find("tsdata_summary")),
              R"({"total_chunks":3,"exported_chunks":3,"total_rows":6,"exported_files":[")" + files[0] + R"(",")" +
                  files[1] + R"(",")" + files[2] + R"("]})");

    // Stages.
    EXPECT_EQ(stages.names(), (std::vector<std::string>{"start", "config_export_start", "config_export_done",
                                                        "chunks_prepared", "chunk_exported", "chunk_exported",
                                                        "chunk_exported", "metadata_written", "completed"}));
    // There is one chunk_exported per exported chunk between chunks_prepared and metadata_written,
    // nine stages for three chunks; the failing-callback test relies on that count. The start
    // report carries only that stage's fields, the export name included.
    EXPECT_EQ(zelq::write_json_compact(stages.stages[0].to_json()),
              R"({"stage":"start","start":"2025-07-24T10:00:00","end":"2025-07-24T17:00:00+08:00","output_dir":")" +
                  (work_ / "out").string() + R"(","export_name":"pkg"})");
    // config_export_done names the config member and its record count.
    EXPECT_EQ(stages.stages[2].file, members[0].name);
    EXPECT_EQ(stages.stages[2].total_records, 2);
    EXPECT_EQ(stages.stages[3].total_chunks, 3);
    for (std::size_t i = 0; i < 3; ++i) {
        const export_progress_info& chunk = stages.stages[4 + i];
        EXPECT_EQ(chunk.index, static_cast<std::int64_t>(i + 1));
        EXPECT_EQ(chunk.total_chunks, 3);
        EXPECT_EQ(chunk.chunk_name, chunks[i]);
        EXPECT_EQ(chunk.rows, tsdata.exported_chunks[i].row_count);
        EXPECT_EQ(chunk.compressed_size_bytes, tsdata.exported_chunks[i].compressed_size_bytes);
    }
    // The completed report carries the whole result record as its summary.
    ASSERT_TRUE(stages.stages[8].summary);
    EXPECT_EQ(zelq::write_json_compact(stages.stages[8].summary->to_json()),
              zelq::write_json_compact(result.to_json()));

    // The log: chunk lines in list order although the next chunk is read while one is written.
    const auto mb = [](std::int64_t bytes) {
        // Bytes divided by 1024 twice, in two decimals, as in each chunk's compressed-size line.
        return zelq::two_decimals_form(static_cast<double>(bytes) / 1024.0 / 1024.0);
    };
    // The first line reports creating out, which does not exist before the run.
    EXPECT_EQ(log.lines[0], "创建输出目录: " + (work_ / "out").string());
    expect_lines_from(log, 1,
                      {"", "=== 开始优化的ZELQ导出 ===", "时间范围: 2025-07-24 10:00:00 到 2025-07-24 17:00:00+08:00",
                       "最终文件: " + package.string(), "优化策略: 流式压缩 + 内存缓冲区，样本直接写入导出包，最大化性能", "",
                       "--- 步骤1: 导出配置表到ZIP ---"});
    EXPECT_TRUE(log.contains("✓ 配置表已添加到ZIP: " + members[0].name));
    // Only chunk B, which holds a NULL value, shows the CSV-fallback warning, placed after its
    // range line and before its member line.
    expect_lines_from(log, log.find("--- 步骤2: 流式导出时间序列数据到ZIP ---"),
                      {"--- 步骤2: 流式导出时间序列数据到ZIP ---",
                       "开始流式导出 3 个chunks...",
                       "",
                       "[1/3] 正在处理chunk: " + chunks[0],
                       "  时间范围: 2025-07-24 08:00:00+08:00 ~ 2025-07-24 12:00:00+08:00",
                       "  ✓ 已添加到ZIP: " + files[0],
                       "  ✓ 数据量: 3 行",
                       "  ✓ 压缩后大小: " + mb(tsdata.exported_chunks[0].compressed_size_bytes) + " MB",
                       "  ✓ 处理耗时: *",
                       "",
                       "[2/3] 正在处理chunk: " + chunks[1],
                       "  时间范围: 2025-07-24 12:00:00+08:00 ~ 2025-07-24 16:00:00+08:00",
                       "⚠ 二进制导出不可用，回退 CSV 路径: *",
                       "  ✓ 已添加到ZIP: " + files[1],
                       "  ✓ 数据量: 2 行",
                       "  ✓ 压缩后大小: *",
                       "  ✓ 处理耗时: *",
                       "",
                       "[3/3] 正在处理chunk: " + chunks[2],
                       "  时间范围: *",
                       "  ✓ 已添加到ZIP: " + files[2],
                       "  ✓ 数据量: 1 行",
                       "  ✓ 压缩后大小: *",
                       "  ✓ 处理耗时: *",
                       "",
                       "--- 步骤3: 生成导出元数据 ---",
                       "✓ 导出元数据已添加到ZIP",
                       "",
                       "--- 清理临时文件 ---",
                       "✓ 已清理 1 个临时文件/目录（配置导出的临时目录）",
                       "",
                       "=== 优化导出完成 ===",
                       "导出文件: " + package.string(),
                       "文件大小: " + zelq::two_decimals_form(result.total_size_mb) + " MB",
                       "配置表: 2 条记录",
                       "时间序列: 3 个chunks, 6 行数据",
                       "优化效果: 样本不经临时文件，纯内存缓冲区操作，最大化I/O性能"});
    // The expected block from the step-2 header has exactly 37 entries, so this proves no line
    // follows the last one.
    EXPECT_EQ(log.find("--- 步骤2: 流式导出时间序列数据到ZIP ---") + 37, log.lines.size()) << log.text();

    // Only the package remains; the configuration export's temporary folder, reported as one item
    // cleaned, is gone too.
    expect_no_leftovers({"pkg.zip"});
}

TEST_F(ExportPipelineTest, AnEmptyRangeGivesConfigurationAndMetadataOnly) {
    exec(kSamples);
    LineLog log;
    StageLog stages;
    // No chunk overlaps 2030-01-01, so chunks_prepared reports 0. The per-chunk stages and the "0
    // chunks" start line are skipped, and the package holds only the config and metadata members.
    const export_result result =
        run_export("2030-01-01 00:00:00", "2030-01-02 00:00:00", std::string("empty"), log, stages);
    ASSERT_EQ(result.status, "success") << log.text();
    const std::vector<ZipMember> members = read_zip(result.final_zip_path);
    ASSERT_EQ(members.size(), 2u);
    EXPECT_EQ(members[0].name.rfind("config/zelq_config_export_", 0), 0u);
    EXPECT_EQ(members[1].name, "export_metadata.json");
    // The metadata is indented two spaces per level, and an empty exported_files is written as [].
    EXPECT_NE(
        members[1].content.find(
            "  \"tsdata_summary\": {\n    \"total_chunks\": 0,\n    \"exported_chunks\": 0,\n    \"total_rows\": 0,\n"
            "    \"exported_files\": []\n  }\n}"),
        std::string::npos)
        << members[1].content;
    EXPECT_TRUE(log.contains("没有找到需要导出的chunks"));
    EXPECT_FALSE(log.contains("开始流式导出 0 个chunks..."));
    EXPECT_EQ(stages.names(), (std::vector<std::string>{"start", "config_export_start", "config_export_done",
                                                        "chunks_prepared", "metadata_written", "completed"}));
    EXPECT_EQ(stages.stages[3].total_chunks, 0);
    EXPECT_TRUE(log.contains("时间序列: 0 个chunks, 0 行数据"));
    expect_no_leftovers({"empty.zip"});
}

TEST_F(ExportPipelineTest, AChunkWithoutSamplesIsCountedButHasNoMember) {
    exec(kSamples);
    // The delete empties chunk B but leaves the chunk in place. The range still counts three
    // chunks, while B gets no file, no member and only a warning line.
    exec("DELETE FROM tsdata WHERE time_stamp >= '2025-07-24 12:00:00+08' AND time_stamp < '2025-07-24 16:00:00+08'");
    const std::vector<std::string> chunks = chunk_names();
    LineLog log;
    StageLog stages;
    const export_result result =
        run_export("2025-07-24 10:00:00", "2025-07-24T17:00:00+08:00", std::string("gap"), log, stages);
    ASSERT_EQ(result.status, "success") << log.text();
    EXPECT_EQ(result.tsdata_export.total_chunks, 3);
    EXPECT_EQ(result.tsdata_export.exported_chunks.size(), 2u);
    EXPECT_EQ(
        result.tsdata_export.exported_files,
        (std::vector<std::string>{safe(chunks[0]) + "_20250724_080000.npz", safe(chunks[2]) + "_20250724_160000.npz"}));
    const std::vector<ZipMember> members = read_zip(result.final_zip_path);
    ASSERT_EQ(members.size(), 4u);
    EXPECT_EQ(members[2].name, "tsdata/" + safe(chunks[2]) + "_20250724_160000.npz");
    EXPECT_TRUE(log.contains("  警告: chunk " + chunks[1] + " 没有数据")) << log.text();
    std::vector<std::int64_t> indexes;
    for (const auto& stage : stages.stages) {
        if (stage.stage == "chunk_exported")
            indexes.push_back(*stage.index);
    }
    // Stage indexes keep each chunk's place in the list: the empty chunk 2 leaves a gap rather
    // than renumbering chunk 3.
    EXPECT_EQ(indexes, (std::vector<std::int64_t>{1, 3}));
    expect_no_leftovers({"gap.zip"});
}

TEST_F(ExportPipelineTest, AFailingCallbackChangesNothing) {
    exec(kSamples);
    LineLog log;
    int calls = 0;
    const export_result result = export_zelq_optimized(
        conn(), parse_iso_form("2025-07-24 10:00:00"), parse_iso_form("2025-07-24T17:00:00+08:00"),
        (work_ / "out").string(), std::string("cb"),
        [&calls](const export_progress_info&) {
            // Every report throws, yet the run succeeds with the full package; nine calls show
            // that a throwing callback neither stops the export nor suppresses later reports.
            ++calls;
            throw std::runtime_error("callback failure");
        },
        log.sink());
    EXPECT_EQ(result.status, "success");
    EXPECT_EQ(calls, 9);
    EXPECT_EQ(read_zip(result.final_zip_path).size(), 5u);
}

TEST_F(ExportPipelineTest, TheDefaultNameIsTheStartStampAndTheFolderIsCreated) {
    LineLog log;
    StageLog stages;
    const fs::path out = work_ / "out" / "deeper";
    // With no name, the package is zelq_complete_export_<stamp>.zip, and the nested folder
    // out/deeper is created along with out.
    const export_result result =
        export_zelq_optimized(conn(), parse_iso_form("2030-01-01 00:00:00"), parse_iso_form("2030-01-02 00:00:00"),
                              out.string(), std::nullopt, stages.callback(), log.sink());
    ASSERT_EQ(result.status, "success");
    EXPECT_EQ(log.lines.at(0), "创建输出目录: " + out.string());
    EXPECT_TRUE(std::regex_match(fs::path(result.final_zip_path).filename().string(),
                                 std::regex(R"(zelq_complete_export_\d{8}_\d{6}\.zip)")));
    EXPECT_EQ(fs::path(result.final_zip_path).parent_path(), out);
    EXPECT_EQ(stages.stages[0].export_name, fs::path(result.final_zip_path).stem().string());
}

TEST_F(ExportPipelineTest, AnExportNameWithAPathIsRefusedBeforeAnythingIsWritten) {
    LineLog log;
    StageLog stages;
    // Names with a slash, a backslash or ".." are refused. The checks after the loop show the
    // refusal comes before any folder, file, progress report or log line.
    for (const std::string name : {"../evil", "sub/evil", "..", "a\\b"}) {
        EXPECT_THROW(run_export("2030-01-01 00:00:00", "2030-01-02 00:00:00", name, log, stages),
                     zelq::bundlesave::ExportError)
            << name;
    }
    EXPECT_FALSE(fs::exists(work_ / "out"));
    EXPECT_FALSE(fs::exists(work_ / "evil.zip"));
    EXPECT_TRUE(stages.stages.empty());
    EXPECT_TRUE(log.lines.empty());
}

TEST_F(ExportPipelineTest, ASuccessfulExportReplacesAnOlderPackage) {
    // A file already at the package path is replaced by the new two-member package.
    fs::create_directories(work_ / "out");
    { std::ofstream(work_ / "out" / "same.zip") << "old"; }
    LineLog log;
    StageLog stages;
    const export_result result =
        run_export("2030-01-01 00:00:00", "2030-01-02 00:00:00", std::string("same"), log, stages);
    ASSERT_EQ(result.status, "success");
    EXPECT_EQ(read_zip(result.final_zip_path).size(), 2u);
    expect_no_leftovers({"same.zip"});
}

TEST_F(ExportPipelineTest, AFailingChunkQueryIsAnErrorWithoutPackage) {
    exec(kSamples);
    // An extension member cannot be dropped directly, so the view is first detached from
    // timescaledb. Without it the chunk query fails after the configuration export has run.
    exec(
        "ALTER EXTENSION timescaledb DROP VIEW timescaledb_information.chunks;"
        "DROP VIEW timescaledb_information.chunks");
    // This older file must come through the failed run unchanged while the partial package is
    // removed.
    fs::create_directories(work_ / "out");
    { std::ofstream(work_ / "out" / "pkg.zip") << "older package"; }
    LineLog log;
    StageLog stages;
    const export_result result =
        run_export("2025-07-24 10:00:00", "2025-07-24T17:00:00+08:00", std::string("pkg"), log, stages);
    EXPECT_EQ(result.status, "error");
    ASSERT_TRUE(result.message);
    EXPECT_EQ(result.message->rfind("导出过程中发生错误: ", 0), 0u) << *result.message;
    EXPECT_NE(result.message->find("timescaledb_information.chunks"), std::string::npos) << *result.message;
    // With has_details set, the error record keeps what was gathered before the failure, the
    // configuration export included. In the configuration-failure case, by contrast, to_json has
    // only status and message.
    EXPECT_TRUE(result.has_details);
    EXPECT_TRUE(result.config_export);
    EXPECT_EQ(result.total_size_mb, 0.0);
    EXPECT_EQ(stages.names().back(), "error");
    EXPECT_EQ(stages.stages.back().message, result.message);
    // The server's message runs over several lines.
    const std::string first_line = result.message->substr(0, result.message->find('\n'));
    const std::size_t failed_at = log.find("✗ " + first_line);
    ASSERT_NE(failed_at, std::string::npos) << log.text();
    const std::size_t cleanup_at = log.find("--- 清理临时文件 ---", failed_at);
    expect_lines_from(log, cleanup_at, {"--- 清理临时文件 ---", "✓ 不完整的ZIP文件已删除"});
    // The failure line is followed by one log line per further line of the message, then directly
    // by the cleanup header. For example, a message with two newlines puts the header at failed_at
    // + 3.
    EXPECT_EQ(cleanup_at, failed_at + 1 + std::count(result.message->begin(), result.message->end(), '\n'));
    EXPECT_EQ(read_file(work_ / "out" / "pkg.zip"), "older package");
    expect_no_leftovers({"pkg.zip"});
}

TEST_F(ExportPipelineTest, NoConfigurationTableIsAConfigurationFailure) {
    exec(kSamples);
    // With all four configuration tables gone, step 1 fails outright. The stages stop at
    // config_export_start, step 2 never runs, and out is left without any file.
    exec("DROP TABLE IF EXISTS tags, metrics, units, sources CASCADE");
    LineLog log;
    StageLog stages;
    const export_result result =
        run_export("2025-07-24 10:00:00", "2025-07-24T17:00:00+08:00", std::string("pkg"), log, stages);
    EXPECT_EQ(result.status, "error");
    EXPECT_FALSE(result.has_details);
    EXPECT_EQ(result.message, "配置表导出失败: 4 个配置表全部导出失败");
    EXPECT_EQ(zelq::write_json_compact(result.to_json()),
              R"({"status":"error","message":"配置表导出失败: 4 个配置表全部导出失败"})");
    EXPECT_EQ(stages.names(), (std::vector<std::string>{"start", "config_export_start"}));
    EXPECT_TRUE(log.contains("✗ 配置表导出失败: 4 个配置表全部导出失败"));
    EXPECT_TRUE(log.contains("✓ 不完整的ZIP文件已删除"));
    EXPECT_FALSE(log.contains("--- 步骤2: 流式导出时间序列数据到ZIP ---"));
    expect_no_leftovers({});
}

// A chunk that cannot be read: the export connection belongs to a role under a row-level
// policy that fails for the samples of chunk B, so both the binary and the CSV path fail there.
class UnreadableChunkTest : public ExportPipelineTest {
protected:
    void SetUp() override {
        ExportPipelineTest::SetUp();
        // Roles belong to the whole server, so the pid in the name keeps parallel test processes
        // from sharing one role.
        role_ = "bundlesave_reader_" + std::to_string(::getpid());
        exec(kSamples);
        // The guard raises only for time stamps in B's range [12:00, 16:00) +08:00, so A and C
        // read normally and B fails on every path.
        exec(
            "CREATE FUNCTION public.bundlesave_guard(t timestamptz) RETURNS boolean LANGUAGE plpgsql AS $$ "
            "BEGIN IF t >= '2025-07-24 12:00:00+08' AND t < '2025-07-24 16:00:00+08' THEN "
            "RAISE EXCEPTION 'sample % unreadable', t; END IF; RETURN true; END $$");
        guard_sample_reads("public.bundlesave_guard");
        zelq::PgConnPtr admin = zelq::testing::connect_to("postgres");
        // Dropping first lets CREATE succeed even if a role of this name remains.
        zelq::testing::exec(admin.get(), "DROP ROLE IF EXISTS " + role_);
        zelq::testing::exec(admin.get(), "CREATE ROLE " + role_ + " LOGIN PASSWORD 'reader-pw'");
        // Granted after guard_sample_reads so that ALL TABLES IN SCHEMA public also covers the
        // view it may have created in tsdata's place.
        exec("GRANT USAGE ON SCHEMA public, timescaledb_information TO " + role_ +
             "; GRANT SELECT ON ALL TABLES IN SCHEMA public TO " + role_ +
             "; GRANT SELECT ON ALL TABLES IN SCHEMA timescaledb_information TO " + role_);
        const auto& server = zelq::testing::test_server();
        const std::string port = std::to_string(server.port);
        const std::string database = PQdb(conn());
        // An index scan, so that the policy sees only the rows of the range being read.
        const char* keys[] = {"host", "port", "user", "password", "dbname", "options", nullptr};
        const char* values[] = {server.host.c_str(),     port.c_str(), role_.c_str(), "reader-pw", database.c_str(),
                                "-c enable_seqscan=off", nullptr};
        // reader_ owns this connection, which the export receives instead of conn().
        reader_.reset(PQconnectdbParams(keys, values, 0));
        ASSERT_EQ(PQstatus(reader_.get()), CONNECTION_OK) << PQerrorMessage(reader_.get());
    }
    void TearDown() override {
        if (role_.empty())
            return;  // skipped before anything was set up
        // The reader's session ends before the base TearDown, and the role is dropped last; any
        // error while dropping it is swallowed so cleanup cannot fail the test.
        reader_.reset();
        ExportPipelineTest::TearDown();
        try {
            zelq::PgConnPtr admin = zelq::testing::connect_to("postgres");
            zelq::testing::exec(admin.get(), "DROP ROLE IF EXISTS " + role_);
        } catch (...) {
        }
    }

    std::string role_;
    zelq::PgConnPtr reader_;
};

TEST_F(UnreadableChunkTest, TheExportFailsNamesTheChunkAndKeepsTheOlderPackage) {
    const std::vector<std::string> chunks = chunk_names();
    fs::create_directories(work_ / "out");
    { std::ofstream(work_ / "out" / "pkg.zip") << "older package"; }
    LineLog log;
    StageLog stages;
    const export_result result = export_zelq_optimized(
        reader_.get(), parse_iso_form("2025-07-24 10:00:00"), parse_iso_form("2025-07-24T17:00:00+08:00"),
        (work_ / "out").string(), std::string("pkg"), stages.callback(), log.sink());
    EXPECT_EQ(result.status, "error") << log.text();
    // The message names only chunk B, the one chunk that failed.
    EXPECT_EQ(result.message, "导出过程中发生错误: 1 个chunk导出失败: " + chunks[1]);
    // The readable chunks were handled as usual before the export gave up.
    EXPECT_EQ(result.tsdata_export.exported_chunks.size(), 2u);
    const std::vector<std::string> names = stages.names();
    EXPECT_EQ(names.back(), "error");
    // No metadata_written stage: the failed chunk ends the export before step 3.
    EXPECT_EQ(std::count(names.begin(), names.end(), "metadata_written"), 0);
    const std::size_t failed = log.find_prefix("  ✗ 处理chunk " + chunks[1] + " 失败: ");
    ASSERT_NE(failed, std::string::npos) << log.text();
    EXPECT_NE(log.lines[failed].find("unreadable"), std::string::npos);
    const std::size_t header = log.find("[2/3] 正在处理chunk: " + chunks[1]);
    const std::size_t warning = log.find_prefix("⚠ 二进制导出不可用，回退 CSV 路径: ");
    // The warning sits two lines after the [2/3] header, just after the range line. The binary
    // path failed first, and the CSV path's own failure is reported later.
    EXPECT_EQ(warning, header + 2) << log.text();
    EXPECT_LT(warning, failed);
    EXPECT_TRUE(log.contains("✓ 不完整的ZIP文件已删除"));
    EXPECT_EQ(read_file(work_ / "out" / "pkg.zip"), "older package");
    expect_no_leftovers({"pkg.zip"});
}

// Stopped while the caller's connection and the extra readers wait in their statements
// (another session holds the samples locked): the export returns at once with the samples still
// locked, leaves no package and no temporary file, and the readers' sessions are gone.
TEST_F(ExportPipelineTest, AStopMidRunLeavesNoPackageAndNoReaderSessions) {
    exec(kSamples);
    exec(kUnits);
    ASSERT_EQ(chunk_names().size(), 4u);
    // The same stop is run once with group.cancel() and once with group.sever().
    for (const bool sever : {false, true}) {
        SCOPED_TRACE(sever ? "sever" : "cancel");
        // A name unique to this process and mode lets wait_for_sessions count only this run's
        // sessions.
        const std::string application = "zelq_export_stop_" + std::to_string(::getpid()) + (sever ? "_s" : "_c");
        zelq::connection_params login = zelq::testing::login_for(database().name());
        login.extra.emplace_back("application_name", application);
        // The caller's connection is opened in the group, and the export receives &group too, so
        // one cancel or sever is meant to reach the extra readers as well.
        zelq::CancelGroup group;
        zelq::GroupConnection caller = zelq::open_connection(login, group);
        const zelq::PgConnPtr locker = zelq::testing::connect_to(database().name());
        LineLog log;
        std::vector<std::string> stages;
        // Once the chunk list is read the samples are locked: every reader then waits in its COPY.
        const progress_callback progress = [&](const export_progress_info& info) {
            stages.push_back(info.stage);
            if (info.stage == "chunks_prepared") {
                // The lock is taken inside the chunks_prepared report, after the chunk list was
                // read, so listing succeeds and every later read of tsdata blocks.
                zelq::testing::exec(locker.get(), "BEGIN");
                zelq::testing::exec(locker.get(), "LOCK TABLE tsdata IN ACCESS EXCLUSIVE MODE");
            }
        };
        // The export runs on its own thread because it will block; this thread waits for the
        // sessions and then stops the group.
        std::future<export_result> run = std::async(std::launch::async, [&] {
            return export_zelq_optimized(caller.get(), parse_iso_form("2025-07-24 10:00:00"),
                                         parse_iso_form("2025-07-24T17:00:00+08:00"), (work_ / "out").string(),
                                         std::string("stopped"), progress, log.sink(), kDefaultReaderConnections,
                                         &group);
        });
        // Whatever fails below, the run is let go before the future waits for it.
        zelq::testing::ReleaseStalledRun release{group, locker.get()};

        // The range holds three chunks: the caller's connection and two extra readers, one each.
        ASSERT_TRUE(zelq::testing::wait_for_sessions(application, true, [](int waiting) { return waiting == 3; }))
            << log.text();
        if (sever) {
            group.sever();
        } else {
            group.cancel();
        }
        const export_result result = run.get();
        // The locker still holds its exclusive lock, so the export returned without the lock ever
        // being released.
        EXPECT_EQ(zelq::testing::query_value(locker.get(), "SELECT count(*) FROM pg_locks WHERE granted AND "
                                                           "mode = 'AccessExclusiveLock' AND pid = pg_backend_pid() "
                                                           "AND relation = 'tsdata'::regclass"),
                  "1");
        EXPECT_EQ(result.status, "error");
        EXPECT_EQ(result.message.value_or(""), "导出过程中发生错误: 操作已取消");
        // No chunk completed before the stop.
        EXPECT_EQ(std::count(stages.begin(), stages.end(), "chunk_exported"), 0);
        EXPECT_EQ(stages.back(), "error");
        expect_no_leftovers({});
        // Closing the caller's connection must leave no session under this application name, the
        // extra readers' included.
        caller = {};
        EXPECT_TRUE(zelq::testing::wait_for_sessions(application, false, [](int sessions) { return sessions == 0; }));
    }
}

}  // namespace
}  // namespace zelq::bundlesave::test

namespace zelq::bundlesave::test {
namespace {

// Eight chunks of 2025-07-24 (+08:00) every four hours from 00:00 to 08:00 the day after, each
// read through the CSV path (a NULL value) or the binary one; one holds only a sample of
// another quality (a chunk without data).
std::string several_chunks() {
    std::string sql = "INSERT INTO tsdata (time_stamp, tag_id, value, value_quality) VALUES ";
    for (int chunk = 0; chunk < 8; ++chunk) {
        const std::string day = chunk < 6 ? "2025-07-24 " : "2025-07-25 ";
        // Worked example: chunk 7 gives day 2025-07-25 and hour (7 % 6) * 4 = 4, so "2025-07-25
        // 04"; chunk 5 gives "2025-07-24 20".
        const int hour = (chunk % 6) * 4;
        const std::string at = day + (hour < 10 ? "0" : "") + std::to_string(hour);
        if (chunk == 5) {
            // Chunk 5 gets only a quality-0 sample at 20:30, which is not exported, so its chunk
            // has no data.
            sql += "('" + at + ":30:00+08', 9, 1, 0),";
            continue;
        }
        sql += "('" + at + ":00:00+08', " + std::to_string(chunk + 1) + ", 1.2345, 256),";
        sql += "('" + at + ":00:00.25+08', " + std::to_string(chunk + 2) + ", -7.75, NULL),";
        // Even chunks get a NULL value in their last sample and so take the CSV path; odd ones get
        // 0.1 and the binary path.
        sql += "('" + at + ":59:59.999999+08', 3, " + (chunk % 2 == 0 ? "NULL" : "0.1") + ", 256),";
    }
    // Drops the comma after the last row.
    sql.pop_back();
    return sql;
}

// Lines that differ between two runs only by the time they took, the time they were made and
// the sizes that follow from those.
std::vector<std::string> comparable(const std::vector<std::string>& lines) {
    // Export stamps and the six-character suffix of the configuration temporary folder change from
    // run to run, so both are masked.
    static const std::regex stamp(R"(\d{8}_\d{6})");
    static const std::regex folder(R"(zelq_config_\w{6}/)");
    std::vector<std::string> out;
    for (const auto& line : lines) {
        if (line.rfind("  ✓ 处理耗时: ", 0) == 0 || line.rfind("文件大小: ", 0) == 0 ||
            line.rfind("导出时间: ", 0) == 0) {
            // Keeps only the label before the first colon, dropping the duration or size.
            out.push_back(line.substr(0, line.find(':')));
        } else {
            out.push_back(std::regex_replace(std::regex_replace(line, stamp, "STAMP"), folder, "FOLDER/"));
        }
    }
    return out;
}

// A document without the times of its making.
std::string comparable_document(const std::string& text) {
    // Masks each "export_time" or "export_time_ms" value up to the next comma, newline or closing
    // brace.
    static const std::regex timing(R"x("export_time(_ms)?": [^,\n}]*)x");
    return std::regex_replace(text, timing, "TIME");
}

// The chunk stages' figures and the other stages' names.
std::vector<std::string> comparable(const std::vector<export_progress_info>& stages) {
    std::vector<std::string> out;
    for (const auto& stage : stages) {
        std::string text = stage.stage;
        if (stage.stage == "chunk_exported") {
            text += " " + std::to_string(*stage.index) + "/" + std::to_string(*stage.total_chunks) + " " +
                    *stage.chunk_name + " " + std::to_string(*stage.rows) + " " +
                    std::to_string(*stage.compressed_size_bytes);
        }
        out.push_back(text);
    }
    return out;
}

// Exports on a connection of a role that is no superuser, under a row-level policy that notes
// the server process reading each sample and waits a little per sample, so that every reader
// gets chunks to read. The session itself lowers extra_float_digits, which changes the values
// read through the CSV path: extra connections must read with the caller's settings.
class ReaderConnectionsTest : public ExportPipelineTest {
protected:
    void SetUp() override {
        ExportPipelineTest::SetUp();
        // The pid keeps this server-wide role apart from other test processes.
        role_ = "bundlesave_readers_" + std::to_string(::getpid());
        exec(several_chunks());
        exec(kUnits);
        // The note function records the reading server process for each sample and sleeps 0.1 s
        // per sample, so reads last long enough for every extra reader to take chunks.
        exec(
            "CREATE TABLE public.bundlesave_reads (pid integer);"
            "CREATE FUNCTION public.bundlesave_note(t timestamptz) RETURNS boolean LANGUAGE plpgsql AS $$ "
            "BEGIN INSERT INTO public.bundlesave_reads VALUES (pg_backend_pid()); PERFORM pg_sleep(0.1); "
            "RETURN true; END $$");
        // With write_policy, the role can still insert into tsdata, which the open-transaction
        // test does.
        guard_sample_reads("public.bundlesave_note", /*write_policy=*/true);
        zelq::PgConnPtr admin = zelq::testing::connect_to("postgres");
        zelq::testing::exec(admin.get(), "DROP ROLE IF EXISTS " + role_);
        zelq::testing::exec(admin.get(), "CREATE ROLE " + role_ + " LOGIN PASSWORD 'readers-pw'");
        // INSERT on bundlesave_reads is needed because the note function runs with the rights of
        // the reading role.
        exec("GRANT USAGE ON SCHEMA public, timescaledb_information TO " + role_ +
             "; GRANT SELECT ON ALL TABLES IN SCHEMA public TO " + role_ +
             "; GRANT SELECT ON ALL TABLES IN SCHEMA timescaledb_information TO " + role_ +
             "; GRANT INSERT ON public.bundlesave_reads, tsdata TO " + role_);
        const auto& server = zelq::testing::test_server();
        const std::string port = std::to_string(server.port);
        const std::string database = PQdb(conn());
        const char* keys[] = {"host", "port", "user", "password", "dbname", "options", nullptr};
        const char* values[] = {server.host.c_str(),     port.c_str(), role_.c_str(), "readers-pw", database.c_str(),
                                "-c enable_seqscan=off", nullptr};
        caller_.reset(PQconnectdbParams(keys, values, 0));
        ASSERT_EQ(PQstatus(caller_.get()), CONNECTION_OK) << PQerrorMessage(caller_.get());
        // With extra_float_digits at -4, the CSV path reads 1.2345 as 1.2, which the first test
        // checks on member 2.
        zelq::testing::exec(caller_.get(), "SET extra_float_digits = -4");
    }
    void TearDown() override {
        if (role_.empty())
            return;
        // Same order as in UnreadableChunkTest: connection closed, base TearDown, role dropped
        // last.
        caller_.reset();
        ExportPipelineTest::TearDown();
        try {
            zelq::PgConnPtr admin = zelq::testing::connect_to("postgres");
            zelq::testing::exec(admin.get(), "DROP ROLE IF EXISTS " + role_);
        } catch (...) {
        }
    }

    struct Run {
        export_result result;
        LineLog log;
        StageLog stages;
        std::vector<ZipMember> members;
        // Number of distinct server processes that noted a sample read during this run.
        int reading_processes = 0;
    };

    // Exports 2025-07-24 06:00 .. 2025-07-25 06:00 (+08:00) with `readers` connections; the
    // package is read back and removed so that the next run writes the same path.
    Run run_with(int readers) {
        // Emptied per run so the count covers this export alone.
        exec("TRUNCATE public.bundlesave_reads");
        fs::create_directories(work_ / "out");
        Run run;
        run.result = export_zelq_optimized(caller_.get(), parse_iso_form("2025-07-24T06:00:00+08:00"),
                                           parse_iso_form("2025-07-25T06:00:00+08:00"), (work_ / "out").string(),
                                           std::string("pkg"), run.stages.callback(), run.log.sink(), readers);
        if (run.result.status == "success") {
            run.members = read_zip(run.result.final_zip_path);
            // Removed so the next run writes the same path again.
            fs::remove(run.result.final_zip_path);
        }
        // Counted on the fixture's own connection, which sees only committed notes.
        run.reading_processes = std::stoi(query("SELECT count(DISTINCT pid) FROM public.bundlesave_reads"));
        return run;
    }

    std::string role_;
    zelq::PgConnPtr caller_;
};

TEST_F(ReaderConnectionsTest, SeveralReadersWriteWhatOneWrites) {
    const std::vector<std::string> chunks = chunk_names();
    ASSERT_EQ(chunks.size(), 8u);
    const Run one = run_with(1);
    ASSERT_EQ(one.result.status, "success") << one.log.text();
    // One reader means one reading process, the caller's own.
    EXPECT_EQ(one.reading_processes, 1);
    for (const int readers : {2, 4}) {
        SCOPED_TRACE(std::to_string(readers) + " readers");
        const Run several = run_with(readers);
        ASSERT_EQ(several.result.status, "success") << several.log.text();
        // The extra connections did read (as the caller's role, under its policy).
        EXPECT_EQ(several.reading_processes, readers);
        // Logs and stages match once timing and stamps are masked, so several readers report
        // chunks in the same order as one.
        EXPECT_EQ(comparable(several.log.lines), comparable(one.log.lines));
        EXPECT_EQ(comparable(several.stages.stages), comparable(one.stages.stages));
        ASSERT_EQ(several.members.size(), one.members.size());
        for (std::size_t i = 0; i < one.members.size(); ++i) {
            const ZipMember& a = one.members[i];
            const ZipMember& b = several.members[i];
            SCOPED_TRACE(a.name);
            EXPECT_EQ(std::regex_replace(b.name, std::regex(R"(\d{8}_\d{6})"), "S"),
                      std::regex_replace(a.name, std::regex(R"(\d{8}_\d{6})"), "S"));
            EXPECT_EQ(b.method, a.method);
            if (a.name == "export_metadata.json" || a.name.rfind("config/", 0) == 0) {
                EXPECT_EQ(comparable_document(b.content), comparable_document(a.content));
            } else {
                // NPZ members must be byte-identical, compressed size and CRC included.
                EXPECT_EQ(b.compressed_size, a.compressed_size);
                EXPECT_EQ(b.crc, a.crc);
                EXPECT_EQ(b.content, a.content);
            }
        }
    }
    // What the caller's session setting does to the values read through the CSV path.
    ASSERT_EQ(one.result.tsdata_export.exported_chunks.size(), 6u);
    // Seven chunks overlap the range, and chunk 5 has no data, which leaves six. Member 1 is chunk
    // 1, a binary read giving the float of 1.2345. Member 2 is chunk 2, a CSV read giving 1.2
    // under extra_float_digits -4.
    EXPECT_EQ(as_f8(read_npz(one.members[1].content).arrays.at("value"))[0], static_cast<double>(1.2345f));
    EXPECT_EQ(as_f8(read_npz(one.members[2].content).arrays.at("value"))[0], 1.2);
    EXPECT_TRUE(one.log.contains("  警告: chunk " + chunks[5] + " 没有数据")) << one.log.text();
}

TEST_F(ReaderConnectionsTest, AnOpenTransactionIsReadOnTheCallersConnectionAlone) {
    // The two rows land in chunk 2 (09:00) and chunk 5 (21:00) and are visible only inside this
    // transaction.
    zelq::testing::exec(caller_.get(), "BEGIN");
    zelq::testing::exec(caller_.get(),
                        "INSERT INTO tsdata (time_stamp, tag_id, value, value_quality) VALUES "
                        "('2025-07-24 09:00:00+08', 77, 5, 256), ('2025-07-24 21:00:00+08', 77, 6, NULL)");
    // Four readers are allowed, yet the uncommitted rows must still reach the package.
    const Run run = run_with(4);
    // The transaction's own notes and those any other connection committed.
    const zelq::PgResultPtr readers =
        zelq::run_statement(caller_.get(), "SELECT count(DISTINCT pid) FROM public.bundlesave_reads");
    // Rolled back only after the count: run.reading_processes comes from another connection and
    // cannot see the notes made in this transaction.
    zelq::testing::exec(caller_.get(), "ROLLBACK");
    ASSERT_EQ(run.result.status, "success") << run.log.text();
    // Rows only this transaction sees are in the package: no other connection read.
    EXPECT_EQ(zelq::first_value(readers.get()), "1");
    // Six chunks of 3 rows plus the 2 new rows give 20, and chunk 5, now holding the 21:00 row,
    // brings the exported chunks to 7.
    EXPECT_EQ(run.result.tsdata_export.total_rows, 20);
    EXPECT_EQ(run.result.tsdata_export.exported_chunks.size(), 7u);
}

}  // namespace
}  // namespace zelq::bundlesave::test
