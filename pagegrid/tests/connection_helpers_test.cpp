/*
 * Checks the connection setters of PaginatedTableWidget: the console line each one prints and when
 * connection_changed fires. The shared-connection handle is built from the test server's settings.
 */
#include "console_capture.h"
#include "paginated_table_widget.h"
#include "test_server.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace zelq::pagegrid {
namespace {

using guitesting::ConsoleCapture;

// A handle for `database` on the configured test server; the tests compare handles by identity.
std::shared_ptr<hostlink::PostgreSQLConnection> test_handle(const std::string& database = "postgres") {
    const auto& server = testing::test_server();
    return std::make_shared<hostlink::PostgreSQLConnection>(server.host, server.port, server.user, server.password,
                                                            database);
}

TEST(ConnectionHelpers, SettersPrintTheirLines) {
    PaginatedTableWidget view(QStringList{"a"});
    ConsoleCapture console;
    zelq::connection_params params;
    params.database = "zelq_plant";
    params.password = "secret";
    view.set_connection_params(params);
    view.set_connection_params(std::nullopt);
    view.set_shared_connection(test_handle());
    view.set_shared_connection(nullptr);
    // Only the database name is printed, with an absent one shown as "unknown", and a handle only
    // as present or not; the password does not appear.
    EXPECT_EQ(console.lines(), (std::vector<std::string>{
                                   "基类PaginatedTableWidget已设置连接参数: zelq_plant",
                                   "基类PaginatedTableWidget已设置连接参数: unknown",
                                   "基类PaginatedTableWidget已设置共享长连接: 是",
                                   "基类PaginatedTableWidget已设置共享长连接: 否",
                               }));
    EXPECT_FALSE(view.get_connection_params());
    EXPECT_FALSE(view.get_shared_connection());
}

TEST(ConnectionHelpers, ConnectionChangedFollowsAnotherDatabaseOrHandleOnly) {
    PaginatedTableWidget view(QStringList{"a"});
    QSignalSpy changed(&view, &PaginatedTableWidget::connection_changed);
    ConsoleCapture quiet;
    zelq::connection_params params;
    params.database = "zelq_a";
    view.set_connection_params(params);
    view.set_connection_params(params);  // the same database
    params.database = "zelq_b";
    view.set_connection_params(params);
    const auto handle = test_handle();
    view.set_shared_connection(handle);
    view.set_shared_connection(handle);  // the same handle
    // Three changes: setting zelq_a, switching to zelq_b and the first handle; each repeat emits
    // nothing.
    EXPECT_EQ(changed.count(), 3);
}

}  // namespace
}  // namespace zelq::pagegrid
