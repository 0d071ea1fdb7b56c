// The monitor's probe runs off the GUI thread and reports dead connections.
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

std::shared_ptr<hostlink::PostgreSQLConnection> connected_handle(const std::string& database, int port = 0) {
    zelq::connection_params params = tests::test_login();
    params.database = database;
    if (port != 0) {
        params.port = port;
    }
    auto handle = std::make_shared<hostlink::PostgreSQLConnection>(params);
    std::ostringstream quiet;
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
    ticker.start(10);
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
    return ticks;
}

TEST(ConnectionProbe, HealthyAndDisconnectedHandles) {
    ScratchDatabase database;
    auto handle = connected_handle(database.name());
    ConnectionProbe probe;
    QSignalSpy finished(&probe, &ConnectionProbe::finished);
    ASSERT_TRUE(probe.start(handle, 7));
    ASSERT_TRUE(finished.wait(30000));
    EXPECT_EQ(finished[0][0].value<quint64>(), 7u);
    EXPECT_TRUE(finished[0][1].toBool());
    EXPECT_EQ(finished[0][2].toString(), QString());

    handle->disconnect();
    ASSERT_TRUE(probe.start(handle, 8));
    ASSERT_TRUE(finished.wait(30000));
    EXPECT_EQ(finished[1][0].value<quint64>(), 8u);
    EXPECT_FALSE(finished[1][1].toBool());
    EXPECT_EQ(finished[1][2].toString(), QStringLiteral("数据库未连接"));
}

TEST(ConnectionProbe, ASessionEndedByTheServerFails) {
    ScratchDatabase database;
    auto handle = connected_handle(database.name());
    const int pid = PQbackendPID(handle->connection());
    PgConnPtr admin = zelq::testing::connect_to("postgres");
    zelq::testing::exec_params(admin.get(), "SELECT pg_terminate_backend($1::int)", {std::to_string(pid)});
    EXPECT_FALSE(probe_connection(*handle).isEmpty());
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
        std::lock_guard<std::recursive_mutex> statement(handle->connection_lock);
        std::unique_lock<std::mutex> lock(gate_lock);
        holding = true;
        gate.notify_all();
        gate.wait(lock, [&] { return release; });
    });
    {
        std::unique_lock<std::mutex> lock(gate_lock);
        gate.wait(lock, [&] { return holding; });
    }
    ConnectionProbe probe;
    QSignalSpy finished(&probe, &ConnectionProbe::finished);
    ASSERT_TRUE(probe.start(handle, 1));
    EXPECT_GT(ticks_served(200), 0);
    EXPECT_EQ(finished.count(), 0);
    EXPECT_TRUE(probe.running());
    EXPECT_FALSE(probe.start(handle, 2));
    {
        std::lock_guard<std::mutex> lock(gate_lock);
        release = true;
    }
    gate.notify_all();
    loader.join();
    ASSERT_TRUE(finished.wait(30000));
    EXPECT_TRUE(finished[0][1].toBool());
    EXPECT_EQ(finished[0][0].value<quint64>(), 1u);
}

TEST(ConnectionProbe, ASilentNetworkDoesNotHoldUpTheEventLoopAndAStoppedServerFails) {
    ScratchDatabase database;
    const auto& server = zelq::testing::test_server();
    tests::TcpRelay relay(server.host, server.port);
    auto handle = connected_handle(database.name(), relay.port());
    ASSERT_TRUE(probe_connection(*handle).isEmpty());

    relay.hang();
    ConnectionProbe probe;
    QSignalSpy finished(&probe, &ConnectionProbe::finished);
    ASSERT_TRUE(probe.start(handle, 3));
    EXPECT_GT(ticks_served(300), 0);
    EXPECT_EQ(finished.count(), 0);

    relay.stop();
    ASSERT_TRUE(finished.wait(30000));
    EXPECT_FALSE(finished[0][1].toBool());
    EXPECT_FALSE(finished[0][2].toString().isEmpty());

    relay.start();
    auto again = connected_handle(database.name(), relay.port());
    EXPECT_TRUE(probe_connection(*again).isEmpty());
}

}  // namespace
}  // namespace zelq::helmframe
