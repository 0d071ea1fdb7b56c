/*
 * Stores a database's retention period in one call: installs or repairs the retention objects,
 * upserts the single configuration row, then reads the policy summary, turning any failure into
 * the outcome's error text.
 */
#include "retention_save.h"

#include <exception>

namespace zelq::sheafpanel {

namespace {

constexpr const char* POLICY_SUMMARY = "SELECT public.ensure_retention_policy()";

// Rethrows to read what(); a failure that is not a std::exception gets a fixed text.
std::string message_of(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return "未知错误";
    }
}

}  // namespace

std::string retention_upsert_statement(int months, int days) {
    return "INSERT INTO public.global_retention_config (id, retention_months, retention_days, updated_at) "
           "VALUES (true, " +
           std::to_string(months) + ", " + std::to_string(days) +
           ", now()) ON CONFLICT (id) DO UPDATE SET   retention_months = EXCLUDED.retention_months,   "
           "retention_days   = EXCLUDED.retention_days,   updated_at       = now() RETURNING *";
}

retention_save_outcome save_retention_period(hostlink::PostgreSQLConnection& handle, int months, int days) {
    retention_save_outcome outcome;
    try {
        // Runs before the upsert, which relies on the objects it installs or repairs.
        outcome.installed = handle.ensure_retention_structure();
        handle.execute_query(retention_upsert_statement(months, days));
        // Set only once the upsert has returned, so a failure while reading the summary still
        // reports the row as stored.
        outcome.stored = true;
        const hostlink::query_result summary = handle.execute_query(POLICY_SUMMARY);
        if (!summary.rows.empty() && !summary.rows.front().empty()) {
            outcome.summary = summary.rows.front().front();
        }
    } catch (...) {
        outcome.error = message_of(std::current_exception());
    }
    return outcome;
}

}  // namespace zelq::sheafpanel
