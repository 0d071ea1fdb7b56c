#pragma once

#include "zelq_error.h"

#include <libpq-fe.h>

#include <array>
#include <optional>
#include <string>
#include <string_view>

// Installs and inspects the retention structure of a managed database over a connection that
// the caller owns (open, autocommit, used by no other thread meanwhile). Holds no state.
namespace zelq::retainkit {

// The install script of the retention objects (global_retention_config, its triggers and rule,
// update_modified_column(), apply_global_retention_policy(), retention_target_ok,
// ensure_retention_policy(), apply_retention_policy()). Idempotent.
extern const char* const RETENTION_CONFIG_SQL;

// The definition of the server function install_policies().
extern const char* const INSTALL_POLICIES_SQL;

// The relations the retention period applies to, in this order.
inline constexpr std::array<std::string_view, 4> RETENTION_TARGETS = {"tsdata", "tsdata_minutely", "tsdata_hourly",
                                                                      "tsdata_daily"};

// The failure of one statement: the server's (or the client library's) message and the SQLSTATE.
class RetentionError : public Error {
public:
    using Error::Error;
};

// The retention state of a database as retention_status reads it.
struct retention_status_record {
    bool config_exists = false;             // public.global_retention_config exists
    std::optional<int> months;              // retention_months of the row
    std::optional<int> days;                // retention_days of the row
    bool job_exists = false;                // a retention job of tsdata was found
    std::optional<std::string> drop_after;  // that job's configured drop_after
};

// Whether the table, apply_retention_policy(), ensure_retention_policy() and the trigger
// trg_update_global_retention are all present. One query.
bool retention_structure_ready(PGconn* conn);

// Sends both install texts when the structure is not ready (always when `force`), then, with
// `apply_now`, returns the summary of ensure_retention_policy(); otherwise "structure only".
std::string ensure_retention(PGconn* conn, bool apply_now = true, bool force = false);

// The current setting and the retention job of tsdata.
retention_status_record retention_status(PGconn* conn);

}  // namespace zelq::retainkit
