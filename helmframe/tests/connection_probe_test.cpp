// The monitor's probe runs off the GUI thread and reports dead connections.
#include "background_job.h"
#include "connection_probe.h"
#include "helmframe_test_support.h"
#include "tcp_relay.h"

#include <QEventLoop>
#include <QSignalSpy>
#include <QTimer>

#include <gtest/gtest.h>

#include <condition_variable>
#include <iostream>
#include <sstream>

namespace zelq::helmframe {
namespace {

using zelq::testing::ScratchDatabase;

// Opens a handle on `database` with the test login; a non-zero `port` replaces the login's port,
// which the relay tests use to route the handle through the relay. The handle's connect output is
// written into `quiet` and discarded.
std::shared_ptr<hostlink::PostgreSQLConnection> connected_handle(const std::string& database, int port = 0) {
    zelq::connection_params params = tests::test_login();
    params.database = database;
    if (port != 0) {
        params.port = port;
    }
    auto handle = std::make_shared<hostlink::PostgreSQLConnection>(params);
    std::ostringstream quiet;
    // std::cout is redirected for the connect only. The catch puts the old buffer back before
    // rethrowing: `quiet` dies with this frame, and std::cout must not be left pointing at it.
    std::streambuf* previous = std::cout.rdbuf(quiet.rdbuf());
    try {
        handle->connect();
    } catch (...) {
        std::cout.rdbuf(previous);
        throw;
    }
    std::cout.rdbuf(previous);
    return handle;
}

// Runs the event loop for `ms` milliseconds and returns how many timer ticks it served.
int ticks_served(int ms) {
    QEventLoop loop;
    QTimer ticker;
    int ticks = 0;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    // A 10 ms ticker: a result above zero shows the loop kept serving timers while the test
    // waited. For example, 200 ms allows about 20 ticks, and any blocking of the GUI thread for
    // the whole span gives 0.
    ticker.start(10);
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
    return ticks;
}

// The monitor's probe as the window runs it: a background job; the outcome in `outcomes`.
struct ProbeRunner {
    // Declared before `job`, so it is constructed first and destroyed after it.
    QObject receiver;
    loopshim::BackgroundJob job{&receiver};
    std::vector<QString> outcomes;
    void start(std::shared_ptr<hostlink::PostgreSQLConnection> handle) {
        // `handle` is captured by value, so the work keeps the connection alive. The job's cancel
        // group is passed to the probe so that stopping the job can sever it. Both callbacks push
        // onto `outcomes`: an empty text means healthy, otherwise it is the failure text.
        // `outcomes.size()` therefore counts every finished probe across all starts.
        job.start([handle](loopshim::JobContext& context) { return probe_connection(*handle, &context.group()); },
                  [this](const QString& failure) { outcomes.push_back(failure); },
                  [this](const loopshim::JobFailure& failure) { outcomes.push_back(failure.message); });
    }
    // Serves the event loop, checking every 10 ms, until `count` outcomes have arrived or 30 s
    // have passed. It returns at once when enough are already there.
    bool wait_for(std::size_t count) {
        QEventLoop loop;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (outcomes.size() >= count) {
                loop.quit();
            }
        });
        poll.start(10);
        QTimer::singleShot(30000, &loop, &QEventLoop::quit);
        if (outcomes.size() < count) {
            loop.exec();
        }
        return outcomes.size() >= count;
    }
};

TEST(ConnectionProbe, HealthyAndDisconnectedHandles) {
    ScratchDatabase database;
    auto handle = connected_handle(database.name());
    ProbeRunner probe;
    probe.start(handle);
    ASSERT_TRUE(probe.wait_for(1));
    // An empty outcome is the probe's report of a live connection.
    EXPECT_EQ(probe.outcomes[0], QString());

    handle->disconnect();
    // The same runner is reused, so this probe's result is the second outcome.
    probe.start(handle);
    ASSERT_TRUE(probe.wait_for(2));
    EXPECT_EQ(probe.outcomes[1], QStringLiteral("数据库未连接"));
}

TEST(ConnectionProbe, ASessionEndedByTheServerFails) {
    ScratchDatabase database;
    auto handle = connected_handle(database.name());
    // The server process serving this handle. Terminating it from a separate admin session ends
    // the session under the handle; the probe runs directly on this thread here.
    const int pid = PQbackendPID(handle->connection());
    PgConnPtr admin = zelq::testing::connect_to("postgres");
    zelq::testing::exec_params(admin.get(), "SELECT pg_terminate_backend($1::int)", {std::to_string(pid)});
    EXPECT_FALSE(probe_connection(*handle).isEmpty());
}

// libpq's text of a session the server ended while it was idle ("server closed the connection
// unexpectedly" with tab-indented continuation lines) is one readable line of the window's log.
TEST(ConnectionProbe, ASessionEndedByTheServerIsReportedInOneReadableLine) {
    ScratchDatabase database;
    auto handle = connected_handle(database.name());
    const int pid = PQbackendPID(handle->connection());
    PgConnPtr admin = zelq::testing::connect_to("postgres");
    // The second argument makes pg_terminate_backend wait up to 10000 ms for the backend to end.
    // The probe then meets a session that is already closed.
    zelq::testing::exec_params(admin.get(), "SELECT pg_terminate_backend($1::int, 10000)", {std::to_string(pid)});
    const QString failure = probe_connection(*handle);
    EXPECT_TRUE(
        failure.contains(QStringLiteral("server closed the connection unexpectedly This probably means the "
                                        "server terminated abnormally before or while processing the "
                                        "request.")))
        << failure.toStdString();
    // Neither raw newlines or tabs nor their escaped forms may remain: the multi-line libpq text
    // has to be joined into plain spaces.
    EXPECT_FALSE(failure.contains('\n') || failure.contains('\t') || failure.contains(QStringLiteral("\\t")) ||
                 failure.contains(QStringLiteral("\\n")))
        << failure.toStdString();
}

TEST(ConnectionProbe, WaitsForTheStatementInProgressWithoutHoldingUpTheEventLoop) {
    ScratchDatabase database;
    auto handle = connected_handle(database.name());
    std::mutex gate_lock;
    std::condition_variable gate;
    bool holding = false;
    bool release = false;
    // A loader's statement: holds the handle's lock until told to let go.
    std::thread loader([&] {
        // The recursive lock is held for the whole life of this thread, until `release` is set.
        // The gate handshake tells the main thread when the lock is taken.
        std::lock_guard<std::recursive_mutex> statement(handle->connection_lock);
        std::unique_lock<std::mutex> lock(gate_lock);
        holding = true;
        gate.notify_all();
        gate.wait(lock, [&] { return release; });
    });
    {
        std::unique_lock<std::mutex> lock(gate_lock);
        // The probe must start only once the loader holds the lock, or it could finish before
        // being blocked.
        gate.wait(lock, [&] { return holding; });
    }
    ProbeRunner probe;
    probe.start(handle);
    // For 200 ms the loop still serves ticks, no outcome arrives and the job is still running. The
    // probe is waiting for the lock off the GUI thread.
    EXPECT_GT(ticks_served(200), 0);
    EXPECT_TRUE(probe.outcomes.empty());
    EXPECT_TRUE(probe.job.running());
    {
        std::lock_guard<std::mutex> lock(gate_lock);
        // `release` is set under the gate's mutex so that the loader's wait predicate sees it. The
        // join frees the lock before the probe is awaited.
        release = true;
    }
    gate.notify_all();
    loader.join();
    ASSERT_TRUE(probe.wait_for(1));
    EXPECT_EQ(probe.outcomes[0], QString());
}

TEST(ConnectionProbe, ASilentNetworkDoesNotHoldUpTheEventLoopAndAStoppedServerFails) {
    ScratchDatabase database;
    const auto& server = zelq::testing::test_server();
    tests::TcpRelay relay(server.host, server.port);
    auto handle = connected_handle(database.name(), relay.port());
    ASSERT_TRUE(probe_connection(*handle).isEmpty());

    // The relay stops forwarding: the probe's request gets no answer. Meanwhile the loop keeps
    // serving ticks and no outcome arrives.
    relay.hang();
    ProbeRunner probe;
    probe.start(handle);
    EXPECT_GT(ticks_served(300), 0);
    EXPECT_TRUE(probe.outcomes.empty());

    // Once the relay is stopped, the waiting probe ends with a non-empty failure within wait_for's
    // 30 s.
    relay.stop();
    ASSERT_TRUE(probe.wait_for(1));
    EXPECT_FALSE(probe.outcomes[0].isEmpty());

    // A fresh handle through the restarted relay probes healthy again.
    relay.start();
    auto again = connected_handle(database.name(), relay.port());
    EXPECT_TRUE(probe_connection(*again).isEmpty());
}

}  // namespace
}  // namespace zelq::helmframe

namespace zelq::helmframe {
namespace {

TEST(ConnectionProbe, SeveringTheProbeOnASilentNetworkEndsItAtOnce) {
    ScratchDatabase database;
    const auto& server = zelq::testing::test_server();
    tests::TcpRelay relay(server.host, server.port);
    auto handle = connected_handle(database.name(), relay.port());
    relay.hang();
    {
        // The runner lives only in this block, so it is destroyed before the relay resumes.
        ProbeRunner probe;
        probe.start(handle);
        EXPECT_GT(ticks_served(100), 0);
        EXPECT_TRUE(probe.job.running());
        probe.job.stop();  // severs: returns although the server never answers
        // Once stop returns, no job thread remains and the severed probe has delivered no outcome.
        EXPECT_EQ(probe.job.threads(), 0);
        EXPECT_TRUE(probe.outcomes.empty());
    }
    relay.resume();
}

}  // namespace
}  // namespace zelq::helmframe
