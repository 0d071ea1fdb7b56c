// Server administration: list, create from a template, connections, terminate, drop.
#include "hostlink_test_support.h"

#include <algorithm>
#include <atomic>
#include <thread>

namespace zelq::hostlink {
namespace {

using namespace zelq::hostlink::test;
using zelq::testing::connect_to;
using zelq::testing::exec;
using zelq::testing::exec_params;
using zelq::testing::query_value;
using zelq::testing::ScratchDatabase;

// A handle on "postgres", connected; its output during connect is nothing (not a managed name).
class Administration : public ::testing::Test {
protected:
    // The handle is opened on the postgres database because drop_database refuses to run from any
    // other database (see DropNeedsAHandleOnPostgres). Create, list and the connection queries
    // work from here as well.
    void SetUp() override {
        admin_ = handle_on("postgres");
        admin_->connect();
    }
    // Disconnect is harmless on a handle that is already disconnected, as the handle tests check,
    // so a test may disconnect admin_ itself.
    void TearDown() override { admin_->disconnect(); }

    // Runs `action` and returns what it printed.
    template <class Action>
    static std::string printed_by(Action&& action) {
        ::testing::internal::CaptureStdout();
        // The capture has to be ended on the throwing path as well, because gtest allows only one
        // stdout capture at a time. The captured text is dropped and the exception is rethrown
        // unchanged, so EXPECT_THROW and error_of still see its type and message.
        try {
            action();
        } catch (...) {
            ::testing::internal::GetCapturedStdout();
            throw;
        }
        return ::testing::internal::GetCapturedStdout();
    }

    // Shared so that helpers and threads can hold the same handle; it is filled in SetUp for every
    // test.
    std::shared_ptr<PostgreSQLConnection> admin_;
};

// The expected template set comes from pg_database over a raw libpq connection, so it does not
// depend on the code under test.
TEST_F(Administration, DatabaseListLeavesOutTemplates) {
    // Guarantees at least one listed name other than postgres.
    ScratchDatabase database;
    const std::vector<std::string> names = admin_->get_database_list();
    EXPECT_NE(std::find(names.begin(), names.end(), "postgres"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), database.name()), names.end());
    PgConnPtr raw = connect_to("postgres");
    PgResultPtr templates = exec(raw.get(), "SELECT datname FROM pg_database WHERE datistemplate");
    // Guards the loop below against passing with nothing to check.
    ASSERT_GT(PQntuples(templates.get()), 0);
    for (int r = 0; r < PQntuples(templates.get()); ++r) {
        const std::string name = PQgetvalue(templates.get(), r, 0);
        EXPECT_EQ(std::find(names.begin(), names.end(), name), names.end()) << name;
    }
}

// With the default template, creation must print nothing: a failed install_policies() run would
// print a notice instead.
TEST_F(Administration, CreateCopiesTheTemplateAndRunsInstallPolicies) {
    const std::string name = fresh_name("zelq_hl_create");
    // Drops the new database at scope exit, even when an ASSERT returns early.
    DropAtEnd cleanup(name);
    std::string output;
    // The immediately-invoked lambda sets both the output and the result inside one expectation.
    EXPECT_TRUE([&] {
        bool created = false;
        output = printed_by([&] { created = admin_->create_database(name); });
        return created;
    }());
    EXPECT_EQ(output, "");
    // Called with the name only, on a connection of the test support rather than on admin_.
    ASSERT_TRUE(database_exists(name));
    PgConnPtr conn = connect_to(name);
    // to_regclass yields NULL for a missing relation, so "t" means the template's table was
    // copied.
    EXPECT_EQ(query_value(conn.get(), "SELECT to_regclass('public.tsdata') IS NOT NULL"), "t");
    // The refresh and compression policies of the three aggregates are in place.
    EXPECT_EQ(query_value(conn.get(),
                          "SELECT count(*) FROM timescaledb_information.jobs WHERE proc_name IN "
                          "('policy_refresh_continuous_aggregate', 'policy_compression')"),
              "6");
    // install_policies() runs once per database: a second run fails and changes nothing.
    PgResultPtr again(PQexec(conn.get(), "SELECT install_policies();"));
    // The job count below is still 6 after the failed second run, which shows the failure left no
    // partial policies behind.
    EXPECT_EQ(PQresultStatus(again.get()), PGRES_FATAL_ERROR);
    EXPECT_EQ(query_value(conn.get(),
                          "SELECT count(*) FROM timescaledb_information.jobs WHERE proc_name IN "
                          "('policy_refresh_continuous_aggregate', 'policy_compression')"),
              "6");
}

// A create whose run is being stopped does not go on to connect to the new database for
// install_policies(): the stop is raised (the database exists, without its policies).
TEST_F(Administration, CreateOfAStoppedRunStopsBeforeInstallPolicies) {
    const std::string name = fresh_name("zelq_hl_stopped");
    DropAtEnd cleanup(name);
    CancelGroup group;
    // The group is cancelled before the call, so the stop is already pending when create_database
    // reaches install_policies().
    group.cancel();
    // CancelledError passes through printed_by, which rethrows after ending the capture.
    EXPECT_THROW(printed_by([&] { admin_->create_database(name, "zelq_template", &group); }), CancelledError);
    // CREATE DATABASE has finished before the stop is acted on, which is why DropAtEnd is still
    // needed here.
    ASSERT_TRUE(database_exists(name));
    PgConnPtr conn = connect_to(name);
    // Zero jobs shows that install_policies() never ran in the new database.
    EXPECT_EQ(query_value(conn.get(),
                          "SELECT count(*) FROM timescaledb_information.jobs WHERE proc_name IN "
                          "('policy_refresh_continuous_aggregate', 'policy_compression')"),
              "0");
}

// A name already in use is reported with the handle's own message, not with the server's
// duplicate-database error.
TEST_F(Administration, CreateRefusesATakenName) {
    ScratchDatabase existing;
    EXPECT_EQ(error_of([&] { admin_->create_database(existing.name()); }),
              "创建数据库失败: 数据库 '" + existing.name() + "' 已存在");
}

// The template check comes first: even a taken name reports the missing template.
TEST_F(Administration, MissingTemplateIsReportedFirst) {
    ScratchDatabase existing;
    EXPECT_EQ(error_of([&] { admin_->create_database(existing.name(), "zelq_no_such_template"); }),
              "创建数据库失败: 模板数据库 'zelq_no_such_template' 不存在");
    const std::string name = fresh_name("zelq_hl_notemplate");
    EXPECT_EQ(error_of([&] { admin_->create_database(name, "zelq_no_such_template"); }),
              "创建数据库失败: 模板数据库 'zelq_no_such_template' 不存在");
    // Nothing is created when the template is missing.
    EXPECT_FALSE(database_exists(name));
}

// template0 has no install_policies(), so the run fails. create_database still returns true and
// only prints a notice carrying the server's text.
TEST_F(Administration, NewDatabaseWithoutInstallPoliciesStillCounts) {
    ScratchDatabase bare("template0", "zelq_hl_bare");
    bare.close_for_copying();
    const std::string name = fresh_name("zelq_hl_nopolicies");
    DropAtEnd cleanup(name);
    bool created = false;
    const std::string output = printed_by([&] { created = admin_->create_database(name, bare.name()); });
    EXPECT_TRUE(created);
    EXPECT_TRUE(database_exists(name));
    // The notice is the fixed prefix naming the database, followed by the server's error text.
    EXPECT_TRUE(starts_with(output, "注意: 在 '" + name + "' 上执行 install_policies() 失败: ")) << output;
    EXPECT_NE(output.find("install_policies() does not exist"), std::string::npos) << output;
}

// An open session on the source makes the server refuse the copy. The message is the prefix plus
// the server's text verbatim, and no database is left behind.
TEST_F(Administration, CreateFromATemplateInUseFailsWithTheServerText) {
    ScratchDatabase source;
    PgConnPtr session = source.connect();
    const std::string name = fresh_name("zelq_hl_busy");
    DropAtEnd cleanup(name);
    const std::string message = error_of([&] { admin_->create_database(name, source.name()); });
    EXPECT_EQ(message, "创建数据库失败: source database \"" + source.name() + "\" is being accessed by other users");
    EXPECT_FALSE(database_exists(name));
}

TEST_F(Administration, NamesLongerThanTheServerKeepsAreRefusedBeforeAnythingIsSent) {
    const std::string base = fresh_name("zelq_hl_long");
    // PostgreSQL keeps identifiers of at most 63 bytes. A 20-byte base, for example, is padded
    // with 43 'x' to exactly 63. This requires fresh_name to return at most 63 bytes.
    const std::string longest = base + std::string(63 - base.size(), 'x');
    // At 64 bytes the server would cut this name to `longest`, which is why the cleanup below
    // targets `longest`.
    const std::string too_long = longest + "y";
    DropAtEnd cleanup(longest);
    try {
        // Expected to throw InvalidValueError on the client side, with a message that mentions 64.
        admin_->create_database(too_long);
        FAIL() << "a 64-byte name was accepted";
    } catch (const InvalidValueError& error) {
        EXPECT_TRUE(starts_with(error.what(), "创建数据库失败: ")) << error.what();
        EXPECT_NE(std::string(error.what()).find("64"), std::string::npos) << error.what();
    }
    // No truncated database appeared, so nothing reached the server.
    EXPECT_FALSE(database_exists(longest));

    // 63 bytes is the limit: such a name is kept whole.
    ::testing::internal::CaptureStdout();
    // Creation prints output; it is captured only to keep the test log quiet.
    EXPECT_TRUE(admin_->create_database(longest));
    ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(database_exists(longest));
    // A longer name does not reach the database the server would cut it to.
    EXPECT_EQ(error_of([&] { admin_->drop_database(too_long); }), "删除数据库失败: 数据库 '" + too_long + "' 不存在");
    EXPECT_TRUE(admin_->get_database_connections(too_long).empty());
    EXPECT_EQ(admin_->terminate_database_connections(too_long), 0);
    // After the drop, connection and terminate calls with the 64-byte name, `longest` is
    // untouched.
    EXPECT_TRUE(database_exists(longest));
    printed_by([&] { admin_->drop_database(longest); });
    EXPECT_FALSE(database_exists(longest));
}

TEST_F(Administration, QuotesAndCapitalsAreKeptExactly) {
    // A double quote and capitals inside the name check that it is quoted as an identifier both on
    // create and on drop.
    const std::string name = fresh_name("zelq_\"Q\"_Mixed");
    DropAtEnd cleanup(name);
    printed_by([&] { admin_->create_database(name); });
    EXPECT_TRUE(database_exists(name));
    const std::vector<std::string> names = admin_->get_database_list();
    // The list returns the name exactly as stored, with its case and quotes.
    EXPECT_NE(std::find(names.begin(), names.end(), name), names.end());
    printed_by([&] { admin_->drop_database(name); });
    EXPECT_FALSE(database_exists(name));
}

TEST_F(Administration, DropEndsOtherSessionsFirst) {
    const std::string name = fresh_name("zelq_hl_drop");
    DropAtEnd cleanup(name);
    printed_by([&] { admin_->create_database(name); });
    // This is the one other session the drop must end, hence "1" in the expected output.
    PgConnPtr session = connect_to(name);
    bool dropped = false;
    const std::string output = printed_by([&] { dropped = admin_->drop_database(name); });
    EXPECT_TRUE(dropped);
    // The progress lines come in a fixed order: disconnect, the count of ended sessions, drop,
    // success.
    EXPECT_EQ(output, "正在断开数据库 '" + name + "' 的所有连接...\n已断开 1 个连接\n正在删除数据库 '" + name +
                          "'...\n✓ 数据库 '" + name + "' 删除成功\n");
    EXPECT_FALSE(database_exists(name));
    // The terminated session's next statement fails, which shows its backend was ended and not
    // just idle.
    PgResultPtr dead(PQexec(session.get(), "SELECT 1"));
    EXPECT_NE(PQresultStatus(dead.get()), PGRES_TUPLES_OK);
}

TEST_F(Administration, DropSucceedsWhileAClientKeepsReconnecting) {
    const std::string name = fresh_name("zelq_hl_drop_busy");
    DropAtEnd cleanup(name);
    printed_by([&] { admin_->create_database(name); });
    std::atomic<bool> stop{false};
    std::atomic<int> sessions{0};
    // A client that connects again as soon as its session is ended, until the database is gone.
    std::thread client([&] {
        const auto& server = zelq::testing::test_server();
        const std::string port = std::to_string(server.port);
        // Both arrays end in nullptr, as PQconnectdbParams requires. With expand_dbname 0 the
        // database name is taken literally.
        const char* keys[] = {"host", "port", "user", "password", "dbname", nullptr};
        const char* values[] = {server.host.c_str(),     port.c_str(), server.user.c_str(),
                                server.password.c_str(), name.c_str(), nullptr};
        // A failed connect is retried at once, so the client keeps trying to get back in for the
        // whole duration of the drop.
        while (!stop) {
            PgConnPtr conn(PQconnectdbParams(keys, values, 0));
            if (PQstatus(conn.get()) != CONNECTION_OK) {
                continue;
            }
            ++sessions;
            // Keeps the session busy until the server ends it, at which point PQstatus is no
            // longer CONNECTION_OK and the client reconnects.
            while (!stop && PQstatus(conn.get()) == CONNECTION_OK) {
                PgResultPtr ignored(PQexec(conn.get(), "SELECT pg_sleep(0.01)"));
            }
        }
    });
    // The drop must start only after the client holds a session.
    ASSERT_TRUE(eventually([&] { return sessions > 0; }));
    bool dropped = false;
    std::string message;
    // error_of yields an empty message when nothing is thrown, so the empty message checked below
    // means the drop went through despite the reconnects.
    printed_by([&] { message = error_of([&] { dropped = admin_->drop_database(name); }); });
    // The stop is set only after the drop, so the client competes with the drop for its whole
    // length.
    stop = true;
    client.join();
    EXPECT_EQ(message, "");
    EXPECT_TRUE(dropped);
    EXPECT_FALSE(database_exists(name));
}

TEST_F(Administration, HasDatabaseFindsTemplatesAndBindsTheName) {
    // Unlike get_database_list, has_database sees template databases.
    EXPECT_TRUE(admin_->has_database("zelq_template"));
    EXPECT_TRUE(admin_->has_database("postgres"));
    // The name is bound as a parameter, so this string matches nothing. The comparison is
    // case-sensitive, as the next line shows.
    EXPECT_FALSE(admin_->has_database("zelq_template' OR '1'='1"));
    EXPECT_FALSE(admin_->has_database("ZELQ_TEMPLATE"));
    auto idle = handle_on("postgres");
    // A handle that was never connected throws the not-connected message.
    EXPECT_EQ(error_of([&] { idle->has_database("postgres"); }), "数据库未连接");
}

TEST_F(Administration, DropWithoutOtherSessions) {
    const std::string name = fresh_name("zelq_hl_drop0");
    DropAtEnd cleanup(name);
    printed_by([&] { admin_->create_database(name); });
    // The session that ran install_policies() ends shortly after its client closed it.
    ASSERT_TRUE(eventually([&] { return admin_->get_database_connections(name).empty(); }));
    const std::string output = printed_by([&] { admin_->drop_database(name); });
    EXPECT_NE(output.find("已断开 0 个连接\n"), std::string::npos) << output;
    EXPECT_FALSE(database_exists(name));
}

TEST_F(Administration, DropOfAMissingNamePrintsNothing) {
    const std::string name = fresh_name("zelq_hl_missing");
    std::string message;
    // No progress lines are printed, which shows the existence check comes before any output.
    const std::string output = printed_by([&] { message = error_of([&] { admin_->drop_database(name); }); });
    EXPECT_EQ(message, "删除数据库失败: 数据库 '" + name + "' 不存在");
    EXPECT_EQ(output, "");
}

TEST_F(Administration, DropNeedsAHandleOnPostgres) {
    ScratchDatabase other;
    ScratchDatabase victim;
    auto handle = handle_on(other.name());
    connect_quietly(*handle);
    // The handle is on another database, so it is refused before anything is dropped.
    EXPECT_EQ(error_of([&] { handle->drop_database(victim.name()); }), "删除数据库操作必须在postgres数据库下执行");
    EXPECT_TRUE(database_exists(victim.name()));
}

TEST_F(Administration, ConnectionsOfADatabase) {
    ScratchDatabase database;
    PgConnPtr named = database.connect();
    exec(named.get(), "SET application_name = 'zelq_probe'");
    PgConnPtr unnamed = database.connect();
    // An empty application_name is reported as "N/A".
    exec(unnamed.get(), "SET application_name = ''");

    const std::vector<active_connection> connections = admin_->get_database_connections(database.name());
    ASSERT_EQ(connections.size(), 2u);
    // Entries come sorted by ascending pid.
    EXPECT_LT(connections[0].pid, connections[1].pid);
    const int named_pid = PQbackendPID(named.get());
    for (const active_connection& entry : connections) {
        EXPECT_EQ(entry.usename, zelq::testing::test_server().user);
        EXPECT_EQ(entry.application_name, entry.pid == named_pid ? "zelq_probe" : "N/A");
        EXPECT_EQ(entry.state, "idle");
        // This assumes the test server is reached over TCP on the IPv4 loopback address.
        EXPECT_EQ(entry.client_addr, "127.0.0.1");
    }
    // The handle's own connection is never listed.
    const std::string own_pid = admin_->execute_query("SELECT pg_backend_pid()").rows[0][0];
    for (const active_connection& entry : admin_->get_database_connections("postgres")) {
        EXPECT_NE(std::to_string(entry.pid), own_pid);
    }
    // A database that does not exist yields an empty list, not an error.
    EXPECT_TRUE(admin_->get_database_connections(fresh_name("zelq_hl_nobody")).empty());
}

TEST_F(Administration, TerminateCountsTheEndedSessions) {
    ScratchDatabase database;
    PgConnPtr first = database.connect();
    PgConnPtr second = database.connect();
    // The return value counts only the sessions that were ended, here the two opened above.
    EXPECT_EQ(admin_->terminate_database_connections(database.name()), 2);
    EXPECT_EQ(admin_->terminate_database_connections(fresh_name("zelq_hl_nobody")), 0);
    // Termination finishes asynchronously on the server, so the empty list is polled for.
    EXPECT_TRUE(eventually([&] { return admin_->get_database_connections(database.name()).empty(); }));
    // A second call finds nothing left to end.
    EXPECT_EQ(admin_->terminate_database_connections(database.name()), 0);
}

// Background workers attached to a database (here the workers of a parallel query; on a server
// with TimescaleDB also its job scheduler) are not sessions: not listed, not counted, not ended.
TEST_F(Administration, OnlyClientSessionsAreListedAndEnded) {
    ScratchDatabase database;
    PgConnPtr session = database.connect();
    // Zero parallel costs and a zero minimum scan size, together with a PARALLEL SAFE slow
    // function, make the planner start parallel workers for the query below.
    exec(session.get(),
         "CREATE TABLE parallel_probe AS SELECT g FROM generate_series(1, 20000) g;"
         "ANALYZE parallel_probe;"
         "CREATE FUNCTION slow_probe(integer) RETURNS integer LANGUAGE plpgsql PARALLEL SAFE"
         "  AS $$BEGIN PERFORM pg_sleep(0.001); RETURN $1; END$$;"
         "SET parallel_setup_cost = 0; SET parallel_tuple_cost = 0;"
         "SET min_parallel_table_scan_size = 0; SET max_parallel_workers_per_gather = 2");
    // PQsendQuery returns without waiting, so the query and its workers keep running while the
    // checks below execute.
    ASSERT_EQ(PQsendQuery(session.get(), "SELECT count(slow_probe(g)) FROM parallel_probe"), 1);
    PgConnPtr observer = connect_to("postgres");
    // Workers are counted through a separate observer connection, by backend_type.
    const auto workers = [&] {
        return std::stoi(query_value(observer.get(), "SELECT count(*) FROM pg_stat_activity WHERE datname = '" +
                                                         database.name() + "' AND backend_type = 'parallel worker'"));
    };
    ASSERT_TRUE(eventually([&] { return workers() > 0; })) << "no parallel worker started";

    const std::vector<active_connection> connections = admin_->get_database_connections(database.name());
    // Only the client session is listed, and terminate counts only that one session.
    ASSERT_EQ(connections.size(), 1u);
    EXPECT_EQ(connections[0].pid, PQbackendPID(session.get()));
    EXPECT_EQ(admin_->terminate_database_connections(database.name()), 1);
    EXPECT_TRUE(eventually([&] { return admin_->get_database_connections(database.name()).empty(); }));
}

}  // namespace
}  // namespace zelq::hostlink
