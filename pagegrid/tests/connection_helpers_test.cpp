#include "console_capture.h"
#include "paginated_table_widget.h"
#include "test_server.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace zelq::pagegrid {
namespace {

using guitesting::ConsoleCapture;

std::shared_ptr<hostlink::PostgreSQLConnection> test_handle(const std::string& database = "postgres") {
    const auto& server = testing::test_server();
    return std::make_shared<hostlink::PostgreSQLConnection>(server.host, server.port, server.user, server.password,
                                                            database);
}

// A view that opens a handle of its own for every operation, as the tags view does.
class TemporaryConnectionView : public PaginatedTableWidget {
public:
    TemporaryConnectionView() : PaginatedTableWidget(QStringList{"a"}) {}
    ConnectionPair get_database_connection() override {
        opened = test_handle();
        opened->connect();
        return {opened, true};
    }
    std::shared_ptr<hostlink::PostgreSQLConnection> opened;
};

std::string select_one(hostlink::PostgreSQLConnection& connection, const std::string& extra) {
    return connection.execute_query("SELECT 1").rows.at(0).at(0) + extra;
}

TEST(ConnectionHelpers, NoUsableConnectionFailsWithoutPrinting) {
    PaginatedTableWidget view(QStringList{"a"});
    bool called = false;
    auto operation = [&](hostlink::PostgreSQLConnection&) { called = true; };
    ConsoleCapture console;
    EXPECT_THROW(
        {
            try {
                view.execute_database_operation(operation);
            } catch (const std::runtime_error& error) {
                EXPECT_STREQ(error.what(), "无可用的数据库连接");
                throw;
            }
        },
        std::runtime_error);

    // A shared handle that is not connected is no usable connection either.
    {
        ConsoleCapture quiet;
        view.set_shared_connection(test_handle());
    }
    EXPECT_THROW(view.execute_database_operation(operation), hostlink::DatabaseError);
    EXPECT_FALSE(called);
    EXPECT_EQ(console.text(), "");
}

TEST(ConnectionHelpers, RunsOnTheSharedConnectionAndLeavesItOpen) {
    PaginatedTableWidget view(QStringList{"a"});
    const auto shared = test_handle();
    shared->connect();
    view.set_shared_connection(shared);

    EXPECT_EQ(view.execute_database_operation(select_one, std::string("!")), "1!");
    const ConnectionPair pair = view.get_database_connection();
    EXPECT_EQ(pair.connection, shared);
    EXPECT_FALSE(pair.should_disconnect);

    ConsoleCapture console;
    EXPECT_THROW(view.execute_database_operation([](hostlink::PostgreSQLConnection& connection) {
        return connection.execute_query("SELECT * FROM nowhere");
    }),
                 hostlink::DatabaseError);
    ASSERT_EQ(console.lines().size(), 1u);
    EXPECT_EQ(console.lines()[0].rfind("数据库操作失败: 查询执行失败: ", 0), 0u) << console.lines()[0];
    EXPECT_TRUE(shared->is_connected());
    EXPECT_EQ(shared->execute_query("SELECT 2").rows.at(0).at(0), "2");
}

TEST(ConnectionHelpers, ATemporaryConnectionIsClosedOnBothPaths) {
    TemporaryConnectionView view;
    EXPECT_EQ(view.execute_database_operation(select_one, std::string()), "1");
    ASSERT_TRUE(view.opened);
    EXPECT_FALSE(view.opened->is_connected());

    struct OperationFailure : std::runtime_error {
        using std::runtime_error::runtime_error;
    };
    bool was_connected = false;
    ConsoleCapture console;
    EXPECT_THROW(view.execute_database_operation([&](hostlink::PostgreSQLConnection& connection) {
        was_connected = connection.is_connected();
        throw OperationFailure("boom");
    }),
                 OperationFailure);
    EXPECT_TRUE(was_connected);
    EXPECT_FALSE(view.opened->is_connected());
    EXPECT_EQ(console.lines(), std::vector<std::string>{"数据库操作失败: boom"});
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
    EXPECT_EQ(console.lines(), (std::vector<std::string>{
                                   "基类PaginatedTableWidget已设置连接参数: zelq_plant",
                                   "基类PaginatedTableWidget已设置连接参数: unknown",
                                   "基类PaginatedTableWidget已设置共享长连接: 是",
                                   "基类PaginatedTableWidget已设置共享长连接: 否",
                               }));
    EXPECT_FALSE(view.get_connection_params());
    EXPECT_FALSE(view.get_shared_connection());
}

}  // namespace
}  // namespace zelq::pagegrid
