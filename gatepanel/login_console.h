#pragma once

#include "connection_params.h"

#include <string>

// Console forms of a login record. The password is always shown as the fixed mask "****",
// whatever its length, so neither it nor its length ever reaches the console.
namespace zelq::gatepanel {

// {'host': 'db1', 'port': 22400, 'user': 'postgres', 'password': '****', 'database': 'postgres'}
std::string masked_record_text(const zelq::connection_params& params);

}  // namespace zelq::gatepanel
