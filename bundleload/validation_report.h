#pragma once

#include "import_errors.h"
#include "import_types.h"

#include <json_value.h>
#include <line_sink.h>

// The human-readable report of a package validation.
namespace zelq::bundleload {

// Prints the report of `result` through `line_sink` (standard output without one): banners,
// basic facts, the rating with its status symbol, one section per check and the numbered
// recommendations.
void print_validation_report(const validation_result& result, const zelq::line_sink& line_sink = {});

// The same for the keyed record (validation_result::to_json). A required key that is missing
// stops the report with MissingKeyError naming it; a record count that is no number stops it
// with TypeError. Lines printed before stay printed.
void print_validation_report(const zelq::JsonObject& result, const zelq::line_sink& line_sink = {});

}  // namespace zelq::bundleload
