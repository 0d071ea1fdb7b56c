// The database handle: construction, connect, disconnect, execute_query and its errors.
#include "hostlink_about.h"
#include "group_handle.h"
#include "hostlink_test_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <future>
#include <thread>
#include <sstream>

namespace zelq::hostlink {
namespace {

using namespace zelq::hostlink::test;
using zelq::testing::connect_to;
using zelq::testing::exec;
using zelq::testing::query_value;
using zelq::testing::ScratchDatabase;

// A login role of its own for one test, dropped at the end.
class ScratchRole {
public:
    // The password goes in through PQescapeLiteral, and the name as a quoted identifier, so
    // blanks, quotes and backslashes reach the role unchanged.
    explicit ScratchRole(const std::string& password) : name_(fresh_name("zelq_role")) {
        PgConnPtr admin = connect_to("postgres");
        PgBufferPtr literal(PQescapeLiteral(admin.get(), password.c_str(), password.size()));
        exec(admin.get(), "CREATE ROLE " + quote_identifier(name_) + " LOGIN PASSWORD " + literal.get());
    }
    // The role's sessions are ended first, with pg_terminate_backend waiting up to 10000 ms for
    // each. Every exception is swallowed, so cleanup never throws from a destructor.
    ~ScratchRole() {
        try {
            PgConnPtr admin = connect_to("postgres");
            exec(admin.get(),
                 "SELECT pg_terminate_backend(pid, 10000) FROM pg_stat_activity WHERE usename = '" + name_ + "'");
            exec(admin.get(), "DROP ROLE IF EXISTS " + quote_identifier(name_));
        } catch (...) {
        }
    }
    const std::string& name() const { return name_; }

private:
    std::string name_;
};

TEST(Handle, DefaultsAndParametersAreKeptAsGiven) {
    const PostgreSQLConnection defaults;
    EXPECT_EQ(defaults.host, "localhost");
    // The default port is 22400, not the usual PostgreSQL 5432.
    EXPECT_EQ(defaults.port, 22400);
    EXPECT_EQ(defaults.user, "postgres");
    EXPECT_EQ(defaults.password, "");
    EXPECT_EQ(defaults.database, "postgres");
    EXPECT_FALSE(defaults.is_connected());
    EXPECT_EQ(defaults.connection(), nullptr);

    connection_params params;
    // Values are stored as given, with surrounding blanks and letter case untouched.
    params.host = " host ";
    params.port = 5;
    params.user = "u";
    params.password = "p w";
    params.database = "ZELQ_x";
    const PostgreSQLConnection handle(params);
    EXPECT_EQ(handle.host, " host ");
    EXPECT_EQ(handle.port, 5);
    EXPECT_EQ(handle.password, "p w");
    EXPECT_EQ(handle.database, "ZELQ_x");
}

TEST(Handle, EveryOperationNeedsAConnection) {
    PostgreSQLConnection handle;
    // Each operation checks the connection before doing anything else and throws this same
    // message.
    const std::string not_connected = "数据库未连接";
    EXPECT_EQ(error_of([&] { handle.execute_query("SELECT 1"); }), not_connected);
    EXPECT_EQ(error_of([&] { handle.get_database_list(); }), not_connected);
    EXPECT_EQ(error_of([&] { handle.create_database("zelq_x"); }), not_connected);
    EXPECT_EQ(error_of([&] { handle.get_database_connections("zelq_x"); }), not_connected);
    EXPECT_EQ(error_of([&] { handle.terminate_database_connections("zelq_x"); }), not_connected);
    EXPECT_EQ(error_of([&] { handle.drop_database("zelq_x"); }), not_connected);
    EXPECT_EQ(error_of([&] { handle.ensure_retention_structure(); }), not_connected);
    EXPECT_EQ(error_of([&] { handle.get_table_info(); }), not_connected);
    EXPECT_EQ(error_of([&] { handle.get_column_info("t"); }), not_connected);
    EXPECT_EQ(error_of([&] { handle.test_connection(); }), not_connected);
}

TEST(Handle, AGroupHandleIsUsableAndSeveringItsGroupEndsItsStatement) {
    ScratchDatabase database;
    zelq::CancelGroup group;
    // open_handle connects with the login and enrols the handle in the group.
    GroupHandle opened = open_handle(zelq::testing::login_for(database.name()), group, false);
    ASSERT_TRUE(opened->is_connected());
    EXPECT_EQ(opened->execute_query("SELECT current_database()").rows.at(0).at(0), database.name());
    // The sleep runs on another thread so the group can be severed while it is still running.
    auto sleeping = std::async(std::launch::async, [&] {
        try {
            opened->execute_query("SELECT pg_sleep(600)");
            return std::string("finished");
        } catch (const DatabaseError& failure) {
            return std::string(failure.what());
        }
    });
    const auto admin = connect_to("postgres");
    // Polls every 20 ms, for at most 1500 tries (about 30 s), until the sleep is active on the
    // server, so sever hits a statement that is actually running.
    for (int attempt = 0; attempt < 1500 && query_value(admin.get(), "SELECT count(*) FROM pg_stat_activity WHERE "
                                                                       "query = 'SELECT pg_sleep(600)' AND state = 'active'") == "0";
         ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    group.sever();
    // Severing ends the 600-second sleep with a DatabaseError long before it would finish.
    EXPECT_NE(sleeping.get(), "finished");
    zelq::CancelGroup refused;
    // An already cancelled group makes open_handle throw CancelledError instead of returning a
    // handle.
    refused.cancel();
    EXPECT_THROW(open_handle(zelq::testing::login_for(database.name()), refused), zelq::CancelledError);
}

TEST(Handle, DisconnectIsHarmlessWithoutConnectionAndTwice) {
    auto handle = handle_on("postgres");
    // Both the repeated disconnect and the disconnect before any connect are no-ops.
    handle->disconnect();
    handle->disconnect();
    EXPECT_FALSE(handle->is_connected());
    ASSERT_TRUE(handle->connect());
    handle->disconnect();
    handle->disconnect();
    EXPECT_FALSE(handle->is_connected());
    EXPECT_EQ(error_of([&] { handle->execute_query("SELECT 1"); }), "数据库未连接");
}

TEST(Handle, WrongPasswordFailsWithConnectPrefix) {
    const auto& server = zelq::testing::test_server();
    PostgreSQLConnection handle(server.host, server.port, server.user, server.password + "-wrong", "postgres");
    try {
        handle.connect();
        FAIL() << "connect succeeded with a wrong password";
    } catch (const ConnectionError& error) {
        const std::string message = error.what();
        EXPECT_TRUE(starts_with(message, "数据库连接失败: ")) << message;
        EXPECT_NE(message.find("password authentication failed"), std::string::npos) << message;
        // The message carries the server's text but never the password itself.
        EXPECT_EQ(message.find(server.password), std::string::npos) << "the password leaked into the message";
    }
    EXPECT_FALSE(handle.is_connected());
}

TEST(Handle, FailedReconnectLeavesTheHandleDisconnected) {
    ScratchRole role("secret");
    const auto& server = zelq::testing::test_server();
    PostgreSQLConnection handle(server.host, server.port, role.name(), "secret", "postgres");
    ASSERT_TRUE(handle.connect());
    PgConnPtr admin = connect_to("postgres");
    // NOLOGIN makes the second connect fail. The handle then ends disconnected, without keeping
    // its earlier connection.
    exec(admin.get(), "ALTER ROLE " + quote_identifier(role.name()) + " NOLOGIN");
    const std::string message = error_of([&] { handle.connect(); });
    EXPECT_TRUE(starts_with(message, "数据库连接失败: ")) << message;
    EXPECT_FALSE(handle.is_connected());
    EXPECT_EQ(handle.connection(), nullptr);
}

TEST(Handle, PasswordsWithBlanksQuotesAndBackslashesArriveUnchanged) {
    // The second password would change the target database if it were spliced into a conninfo
    // string; it arrives unchanged because it is passed as a separate parameter.
    for (const std::string& password : {std::string("p w'x\\y \"z\""), std::string("x dbname=other")}) {
        ScratchRole role(password);
        ScratchDatabase database;
        const auto& server = zelq::testing::test_server();
        PostgreSQLConnection handle(server.host, server.port, role.name(), password, database.name());
        ASSERT_TRUE(handle.connect()) << password;
        const query_result who = handle.execute_query("SELECT current_database(), current_user");
        EXPECT_EQ(who.rows[0][0], database.name());
        EXPECT_EQ(who.rows[0][1], role.name());
        handle.disconnect();
    }
}

TEST(Handle, ConnectOnAConnectedHandleReplacesTheClientConnection) {
    auto handle = handle_on("postgres");
    ASSERT_TRUE(handle->connect());
    const std::string first_pid = handle->execute_query("SELECT pg_backend_pid()").rows[0][0];
    // A second connect opens a new backend and closes the first one, which the poll below
    // confirms.
    ASSERT_TRUE(handle->connect());
    EXPECT_TRUE(handle->is_connected());
    const std::string second_pid = handle->execute_query("SELECT pg_backend_pid()").rows[0][0];
    EXPECT_NE(first_pid, second_pid);
    PgConnPtr admin = connect_to("postgres");
    EXPECT_TRUE(eventually([&] {
        return query_value(admin.get(), "SELECT count(*) FROM pg_stat_activity WHERE pid = " + first_pid) == "0";
    })) << "the earlier client connection was not closed";
}

TEST(Handle, ConnectTimeoutBelowOneSecondStillTimesOut) {
    // A listener that accepts the TCP connection but never answers the start-up packet.
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port, which getsockname then reads back. The kernel
    // completes the TCP handshake from the backlog even though accept is never called.
    address.sin_port = 0;
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);

    PostgreSQLConnection handle("127.0.0.1", ntohs(address.sin_port), "postgres", "x", "postgres");
    // libpq treats a zero connect_timeout as waiting forever, so a half-second timeout must not
    // collapse to zero, or this call would never return.
    const std::string message = error_of([&] { handle.connect(0.5); });
    // The listener is closed only after connect has given up.
    close(listener);
    EXPECT_TRUE(starts_with(message, "数据库连接失败: ")) << message;
    EXPECT_NE(message.find("timeout"), std::string::npos) << message;
    EXPECT_FALSE(handle.is_connected());
}

class ConnectedHandle : public ::testing::Test {
protected:
    void SetUp() override {
        handle_ = handle_on(database_.name());
        connect_quietly(*handle_);
    }

    ScratchDatabase database_;
    std::shared_ptr<PostgreSQLConnection> handle_;
};

TEST_F(ConnectedHandle, SelectWithoutRowsKeepsColumnsAndTypes) {
    // WHERE false returns no rows, but the column names and type names are still filled in from
    // the result description.
    const query_result result = handle_->execute_query("SELECT 1 AS a, 'x'::text AS b, now() AS c WHERE false");
    EXPECT_TRUE(result.rows.empty());
    EXPECT_EQ(result.column_names, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(result.column_type_names, (std::vector<std::string>{"integer", "text", "timestamptz"}));
}

TEST_F(ConnectedHandle, RowsComeInServerOrder) {
    const query_result result = handle_->execute_query("SELECT n, n * 2 AS twice FROM generate_series(3, 1, -1) AS n");
    EXPECT_EQ(result.rows, (std::vector<std::vector<std::string>>{{"3", "6"}, {"2", "4"}, {"1", "2"}}));
}

TEST_F(ConnectedHandle, StatementsWithoutResultSetTakeEffectAndReturnEmpty) {
    for (const char* statement :
         {"CREATE TABLE items (id integer PRIMARY KEY, label text)", "INSERT INTO items VALUES (1, 'a'), (2, 'b')",
          "UPDATE items SET label = 'changed' WHERE id = 2", "SET application_name = 'x'"}) {
        // Commands that return no rows give an empty result, with no columns and no types.
        const query_result result = handle_->execute_query(statement);
        EXPECT_TRUE(result.rows.empty()) << statement;
        EXPECT_TRUE(result.column_names.empty()) << statement;
        EXPECT_TRUE(result.column_type_names.empty()) << statement;
    }
    PgConnPtr other = database_.connect();
    // A second session sees the update, so each statement was committed on its own.
    EXPECT_EQ(query_value(other.get(), "SELECT label FROM items WHERE id = 2"), "changed");
    // With RETURNING, an UPDATE yields rows like a SELECT.
    const query_result returning = handle_->execute_query("UPDATE items SET label = 'r' WHERE id = 1 RETURNING id");
    EXPECT_EQ(returning.rows, (std::vector<std::vector<std::string>>{{"1"}}));
}

TEST_F(ConnectedHandle, ServerErrorLeavesTheHandleUsable) {
    try {
        handle_->execute_query("SELECT * FROM no_such_table");
        FAIL() << "the statement did not fail";
    } catch (const DatabaseError& error) {
        EXPECT_EQ(std::string(error.what()), "查询执行失败: relation \"no_such_table\" does not exist");
        // 42P01 is the SQLSTATE for an undefined table.
        EXPECT_EQ(error.sqlstate(), "42P01");
    }
    EXPECT_TRUE(handle_->is_connected());
    EXPECT_EQ(handle_->execute_query("SELECT 1 + 1").rows[0][0], "2");
    // No transaction was left open by the failure.
    EXPECT_EQ(handle_->execute_query("SELECT now() = statement_timestamp()").rows[0][0], "true");
}

TEST_F(ConnectedHandle, CopyThroughExecuteQueryFailsAndLeavesTheHandleUsable) {
    EXPECT_TRUE(starts_with(error_of([&] { handle_->execute_query("COPY (SELECT 1) TO STDOUT"); }), "查询执行失败: "));
    handle_->execute_query("CREATE TABLE sink (v integer)");
    // Both COPY directions are rejected with the query prefix, and nothing is loaded into the
    // table.
    EXPECT_TRUE(starts_with(error_of([&] { handle_->execute_query("COPY sink FROM STDIN"); }), "查询执行失败: "));
    EXPECT_EQ(handle_->execute_query("SELECT count(*) FROM sink").rows[0][0], "0");
}

TEST_F(ConnectedHandle, ServerGoneKeepsTheHandleConnectedAndFailsStatements) {
    const std::string pid = handle_->execute_query("SELECT pg_backend_pid()").rows[0][0];
    PgConnPtr admin = connect_to("postgres");
    // Ends the handle's backend, waiting up to 10000 ms.
    exec(admin.get(), "SELECT pg_terminate_backend(" + pid + ", 10000)");
    const std::string message = error_of([&] { handle_->execute_query("SELECT 1"); });
    EXPECT_TRUE(starts_with(message, "查询执行失败: ")) << message;
    // The handle does not notice the lost backend: it still reports connected, and every statement
    // fails with the query prefix.
    EXPECT_TRUE(handle_->is_connected());
    EXPECT_TRUE(starts_with(error_of([&] { handle_->execute_query("SELECT 1"); }), "查询执行失败: "));
    EXPECT_TRUE(starts_with(error_of([&] { handle_->test_connection(); }), "连接测试失败: "));
}

// Four threads send five tagged statements each over one handle. Each result must carry its own
// tag in order, which shows statements and results are not mixed up between callers.
TEST_F(ConnectedHandle, ConcurrentCallersEachGetTheirOwnResult) {
    std::vector<std::future<std::vector<std::string>>> callers;
    for (int caller = 0; caller < 4; ++caller) {
        callers.push_back(std::async(std::launch::async, [this, caller] {
            std::vector<std::string> seen;
            for (int round = 0; round < 5; ++round) {
                const std::string tag = std::to_string(caller) + "-" + std::to_string(round);
                const query_result result = handle_->execute_query("SELECT '" + tag + "' AS tag, pg_sleep(0.01)::text");
                seen.push_back(result.rows.at(0).at(0));
            }
            return seen;
        }));
    }
    for (int caller = 0; caller < 4; ++caller) {
        const std::vector<std::string> seen = callers[caller].get();
        for (int round = 0; round < 5; ++round) {
            EXPECT_EQ(seen[round], std::to_string(caller) + "-" + std::to_string(round));
        }
    }
}

TEST_F(ConnectedHandle, DisconnectWaitsForTheRunningStatement) {
    const std::string pid = handle_->execute_query("SELECT pg_backend_pid()").rows[0][0];
    // This copy keeps the handle alive inside the async task.
    std::shared_ptr<PostgreSQLConnection> loader_handle = handle_;
    auto loader = std::async(std::launch::async, [loader_handle] {
        return loader_handle->execute_query("SELECT 'done' AS status, pg_sleep(1)::text");
    });
    PgConnPtr admin = connect_to("postgres");
    ASSERT_TRUE(eventually([&] {
        return query_value(admin.get(), "SELECT count(*) FROM pg_stat_activity WHERE pid = " + pid +
                                            " AND state = 'active' AND query LIKE '%pg_sleep(1)%'") == "1";
    }));
    // Called while the pg_sleep(1) statement is active. disconnect waits for it to finish rather
    // than cutting it off.
    handle_->disconnect();
    EXPECT_FALSE(handle_->is_connected());
    // The statement that was running when disconnect was called has finished with its rows.
    EXPECT_EQ(loader.get().rows.at(0).at(0), "done");
    // After the disconnect, the handle throws the not-connected message on every call.
    EXPECT_EQ(error_of([&] { loader_handle->execute_query("SELECT 1"); }), "数据库未连接");
}

TEST_F(ConnectedHandle, StatementsOnTheRawConnectionTakeTheirTurn) {
    // Holding connection_lock lets raw libpq calls on connection() take their turn with the
    // handle's own statements.
    std::lock_guard<std::recursive_mutex> lock(handle_->connection_lock);
    ASSERT_NE(handle_->connection(), nullptr);
    PgResultPtr result(PQexec(handle_->connection(), "SELECT 1"));
    EXPECT_EQ(PQresultStatus(result.get()), PGRES_TUPLES_OK);
    // The lock is recursive: the handle's own operations run while it is held.
    EXPECT_EQ(handle_->execute_query("SELECT 2").rows[0][0], "2");
}

TEST(ConnectionScope, DisconnectsOnEveryPath) {
    auto handle = handle_on("postgres");
    {
        // ConnectionScope disconnects the handle when it leaves scope, whether the block ends
        // normally or by an exception.
        ConnectionScope scope(*handle);
        scope->connect();
        EXPECT_TRUE((*scope).is_connected());
    }
    EXPECT_FALSE(handle->is_connected());
    try {
        ConnectionScope scope(*handle);
        scope->connect();
        scope->execute_query("SELECT * FROM no_such_table");
    } catch (const DatabaseError& error) {
        EXPECT_TRUE(starts_with(error.what(), "查询执行失败: "));
    }
    EXPECT_FALSE(handle->is_connected());
}

TEST(About, DeveloperBannerLines) {
    std::ostringstream out;
    // The banner's text and the two macros are compared byte for byte.
    print_hostlink_banner(out);
    EXPECT_EQ(out.str(),
              "PostgreSQL工具模块 v2.0.0\n"
              "可用的类:\n"
              "- PostgreSQLConnection: 数据库连接管理\n"
              "- PostgreSQLTypeMapper: 类型映射\n"
              "- PostgreSQLDataFormatter: 数据格式化\n");
    EXPECT_STREQ(HOSTLINK_AUTHOR, "ZELQ Admin Project");
    EXPECT_STREQ(HOSTLINK_DESCRIPTION, "PostgreSQL数据库工具模块");
}

}  // namespace
}  // namespace zelq::hostlink
