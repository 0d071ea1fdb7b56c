#pragma once

#include "import_types.h"

#include <line_sink.h>

#include <string>

// Rating an export package before it is imported.
namespace zelq {
class CancelGroup;
}

namespace zelq::bundleload {

// Examines the package at `export_file` in seven steps (file, ZIP structure, metadata,
// configuration member, NPZ members, integrity, rating) and returns what it found with an
// overall status of "excellent", "good", "warning" or "error". Only reads the package; every
// progress line goes to `line_sink` (standard output without one). Nothing that is wrong with
// the package is raised: it ends in the record.
//
// With `detailed_check` the first three NPZ members are decoded and their time ranges checked.
// Once `cancel_group` is cancelled the reading stops with CancelledError (checked between steps
// and for every block read).
validation_result validate_export_package(const std::string& export_file, bool detailed_check = false,
                                          const zelq::line_sink& line_sink = {},
                                          const zelq::CancelGroup* cancel_group = nullptr);

}  // namespace zelq::bundleload
