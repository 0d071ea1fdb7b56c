/*
 * Runs connection tests against the live test server: logins that open or are refused, parameters
 * read back from an open connection, and a CancelGroup that cancels or severs the connections
 * enrolled in it. run_async starts pg_sleep statements on other threads, and wait_for_sleepers
 * holds the test until the server shows them active. SilentListener acts as a server that accepts
 * but never answers, so a connect to it hangs until the group is severed. A death test checks that
 * a server notice written to a readerless standard error leaves the process running.
 */
#include "pq_connect.h"
#include "pq_statement.h"
#include "test_server.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <future>
#include <string>
#include <thread>

using zelq::CancelGroup;
using zelq::testing::login_for;

namespace {

// Runs `sql` on `conn` in another thread; the future holds the SQLSTATE of its failure
// ("" when it succeeded, "connection" when the connection broke without one).
std::future<std::string> run_async(PGconn* conn, const std::string& sql) {
    // std::launch::async forces a separate thread, so the statement blocks there while the test
    // thread cancels or severs it.
    return std::async(std::launch::async, [conn, sql] {
        try {
            zelq::run_statement(conn, sql);
            return std::string();
        } catch (const zelq::Error& failure) {
            return failure.sqlstate().empty() ? std::string("connection") : failure.sqlstate();
        }
    });
}

// Waits until the database shows `count` statements sleeping in pg_sleep.
void wait_for_sleepers(int count) {
    const zelq::PgConnPtr watcher = zelq::testing::connect_to("postgres");
    // Polls at most 500 times, 10 ms apart, which is about five seconds. The query counts matching
    // statements from every session, so the check only waits for at least `count` of them.
    for (int attempt = 0; attempt < 500; ++attempt) {
        const std::string sleeping = zelq::testing::query_value(
            watcher.get(),
            "SELECT count(*) FROM pg_stat_activity WHERE query LIKE 'SELECT pg_sleep(%' AND state = 'active'");
        if (std::stoi(sleeping) >= count)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    FAIL() << "the statements did not start";
}

// A TCP port that accepts connections and never says a word, like a server that stopped.
class SilentListener {
public:
    SilentListener() {
        // The zeroed address has port 0, so the kernel picks a free loopback port, which
        // getsockname then reads back into port_.
        socket_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(socket_, 8);
        socklen_t length = sizeof address;
        ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    ~SilentListener() { ::close(socket_); }
    int port() const { return port_; }

private:
    int socket_ = -1;
    int port_ = 0;
};

TEST(OpenConnection, OpensAndRefusesWithoutShowingThePassword) {
    const zelq::PgConnPtr conn = zelq::open_connection(login_for("postgres"));
    EXPECT_EQ(zelq::first_value(zelq::run_statement(conn.get(), "SELECT current_database()").get()), "postgres");

    zelq::connection_params wrong = login_for("postgres");
    wrong.password = "not-the-password-4711";
    try {
        zelq::open_connection(wrong);
        FAIL() << "connected with a wrong password";
    } catch (const zelq::ConnectError& failure) {
        EXPECT_NE(std::string(failure.what()).find("password authentication failed"), std::string::npos);
        EXPECT_EQ(std::string(failure.what()).find("4711"), std::string::npos);
    }
}

TEST(OpenConnection, ParamsOfReachTheSameServerAndDatabase) {
    const zelq::testing::ScratchDatabase database("template0", "zelq_params_of");
    const zelq::PgConnPtr conn = zelq::open_connection(login_for(database.name()));
    // params_of rebuilds the parameters from the live connection, and a second connection opened
    // with them must land in the same database.
    const zelq::connection_params again = zelq::params_of(conn.get());
    EXPECT_EQ(again.database, database.name());
    const zelq::PgConnPtr twin = zelq::open_connection(again);
    EXPECT_EQ(zelq::first_value(zelq::run_statement(twin.get(), "SELECT current_database()").get()), database.name());
}

TEST(CancelGroupTest, CancelStopsEveryEnrolledStatementAndLeavesTheConnectionsUsable) {
    CancelGroup group;
    zelq::GroupConnection first = zelq::open_connection(login_for("postgres"), group);
    zelq::GroupConnection second = zelq::open_connection(login_for("postgres"), group);
    auto first_run = run_async(first.get(), "SELECT pg_sleep(60)");
    auto second_run = run_async(second.get(), "SELECT pg_sleep(60)");
    // Cancelling only after both statements show as active keeps the cancel from arriving before
    // the server runs them.
    wait_for_sleepers(2);
    group.cancel();
    EXPECT_EQ(first_run.get(), "57014");
    EXPECT_EQ(second_run.get(), "57014");
    EXPECT_TRUE(group.cancelled());
    // After the cancel the connection still runs statements, but the group stays cancelled: it
    // throws CancelledError on demand and refuses new connections.
    EXPECT_EQ(zelq::first_value(zelq::run_statement(first.get(), "SELECT 1").get()), "1");
    EXPECT_THROW(group.throw_if_cancelled(), zelq::CancelledError);
    EXPECT_THROW(zelq::open_connection(login_for("postgres"), group), zelq::CancelledError);
}

TEST(CancelGroupTest, SeverEndsTheWaitsAndAConnectToASilentServer) {
    CancelGroup group;
    zelq::GroupConnection conn = zelq::open_connection(login_for("postgres"), group);
    auto sleeping = run_async(conn.get(), "SELECT pg_sleep(60)");

    SilentListener silent;
    zelq::connection_params unanswered = login_for("postgres");
    unanswered.host = "127.0.0.1";
    unanswered.port = silent.port();
    // A 60 s timeout against the silent port outlasts the test, so only sever can end this
    // connect.
    unanswered.connect_timeout_seconds = 60;
    auto connecting = std::async(std::launch::async, [&] {
        try {
            zelq::open_connection(unanswered, group);
            return std::string("connected");
        } catch (const zelq::CancelledError&) {
            return std::string("cancelled");
        } catch (const zelq::Error& failure) {
            return std::string(failure.what());
        }
    });
    wait_for_sleepers(1);
    // Unlike cancel, sever breaks the connections. The pending connect ends as CancelledError, the
    // sleeping statement fails with some error, and the status is no longer CONNECTION_OK.
    group.sever();
    EXPECT_EQ(connecting.get(), "cancelled");
    EXPECT_NE(sleeping.get(), "");
    EXPECT_NE(PQstatus(conn.get()), CONNECTION_OK);
    EXPECT_TRUE(group.severed());
}

TEST(CancelGroupTest, AConnectionThatLeftIsNotReached) {
    CancelGroup group;
    zelq::GroupConnection kept = zelq::open_connection(login_for("postgres"), group);
    const zelq::PgConnPtr outside = zelq::testing::connect_to("postgres");
    { zelq::GroupConnection gone = zelq::open_connection(login_for("postgres"), group); }
    auto outside_run = run_async(outside.get(), "SELECT pg_sleep(0.3)");
    group.sever();
    EXPECT_EQ(outside_run.get(), "");
    EXPECT_EQ(PQstatus(outside.get()), CONNECTION_OK);
}

}  // namespace

// A server notice while standard error is a pipe whose reader has gone (a logger that died):
// the statement and the process go on.
TEST(PqConnectDeathTest, ANoticeIntoAStandardErrorWithoutReaderDoesNotEndTheProcess) {
    // EXPECT_EXIT runs the block in a child process, so pointing stderr at a pipe with no reader
    // affects only the child. Exit code 3 marks a failed setup, and 0 means both statements ran.
    EXPECT_EXIT(
        {
            zelq::CancelGroup group;
            const zelq::GroupConnection conn = zelq::open_connection(login_for("postgres"), group);
            int ends[2];
            if (::pipe(ends) != 0 || ::close(ends[0]) != 0 || ::dup2(ends[1], STDERR_FILENO) < 0)
                std::_Exit(3);
            zelq::run_statement(conn.get(), "DO $$BEGIN RAISE NOTICE 'zelq notice'; END$$");
            zelq::run_statement(conn.get(), "SELECT 1");
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}
