#pragma once

#include "connection_params.h"

#include <QStringList>

#include <optional>
#include <string>
#include <vector>

// The console lines of the login harness: what a run of the dialog returned. The password is
// shown as the fixed mask "****" only.
namespace zelq::gatepanel {

// Lines 1 to 9, before the dialog opens.
std::vector<std::string> harness_opening_lines();
// Lines 10 to 14 with the accepted (A1..A14) or rejected (R1, R2) block in between.
std::vector<std::string> harness_result_lines(bool accepted, const std::optional<zelq::connection_params>& params,
                                              const QStringList& databases);

}  // namespace zelq::gatepanel
