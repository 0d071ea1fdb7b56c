/*
 * Runs the same login test on a QThread worker. The parameters are copied into a const member at
 * construction, so run() reads only its own copy. run_test connects with the 10-second timeout,
 * reads the version and the non-template names, keeps the managed ones and disconnects. run()
 * turns every exception into a failure outcome with the FAILURE_PREFIX text, then emits
 * test_completed once.
 */
#include "connection_test_thread.h"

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

struct test_outcome {
    bool success = false;
    QString message;
    QStringList databases;
};

test_outcome run_test(const zelq::connection_params& params) {
    hostlink::PostgreSQLConnection handle(params);
    hostlink::ConnectionScope scope(handle);
    // The connection object and its scope are built before connect, so the scope already exists if
    // connect throws.
    handle.connect(ConnectionTestThread::CONNECT_TIMEOUT_SECONDS);

    // Both queries run on the same connection, in this order, and only after connect succeeded.
    const hostlink::query_result version = handle.execute_query(kVersionQuery);
    const QString version_text = version.rows.empty() || version.rows.front().empty()
                                     ? QString(kUnknownVersion)
                                     : QString::fromStdString(version.rows.front().front());

    test_outcome outcome;
    for (const std::vector<std::string>& row : handle.execute_query(MANAGED_DATABASES_QUERY).rows) {
        if (!row.empty() && zelq::is_managed_database_name(row.front()))
            outcome.databases << QString::fromStdString(row.front());
    }
    // Explicit disconnect on success, before the text is built.
    handle.disconnect();
    outcome.success = true;
    outcome.message = QStringLiteral("连接成功！\n数据库版本: ") + version_text + QStringLiteral("\n找到 ") +
                      QString::number(outcome.databases.size()) + QStringLiteral(" 个ZELQ数据库");
    return outcome;
}

}  // namespace

ConnectionTestThread::ConnectionTestThread(zelq::connection_params params)
    : connection_params_(std::move(params)) {}

void ConnectionTestThread::run() {
    test_outcome outcome;
    try {
        // The outcome defaults to failure and is replaced only when run_test returns.
        outcome = run_test(connection_params_);
    } catch (const std::exception& failure) {
        outcome = {false, QString(login_texts::FAILURE_PREFIX) + QString::fromUtf8(failure.what()), {}};
    } catch (...) {
        outcome = {false, QString(login_texts::FAILURE_PREFIX) + QStringLiteral("未知错误"), {}};
    }
    // The emit sits outside the try, so it runs on every path, exactly once per run, on the worker
    // thread.
    emit test_completed(outcome.success, outcome.message, outcome.databases);
}

}  // namespace zelq::gatepanel
