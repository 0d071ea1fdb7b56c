#pragma once

#include "connection_params.h"
#include "pq_connect.h"

#include <QString>
#include <QStringList>

// 连接测试: one login test with a connection of its own, run by the login dialog as a background
// job (loopshim::BackgroundJob). No widgets; the connection is enrolled in `group` (severing it
// ends the test at once) and closed before the outcome is returned. Bounded by the 10-second
// connect timeout; the two catalogue queries are short.
namespace zelq::gatepanel {

inline constexpr int CONNECT_TIMEOUT_SECONDS = 10;

struct connection_test_outcome {
    // success: the text "连接成功！\n数据库版本: …\n找到 N 个ZELQ数据库" and the managed
    // databases in the server's order; failure: "连接失败:\n" and the cause, no names.
    bool success = false;
    QString message;
    QStringList databases;
};

// Never throws, except CancelledError when `group` was cancelled.
connection_test_outcome run_connection_test(const zelq::connection_params& params, CancelGroup& group);

// The databases that are no templates, ordered by name (a fixed statement, nothing pasted into
// it); the managed ones among them are kept by zelq::is_managed_database_name.
extern const char* const MANAGED_DATABASES_QUERY;

}  // namespace zelq::gatepanel
