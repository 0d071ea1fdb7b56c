#pragma once

#include "export_records.h"

#include <QString>

#include <cstdint>
#include <optional>

// How the export's progress records become log lines and bar values. Pure, any thread.
namespace zelq::shelfview {

// The bar after chunk `completed` of `total`: 5 plus the chunk share of 90, truncated.
int chunk_bar_value(std::int64_t completed, std::int64_t total);

// A byte count in mebibytes, two decimals, shortest form: 2.5, 1.0, 0.0, 1.23.
QString mebibytes_text(std::int64_t bytes);

// The counters of one export run as the records move them.
struct export_progress_state {
    std::int64_t total_chunks = 0;
    std::int64_t completed_chunks = 0;
};

// What one record does to the view: the log line, the new bar value, whether the run ended.
struct export_progress_step {
    std::optional<QString> line;
    std::optional<int> bar;
    bool ended = false;
};

// Applies `record` to `state` and says what the view shows; a record of another stage changes
// nothing.
export_progress_step apply_progress(const zelq::bundlesave::export_progress_info& record, export_progress_state& state);

}  // namespace zelq::shelfview
