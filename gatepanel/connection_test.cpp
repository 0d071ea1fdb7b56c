/*
 * Runs one login test on the calling thread. run_test opens a connection enrolled in the cancel
 * group, reads the server version and the non-template database names, and keeps the managed
 * names. It disconnects and builds the success text. run_connection_test turns any failure into a
 * failure outcome with the FAILURE_PREFIX text. A failure while the group is cancelled leaves as
 * CancelledError.
 */
#include "connection_test.h"

#include "group_handle.h"
#include "login_texts.h"
#include "managed_names.h"
#include "postgresql_connection.h"

#include <exception>

namespace zelq::gatepanel {

const char* const MANAGED_DATABASES_QUERY =
    "SELECT datname\n"
    "FROM pg_database\n"
    "WHERE datistemplate = false\n"
    "ORDER BY datname";

namespace {

constexpr const char* kVersionQuery = "SELECT version()";
constexpr const char* kUnknownVersion = "未知版本";

connection_test_outcome run_test(zelq::connection_params params, CancelGroup& group) {
    // params is a copy, so forcing the timeout does not change the caller's record.
    params.connect_timeout_seconds = CONNECT_TIMEOUT_SECONDS;
    hostlink::GroupHandle opened = hostlink::open_handle(params, group);
    hostlink::PostgreSQLConnection& handle = *opened;
    hostlink::ConnectionScope scope(handle);

    const hostlink::query_result version = handle.execute_query(kVersionQuery);
    // An empty result or an empty first row falls back to the fixed unknown-version text instead
    // of failing the test.
    const QString version_text = version.rows.empty() || version.rows.front().empty()
                                     ? QString(kUnknownVersion)
                                     : QString::fromStdString(version.rows.front().front());

    connection_test_outcome outcome;
    for (const std::vector<std::string>& row : handle.execute_query(MANAGED_DATABASES_QUERY).rows) {
        // Empty rows are skipped; names keep the server's ORDER BY datname order.
        if (!row.empty() && zelq::is_managed_database_name(row.front()))
            outcome.databases << QString::fromStdString(row.front());
    }
    handle.disconnect();
    outcome.success = true;
    outcome.message = QStringLiteral("连接成功！\n数据库版本: ") + version_text + QStringLiteral("\n找到 ") +
                      QString::number(outcome.databases.size()) + QStringLiteral(" 个ZELQ数据库");
    return outcome;
}

}  // namespace

connection_test_outcome run_connection_test(const zelq::connection_params& params, CancelGroup& group) {
    try {
        return run_test(params, group);
    } catch (const CancelledError&) {
        throw;
    } catch (const std::exception& failure) {
        // Severing the connection through the group makes the query fail with an ordinary
        // exception, so a cancelled group turns that failure back into a cancellation.
        if (group.cancelled()) {
            throw CancelledError();
        }
        // A failure outcome never carries database names.
        return {false, QString(login_texts::FAILURE_PREFIX) + QString::fromUtf8(failure.what()), {}};
    } catch (...) {
        return {false, QString(login_texts::FAILURE_PREFIX) + QStringLiteral("未知错误"), {}};
    }
}

}  // namespace zelq::gatepanel
