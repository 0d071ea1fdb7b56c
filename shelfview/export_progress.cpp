/*
 * Turns each export progress record into an optional log line, an optional bar value and an ended
 * flag. The bar runs 2 and 5 for the config table, 5 to 95 across the chunks, 95 for metadata and
 * 100 at the end. export_progress_state carries the chunk total from chunks_prepared into each
 * later chunk_exported record.
 */
#include "export_progress.h"

#include "text_forms.h"

#include <algorithm>

namespace zelq::shelfview {

int chunk_bar_value(std::int64_t completed, std::int64_t total) {
    // With no chunks the share is undefined, so the bar stays at the config value 5. The max below
    // also keeps a negative total from being used as the divisor.
    if (total == 0) {
        return 5;
    }
    // Example: 3 of 8 gives 3/8 × 90 = 33.75, truncated to 33, so the bar shows 38.
    const double share = static_cast<double>(completed) / static_cast<double>(std::max<std::int64_t>(total, 1)) * 90;
    return 5 + static_cast<int>(share);
}

QString mebibytes_text(std::int64_t bytes) {
    // Example: 2621440 bytes / 1024 / 1024 = 2.5.
    return QString::fromStdString(zelq::floating_form(zelq::round_to_2(static_cast<double>(bytes) / 1024 / 1024)));
}

export_progress_step apply_progress(const zelq::bundlesave::export_progress_info& record,
                                    export_progress_state& state) {
    const std::string& stage = record.stage;
    export_progress_step step;
    if (stage == "start") {
        step.line = QStringLiteral("开始导出...");
    } else if (stage == "config_export_start") {
        step.line = QStringLiteral("导出配置表...");
        step.bar = 2;
    } else if (stage == "config_export_done") {
        step.line = QStringLiteral("配置表完成, 记录: %1").arg(record.total_records.value_or(0));
        step.bar = 5;
    } else if (stage == "chunks_prepared") {
        // Stored for the "[done/total]" lines that follow. A missing count reads as 0, and with
        // zero chunks the bar jumps straight to 90.
        state.total_chunks = record.total_chunks.value_or(0);
        step.line = QStringLiteral("准备导出 %1 个chunks").arg(state.total_chunks);
        if (state.total_chunks == 0) {
            step.bar = 90;
        }
    } else if (stage == "chunk_exported") {
        // The record's index is stored as the completed count and shown as the numerator, so
        // missing fields read as 0 or an empty name.
        state.completed_chunks = record.index.value_or(0);
        step.line = QStringLiteral("[%1/%2] chunk %3 行: %4 大小: %5MB")
                        .arg(state.completed_chunks)
                        .arg(state.total_chunks)
                        .arg(QString::fromStdString(record.chunk_name.value_or(std::string())))
                        .arg(record.rows.value_or(0))
                        .arg(mebibytes_text(record.compressed_size_bytes.value_or(0)));
        step.bar = chunk_bar_value(state.completed_chunks, state.total_chunks);
    } else if (stage == "metadata_written") {
        step.line = QStringLiteral("元数据写入完成");
        step.bar = 95;
    } else if (stage == "completed") {
        step.line = QStringLiteral("导出完成");
        step.bar = 100;
        step.ended = true;
    } else if (stage == "error") {
        // An error record ends the run just as completed does: the bar goes to 100 and ended is
        // set, so the close button is enabled.
        step.line = QStringLiteral("错误: ") + QString::fromStdString(record.message.value_or(std::string()));
        step.bar = 100;
        step.ended = true;
    }
    // A stage that matches none of the names above returns an empty step and leaves `state`
    // unchanged.
    return step;
}

}  // namespace zelq::shelfview
