/*
 * Tests the run pieces that need no server: how EmitWriter turns written text into whole non-blank
 * lines, how the import worker count is parsed, path and package-name helpers, the local-offset
 * time range, and the two progress dialogs. The dialogs are driven by hand-built progress records
 * fed in the order a real run sends them. Small helpers collect what comes out (lines, bar values,
 * log text), so each test compares one exact sequence. Reserved package names are released at the
 * end so no reservation is left for later tests.
 */
#include "emit_writer.h"
#include "export_progress_dialog.h"
#include "export_run.h"
#include "import_progress_dialog.h"
#include "import_run.h"
#include "npz_import_loop.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextEdit>

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <thread>

namespace zelq::shelfview {
namespace {

// Collects every line the writer hands to its callback; passing flush=false shows what the writer
// still holds back at the end.
std::vector<std::string> written(const std::vector<std::string>& pieces, bool flush = true) {
    std::vector<std::string> lines;
    EmitWriter writer([&lines](const std::string& line) { lines.push_back(line); });
    for (const std::string& piece : pieces) {
        writer.write(piece);
    }
    // Without flush, a last piece that has no newline stays buffered, as the "tail" cases below
    // show.
    if (flush) {
        writer.flush();
    }
    return lines;
}

TEST(EmitWriter, DeliversWholeNonBlankLines) {
    using Lines = std::vector<std::string>;
    // Pieces are joined until a newline comes, so "abc" followed by "def\n" gives the one line
    // "abcdef".
    EXPECT_EQ(written({"abc", "def\n"}), Lines{"abcdef"});
    EXPECT_EQ(written({"a\n\nb\n"}), (Lines{"a", "b"}));
    EXPECT_EQ(written({"   \t\n"}), Lines{});
    // Only '\n' ends a line, so the '\r' of a CRLF ending stays in the delivered text.
    EXPECT_EQ(written({"x\r\n"}), Lines{"x\r"});
    EXPECT_EQ(written({"\n=== 标题 ===\n"}), Lines{"=== 标题 ==="});
    // The blank test only decides whether a line is dropped; the spaces of a kept line stay as
    // they are.
    EXPECT_EQ(written({"  indented  \n"}), Lines{"  indented  "});
    EXPECT_EQ(written({"\u3000\n"}), Lines{});  // ideographic space is blank too
    EXPECT_EQ(written({"tail"}, false), Lines{});
    EXPECT_EQ(written({"tail"}), Lines{"tail"});
    EXPECT_EQ(written({"  "}), Lines{});

    EmitWriter writer([](const std::string&) {});
    // write returns a count of characters, not bytes: the two CJK characters and the newline give
    // 3, although their UTF-8 form is 7 bytes.
    EXPECT_EQ(writer.write("数据\n"), 3u);
    EXPECT_EQ(writer.write(""), 0u);
}

// Four threads each send 500 long lines through the sink, and each line is followed by an empty
// call; the test checks that every delivered line is one thread's line whole.
TEST(EmitWriter, LinesFromSeveralThreadsAreNeverMixed) {
    std::mutex lock;
    std::vector<std::string> lines;
    EmitWriter writer([&](const std::string& line) {
        std::lock_guard<std::mutex> guard(lock);
        lines.push_back(line);
    });
    // The sink is a callable that other code can hand lines to; every thread shares this one.
    const zelq::line_sink sink = writer.line_sink();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&sink, t] {
            const std::string line = "线程 " + std::to_string(t) + " ✓ " + std::string(200, char('a' + t));
            for (int i = 0; i < 500; ++i) {
                sink(line);
                sink("");
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    writer.flush();
    // 4 threads × 500 lines gives 2000; the 2000 empty calls add no line.
    ASSERT_EQ(lines.size(), 2000u);
    for (const std::string& line : lines) {
        // The thread's digit sits right after the prefix; a line mixing two threads would then
        // fail the full comparison below.
        const int t = line[std::string("线程 ").size()] - '0';
        ASSERT_EQ(line, "线程 " + std::to_string(t) + " ✓ " + std::string(200, char('a' + t)));
    }
}

// Only a whole integer surrounded by optional whitespace and with an optional '+' counts; empty,
// zero, negative, fractional or multi-word text gives 1, and large values, even ones too big for
// an int, are capped at max_import_workers.
TEST(ImportWorkers, ParsesAndCapsTheVariable) {
    // The cap is read at run time, so the expectations hold whatever max_import_workers returns.
    const int cap = static_cast<int>(zelq::bundleload::max_import_workers());
    const std::pair<std::optional<std::string>, int> cases[] = {
        {std::nullopt, 1},
        {"", 1},
        {"0", 1},
        {"-3", 1},
        {"word", 1},
        {"2.5", 1},
        {"  2  ", 2},
        {"1", 1},
        {"+2", 2},
        {" \t2\n", 2},
        {"2 3", 1},
        {std::to_string(cap + 5), cap},
        {std::to_string(cap), cap},
        {"99999999999999999999999", cap},
        {"-99999999999999999999999", 1},
    };
    for (const auto& [text, workers] : cases) {
        SCOPED_TRACE(text.value_or("<unset>"));
        EXPECT_EQ(parse_import_workers(text), workers);
    }
    // std::min keeps this case right when the cap is below 4.
    EXPECT_EQ(parse_import_workers(std::string(" 4 ")), std::min(4, cap));
}

// Both '\\' and '/' count as separators, and a bare name is returned unchanged.
TEST(ImportRun, FileNamePartTakesWhatFollowsTheLastSeparator) {
    EXPECT_EQ(file_name_part("C:\\exports\\a.zip"), "a.zip");
    EXPECT_EQ(file_name_part("/x/y/b.json"), "b.json");
    EXPECT_EQ(file_name_part("c.zip"), "c.zip");
}

// An existing package file takes the base name, so the first reservation gets "_2"; a reserved
// name is taken too, although nothing is written, so the second gets "_3"; a released name can be
// handed out again.
TEST(ExportRun, DefaultPackageNameIsNeverOneInUse) {
    QTemporaryDir folder;
    const std::string dir = folder.path().toStdString();
    const zelq::DateTime now = zelq::parse_iso_form("2025-03-08T10:00:00");
    // Writing a file at this package's path puts the base name in use.
    std::ofstream(package_path(dir, "zelq_complete_export_20250308_100000")) << "an older package";
    const std::string first = reserve_default_package_name(dir, now);
    const std::string second = reserve_default_package_name(dir, now);
    EXPECT_EQ(first, "zelq_complete_export_20250308_100000_2");
    EXPECT_EQ(second, "zelq_complete_export_20250308_100000_3");
    release_package_name(dir, first);
    EXPECT_EQ(reserve_default_package_name(dir, now), first);
    // Both names are released so no reservation is left behind for other tests.
    release_package_name(dir, first);
    release_package_name(dir, second);
}

// zoned_date_time keeps the local UTC offset, and microseconds since the epoch equal Qt's
// milliseconds × 1000. export_time_text prints six fractional digits only when there are
// milliseconds (250 ms gives ".250000") and none otherwise.
TEST(ExportRun, RangeCarriesTheLocalOffset) {
    const QDateTime local(QDate(2025, 3, 1), QTime(14, 5, 9, 250));
    const zelq::DateTime zoned = zoned_date_time(local);
    ASSERT_TRUE(zoned.offset_seconds.has_value());
    EXPECT_EQ(*zoned.offset_seconds, local.offsetFromUtc());
    EXPECT_EQ(zelq::to_unix_microseconds(zoned), local.toMSecsSinceEpoch() * 1000);
    EXPECT_EQ(export_time_text(local), "2025-03-01 14:05:09.250000");
    EXPECT_EQ(export_time_text(QDateTime(QDate(2025, 3, 1), QTime(14, 5, 9))), "2025-03-01 14:05:09");
}

// A record with only its stage name set.
zelq::bundlesave::export_progress_info stage(const std::string& name) {
    zelq::bundlesave::export_progress_info info;
    info.stage = name;
    return info;
}

// Rows are 100 × index and the chunk name is built from the index, so the log lines can be
// predicted from the index alone.
zelq::bundlesave::export_progress_info chunk(std::int64_t index, std::int64_t total, std::int64_t size = 0) {
    zelq::bundlesave::export_progress_info info = stage("chunk_exported");
    info.index = index;
    info.total_chunks = total;
    info.chunk_name = "_hyper_1_" + std::to_string(index) + "_chunk";
    info.rows = 100 * index;
    info.compressed_size_bytes = size;
    return info;
}

// The bar values after each record of a run with `written` chunks of `total`.
std::vector<int> bar_values(std::int64_t total, const std::vector<std::int64_t>& written) {
    // Default parameters are enough, because only the bar value is read.
    export_params params;
    ExportProgressDialog dialog("zelq_a", params);
    std::vector<int> values;
    const auto feed = [&](const zelq::bundlesave::export_progress_info& info) {
        dialog.on_progress(info);
        values.push_back(dialog.progress->value());
    };
    feed(stage("start"));
    feed(stage("config_export_start"));
    feed(stage("config_export_done"));
    zelq::bundlesave::export_progress_info prepared = stage("chunks_prepared");
    prepared.total_chunks = total;
    feed(prepared);
    for (const std::int64_t index : written) {
        feed(chunk(index, total));
    }
    feed(stage("metadata_written"));
    feed(stage("completed"));
    return values;
}

TEST(ExportProgressDialog, BarFollowsStagesAndChunks) {
    using Values = std::vector<int>;
    // With no chunks, "chunks_prepared" jumps to 90. With chunks, the bar stays at 5 there, and
    // each chunk record places it between 5 and 95 by its index over the total, rounded down: 1 of
    // 3 gives 35 and 1 of 7 gives 17. A skipped index jumps the bar (1 then 3 of 3 gives 35 then
    // 95), and metadata and completion give 95 and 100.
    EXPECT_EQ(bar_values(0, {}), (Values{0, 2, 5, 90, 95, 100}));
    EXPECT_EQ(bar_values(3, {1, 2, 3}), (Values{0, 2, 5, 5, 35, 65, 95, 95, 100}));
    EXPECT_EQ(bar_values(7, {1, 2, 3, 4, 5, 6, 7}), (Values{0, 2, 5, 5, 17, 30, 43, 56, 69, 82, 95, 95, 100}));
    EXPECT_EQ(bar_values(3, {1, 3}), (Values{0, 2, 5, 5, 35, 95, 95, 100}));
    EXPECT_EQ(bar_values(10, {7}), (Values{0, 2, 5, 5, 67, 95, 100}));
}

// Splitting on '\n' makes each appended log line one element.
QStringList log_lines(const QTextEdit* detail) {
    return detail->toPlainText().split('\n');
}

// Walks a run that ends in error and checks each log line: sizes are shown in MB with one decimal
// (2621440 bytes gives 2.5MB, 1536 bytes gives 0.0MB). An "error" record is logged with the "错误: "
// prefix, and the finishing result with status error is logged with "失败: ".
TEST(ExportProgressDialog, LogOfASuccessfulRunAndOfFailures) {
    export_params params;
    params.start = QDateTime(QDate(2025, 3, 1), QTime(14, 5, 9, 250));
    params.end = QDateTime(QDate(2025, 3, 8), QTime(14, 5, 9));
    params.output_dir = "out";
    ExportProgressDialog dialog("zelq_a", params);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("导出进度 - zelq_a"));
    EXPECT_EQ(dialog.summary_label->text(),
              QStringLiteral("数据库: zelq_a\n时间: 2025-03-01 14:05:09.250000 ~ 2025-03-08 14:05:09\n输出: out"));
    // Closing is blocked while the run is still going.
    EXPECT_FALSE(dialog.close_btn->isEnabled());
    zelq::bundlesave::export_progress_info done = stage("config_export_done");
    done.total_records = 11;
    dialog.on_progress(stage("start"));
    dialog.on_progress(done);
    zelq::bundlesave::export_progress_info prepared = stage("chunks_prepared");
    prepared.total_chunks = 2;
    dialog.on_progress(prepared);
    dialog.on_progress(chunk(1, 2, 2621440));
    dialog.on_progress(chunk(2, 2, 1536));
    // It is still blocked after the last chunk, because no final record has arrived.
    EXPECT_FALSE(dialog.close_btn->isEnabled());
    zelq::bundlesave::export_progress_info failed = stage("error");
    failed.message = "导出过程中发生错误: x";
    dialog.on_progress(failed);
    // An "error" stage record is already enough to enable closing.
    EXPECT_TRUE(dialog.close_btn->isEnabled());
    zelq::bundlesave::export_result result;
    result.status = "error";
    result.message = "导出过程中发生错误: x";
    dialog.on_finished(result);
    // Lines appended after the finish still reach the log.
    dialog.append("导出连接已关闭");
    EXPECT_EQ(log_lines(dialog.detail),
              (QStringList{QStringLiteral("开始导出..."), QStringLiteral("配置表完成, 记录: 11"),
                           QStringLiteral("准备导出 2 个chunks"),
                           QStringLiteral("[1/2] chunk _hyper_1_1_chunk 行: 100 大小: 2.5MB"),
                           QStringLiteral("[2/2] chunk _hyper_1_2_chunk 行: 200 大小: 0.0MB"),
                           QStringLiteral("错误: 导出过程中发生错误: x"), QStringLiteral("失败: 导出过程中发生错误: x"),
                           QStringLiteral("导出连接已关闭")}));

    // on_error covers a failure of the run's thread itself: with no record before it, it logs one
    // line, fills the bar to 100 and enables closing.
    ExportProgressDialog broken("zelq_a", params);
    broken.on_error("connection refused");
    EXPECT_EQ(log_lines(broken.detail), QStringList{QStringLiteral("导出线程异常: connection refused")});
    EXPECT_EQ(broken.progress->value(), 100);
    EXPECT_TRUE(broken.close_btn->isEnabled());
}

TEST(ImportProgressDialog, StagesErrorsAndLateLines) {
    import_params params;
    params.database_name = "zelq_new";
    params.zip_file = "/data/exports/pkg.zip";
    ImportProgressDialog dialog(params);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("导入进度 - zelq_new"));
    EXPECT_EQ(dialog.summary->text(), QStringLiteral("数据库: zelq_new\n文件: pkg.zip"));
    // A range of 0 makes QProgressBar show its busy indicator.
    EXPECT_EQ(dialog.progress->maximum(), 0);
    dialog.on_stage({{"stage", "creating_db"}});
    // An unknown stage and a map with no stage add no line, as the expected log shows.
    dialog.on_stage({{"stage", "unknown"}});
    dialog.on_stage({});
    dialog.on_stage({{"stage", "validating_package"}});
    EXPECT_FALSE(dialog.close_btn->isEnabled());
    dialog.on_error("导入出现错误: 导出包验证失败: 状态 error");
    dialog.append("连接已关闭");
    EXPECT_EQ(log_lines(dialog.detail), (QStringList{QStringLiteral("创建数据库..."), QStringLiteral("验证导出包..."),
                                                     QStringLiteral("错误: 导入出现错误: 导出包验证失败: 状态 error"),
                                                     QStringLiteral("连接已关闭")}));
    // on_error ends the busy indicator by setting the range to 0..1 and the value to 1, so the bar
    // shows full.
    EXPECT_EQ(dialog.progress->maximum(), 1);
    EXPECT_EQ(dialog.progress->value(), 1);
    EXPECT_TRUE(dialog.close_btn->isEnabled());

    ImportProgressDialog completed(params);
    // A "completed" stage with a success summary logs "导入完成" and enables closing.
    completed.on_stage({{"stage", "completed"}, {"summary", QVariantMap{{"status", "success"}}}});
    EXPECT_EQ(log_lines(completed.detail), QStringList{QStringLiteral("导入完成")});
    EXPECT_TRUE(completed.close_btn->isEnabled());
}

}  // namespace
}  // namespace zelq::shelfview
