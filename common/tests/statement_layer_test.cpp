/*
 * Exercises the statement layer: bound parameters, error details, transaction scopes and
 * savepoints, COPY in both directions, scripts that refuse COPY, and cancelling a running
 * statement from another thread. For each test the fixture copies template0 into a scratch
 * database, connects to it and creates an empty probe table with an integer primary key. count()
 * then reports how many rows each step left behind.
 */
#include "pq_copy.h"
#include "pq_statement.h"
#include "test_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

using zelq::PgConnPtr;
using zelq::ServerError;
using zelq::testing::ScratchDatabase;

namespace {

class StatementLayerTest : public ::testing::Test {
protected:
    void SetUp() override {
        conn_ = database_.connect();
        zelq::run_statement(conn_.get(), "CREATE TABLE probe (id integer PRIMARY KEY, note text)");
    }
    PGconn* conn() { return conn_.get(); }
    std::string count() { return zelq::first_value(zelq::run_statement(conn(), "SELECT count(*) FROM probe").get()); }

    // Members are built before SetUp runs, so the database exists when SetUp connects. Declared
    // before conn_, it is destroyed after the connection.
    ScratchDatabase database_{"template0", "zelq_stmt"};
    PgConnPtr conn_;
};

TEST_F(StatementLayerTest, BoundParametersAndRows) {
    zelq::run_statement(conn(), "INSERT INTO probe VALUES ($1, $2), ($3, $4)",
                        {"1", "it's \"quoted\"", "2", zelq::statement_parameter(std::nullopt, 0)});
    const zelq::PgResultPtr rows = zelq::run_statement(conn(), "SELECT note FROM probe WHERE id = $1", {"1"});
    EXPECT_EQ(zelq::first_value(rows.get()), "it's \"quoted\"");
    EXPECT_EQ(zelq::first_value(zelq::run_statement(conn(), "SELECT note IS NULL FROM probe WHERE id = 2").get()), "t");
}

TEST_F(StatementLayerTest, FailureCarriesSqlstateAndPrimaryMessage) {
    zelq::run_statement(conn(), "INSERT INTO probe VALUES (1, 'a')");
    try {
        zelq::run_statement(conn(), "INSERT INTO probe VALUES (1, 'b')");
        FAIL() << "no error";
    } catch (const zelq::Error& error) {
        // 23505 is PostgreSQL's unique-violation SQLSTATE. what() holds only the primary message,
        // while report() also carries the DETAIL line.
        EXPECT_EQ(error.sqlstate(), "23505");
        EXPECT_TRUE(error.from_server());
        EXPECT_EQ(std::string(error.what()), "duplicate key value violates unique constraint \"probe_pkey\"");
        const auto* server = dynamic_cast<const ServerError*>(&error);
        ASSERT_NE(server, nullptr);
        EXPECT_NE(server->report().find("DETAIL:"), std::string::npos) << server->report();
    }
    // Even a null connection is reported as a ServerError.
    EXPECT_THROW(zelq::run_statement(nullptr, "SELECT 1"), ServerError);
}

TEST_F(StatementLayerTest, TransactionScopeRollsBackAndUsesSavepointsInsideABlock) {
    {
        // A scope left without commit rolls back, and at top level it leaves no transaction open.
        zelq::TransactionScope scope(conn());
        zelq::run_statement(conn(), "INSERT INTO probe VALUES (1, 'kept only on commit')");
    }
    EXPECT_EQ(count(), "0");
    EXPECT_EQ(PQtransactionStatus(conn()), PQTRANS_IDLE);

    zelq::run_statement(conn(), "BEGIN");
    zelq::run_statement(conn(), "INSERT INTO probe VALUES (1, 'outer')");
    {
        // Inside an explicit BEGIN the scope uses a savepoint. Rolling back row 2 keeps the outer
        // transaction alive, and the committed row 3 stays, giving 1,3.
        zelq::TransactionScope inner(conn());
        zelq::run_statement(conn(), "INSERT INTO probe VALUES (2, 'inner')");
    }
    EXPECT_EQ(PQtransactionStatus(conn()), PQTRANS_INTRANS);
    {
        zelq::TransactionScope inner(conn());
        zelq::run_statement(conn(), "INSERT INTO probe VALUES (3, 'inner, committed')");
        inner.commit();
    }
    zelq::run_statement(conn(), "COMMIT");
    EXPECT_EQ(
        zelq::first_value(zelq::run_statement(conn(), "SELECT string_agg(id::text, ',' ORDER BY id) FROM probe").get()),
        "1,3");
}

TEST_F(StatementLayerTest, CopyInAndOutInBlocks) {
    // copy_from_stdin_sql builds the COPY FROM STDIN command from the table, columns and format.
    // The CSV quoting of "t,wo" must come back unchanged.
    zelq::copy_in(conn(), zelq::copy_from_stdin_sql("probe", {"id", "note"}, "CSV"), "1,one\n2,\"t,wo\"\n");
    std::string text;
    zelq::copy_out(conn(), "COPY (SELECT id, note FROM probe ORDER BY id) TO STDOUT WITH (FORMAT CSV)",
                   [&text](const char* data, std::size_t size) { text.append(data, size); });
    EXPECT_EQ(text, "1,one\n2,\"t,wo\"\n");

    // A refused COPY stores nothing and leaves the connection usable.
    EXPECT_THROW(
        zelq::copy_in(conn(), zelq::copy_from_stdin_sql("probe", {"id", "note"}, "CSV"), "3,x\nnot a number,y\n"),
        ServerError);
    // The bad second row fails the whole COPY, so row 3 is not stored either and the count stays
    // at 2.
    EXPECT_EQ(count(), "2");
    // A block handler that throws: the rest of the COPY is dropped.
    EXPECT_THROW(zelq::copy_out(conn(), "COPY probe TO STDOUT",
                                [](const char*, std::size_t) { throw std::runtime_error("stop"); }),
                 std::runtime_error);
    // This count can only run if the connection was left usable after the handler threw.
    EXPECT_EQ(count(), "2");
}

TEST_F(StatementLayerTest, ScriptRefusesCopyAndStaysUsable) {
    EXPECT_THROW(zelq::run_script(conn(), "COPY probe FROM STDIN"), zelq::CopyRefused);
    EXPECT_THROW(zelq::run_script(conn(), "COPY probe TO STDOUT"), zelq::CopyRefused);
    EXPECT_EQ(PQresultStatus(zelq::run_script(conn(), "").get()), PGRES_EMPTY_QUERY);
    EXPECT_EQ(count(), "0");
}

TEST_F(StatementLayerTest, CancelEndsARunningStatement) {
    // The canceller is built before the query is sent and is then used from another thread.
    const zelq::StatementCanceller canceller(conn());
    ASSERT_EQ(PQsendQuery(conn(), "SELECT pg_sleep(30)"), 1);
    // The request is sent once the statement runs (a cancel that arrives earlier is dropped).
    const PgConnPtr watcher = database_.connect();
    const std::string pid = std::to_string(PQbackendPID(conn()));
    // Polls until this backend's pid shows as active and waiting in PgSleep.
    while (zelq::first_value(zelq::run_statement(watcher.get(),
                                                 "SELECT count(*) FROM pg_stat_activity WHERE pid = $1 "
                                                 "AND state = 'active' AND wait_event = 'PgSleep'",
                                                 {pid})
                                 .get()) != "1") {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::string failure;
    std::thread other([&] { EXPECT_TRUE(canceller.cancel(&failure)) << failure; });
    other.join();
    // The first result carries the cancel SQLSTATE, and the loop reads the remaining results until
    // null so that count() can use the connection.
    zelq::PgResultPtr result(PQgetResult(conn()));
    EXPECT_EQ(zelq::sqlstate_of(result.get()), "57014");
    while (zelq::PgResultPtr rest{PQgetResult(conn())}) {
    }
    EXPECT_EQ(count(), "0");
    EXPECT_FALSE(zelq::cancel_running_statement(nullptr, &failure));
}

}  // namespace
