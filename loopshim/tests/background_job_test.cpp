/*
 * Tests BackgroundJob and JobSet with work that waits on futures and with statements run against a
 * live test server. Server sessions are tagged by application_name, so pg_stat_activity can show
 * whether a run's statement is executing and whether its connection has closed after cancel, sever
 * or destruction. QTRY_VERIFY_WITH_TIMEOUT spins the event loop until a condition holds, which
 * lets queued deliveries run; processEvents or sendPostedEvents then flushes anything still queued
 * before a test checks that a stale outcome never arrived.
 */
#include "background_job.h"

#include "pq_statement.h"
#include "test_server.h"

#include <QApplication>
#include <QCoreApplication>
#include <QObject>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using zelq::loopshim::BackgroundJob;
using zelq::loopshim::JobContext;
using zelq::loopshim::JobFailure;

// Ceiling in milliseconds (30 s) for every polled wait; a passing check returns as soon as its
// condition holds.
constexpr int kWaitMs = 30000;

// The tag lets the counting queries below see only this test's sessions.
zelq::connection_params tagged_login(const std::string& application_name) {
    zelq::connection_params params = zelq::testing::login_for("postgres");
    params.extra.emplace_back("application_name", application_name);
    return params;
}

// The number of sessions of `application_name` that run a statement now.
int active_sessions(const std::string& application_name) {
    // The admin connection carries no tag, so it never counts itself.
    zelq::PgConnPtr admin = zelq::testing::connect_to("postgres");
    // 1 means the run's pg_sleep is executing; tests wait for this before cancelling so the cancel
    // reaches a running statement rather than a connect still under way.
    return std::stoi(zelq::testing::query_value(
        admin.get(), "SELECT count(*) FROM pg_stat_activity WHERE state = 'active' AND application_name = '" +
                         application_name + "'"));
}

// Counts tagged sessions in any state; 0 means each of the run's connections has closed.
int sessions(const std::string& application_name) {
    zelq::PgConnPtr admin = zelq::testing::connect_to("postgres");
    return std::stoi(zelq::testing::query_value(
        admin.get(), "SELECT count(*) FROM pg_stat_activity WHERE application_name = '" + application_name + "'"));
}

// A work function that sleeps in the server until it is cancelled.
auto sleeping_statement(const std::string& application_name) {
    // context.connect enrols the connection in the run's cancel group, so cancel, sever or
    // destruction ends the 600 s sleep; the 1 is never delivered in these tests.
    return [params = tagged_login(application_name)](JobContext& context) {
        PGconn* conn = context.connect(params);
        zelq::run_statement(conn, "SELECT pg_sleep(600)");
        return 1;
    };
}

// count() totals both kinds so a test can wait for exactly one outcome of either kind.
struct Outcomes {
    std::vector<int> values;
    std::vector<JobFailure> failures;
    auto on_value() {
        return [this](int value) { values.push_back(value); };
    }
    auto on_failure() {
        return [this](const JobFailure& failure) { failures.push_back(failure); };
    }
    std::size_t count() const { return values.size() + failures.size(); }
};

TEST(BackgroundJob, AResultOfAnOlderRequestIsDroppedAndTheNewestWins) {
    QObject receiver;
    BackgroundJob job(&receiver);
    Outcomes outcomes;
    // Holds the first run inside its work until the second has delivered, so an undropped older
    // result would arrive last.
    std::promise<void> release_first;
    std::shared_future<void> first_released = release_first.get_future().share();
    // The first run touches no connection, so the sever done by the next start cannot end it; it
    // stays alive until released.
    const auto first = job.start(
        [first_released](JobContext&) {
            first_released.wait();
            return 1;
        },
        outcomes.on_value(), outcomes.on_failure());
    const auto second = job.start([](JobContext&) { return 2; }, outcomes.on_value(), outcomes.on_failure());
    // Each start takes the next generation.
    EXPECT_LT(first, second);
    // Only the second run can deliver here; running() is false because that delivery cleared the
    // pending generation.
    QTRY_VERIFY_WITH_TIMEOUT(outcomes.count() == 1, kWaitMs);
    EXPECT_FALSE(job.running());
    release_first.set_value();
    // The released first run ends and is joined; processEvents flushes its queued result, which is
    // rejected as no longer current.
    QTRY_VERIFY_WITH_TIMEOUT(job.threads() == 0, kWaitMs);
    QCoreApplication::processEvents();
    EXPECT_EQ(outcomes.values, std::vector<int>{2});
    EXPECT_TRUE(outcomes.failures.empty());
}

TEST(BackgroundJob, ProgressPostedByARunArrivesInOrderBeforeItsValue) {
    QObject receiver;
    BackgroundJob job(&receiver);
    std::vector<std::string> seen;
    // This run's posts do nothing and are dropped anyway, because the next start makes the run
    // stale.
    job.start(
        [](JobContext& context) {
            for (const char* step : {"a", "b", "c"}) {
                context.post([step] { (void)step; });
            }
            return std::string("done");
        },
        [&seen](const std::string& value) { seen.push_back(value); }, [](const JobFailure&) {});
    // Progress posted from the worker is queued to the same GUI-thread target as the final value,
    // so it arrives in posting order and before "end".
    job.start(
        [&seen](JobContext& context) {
            for (const char* step : {"x", "y"}) {
                context.post([&seen, step] { seen.emplace_back(step); });
            }
            return std::string("end");
        },
        [&seen](const std::string& value) { seen.push_back(value); }, [](const JobFailure&) {});
    QTRY_VERIFY_WITH_TIMEOUT(!job.running(), kWaitMs);
    // Neither "done" nor any progress of the first run appears.
    EXPECT_EQ(seen, (std::vector<std::string>{"x", "y", "end"}));
}

TEST(BackgroundJob, FailuresAreDeliveredWithTheirMessageAndKind) {
    struct Case {
        const char* name;
        std::function<int(JobContext&)> work;
        std::string message_part;
        bool connection_lost;
    };
    zelq::connection_params nowhere = zelq::testing::login_for("postgres");
    nowhere.host = "127.0.0.1";
    nowhere.port = 1;
    // Only the unreachable server sets connection_lost; the refused statement shows that a
    // server-side error is not counted as a lost connection.
    const std::vector<Case> cases = {
        {"thrown", [](JobContext&) -> int { throw std::runtime_error("坏了"); }, "坏了", false},
        {"refused statement",
         [](JobContext& context) {
             zelq::run_statement(context.connect(zelq::testing::login_for("postgres")), "SELECT 1/0");
             return 0;
         },
         "division by zero", false},
        {"no server",
         [nowhere](JobContext& context) {
             // connect throws, as no server is expected at this address; the failure must carry
             // connection_lost.
             context.connect(nowhere);
             return 0;
         },
         "", true},
    };
    // A fresh receiver and job per case keep one case's delivery from reaching the next.
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        QObject receiver;
        BackgroundJob job(&receiver);
        Outcomes outcomes;
        job.start(each.work, outcomes.on_value(), outcomes.on_failure());
        QTRY_VERIFY_WITH_TIMEOUT(outcomes.count() == 1, kWaitMs);
        ASSERT_EQ(outcomes.failures.size(), 1u);
        const JobFailure& failure = outcomes.failures.front();
        // A substring match, since the delivered message may add text around the expected part.
        EXPECT_NE(failure.message.toStdString().find(each.message_part), std::string::npos)
            << failure.message.toStdString();
        EXPECT_FALSE(failure.message.isEmpty());
        // None of these runs was cancelled, so the flag must stay false.
        EXPECT_FALSE(failure.cancelled);
        EXPECT_EQ(failure.connection_lost, each.connection_lost);
    }
}

TEST(BackgroundJob, CancelEndsTheRunningStatementAndReportsACancelledFailure) {
    const std::string name = "bgjob_cancel";
    QObject receiver;
    BackgroundJob job(&receiver);
    Outcomes outcomes;
    job.start(sleeping_statement(name), outcomes.on_value(), outcomes.on_failure());
    QTRY_VERIFY_WITH_TIMEOUT(active_sessions(name) == 1, kWaitMs);
    // The newest run is still current, so its cancelled failure is delivered rather than dropped.
    job.cancel();
    QTRY_VERIFY_WITH_TIMEOUT(outcomes.count() == 1, kWaitMs);
    ASSERT_EQ(outcomes.failures.size(), 1u);
    EXPECT_TRUE(outcomes.failures.front().cancelled);
    // The connection belongs to the run and closes once its work ends.
    QTRY_VERIFY_WITH_TIMEOUT(sessions(name) == 0, kWaitMs);  // the job closed its connection
}

TEST(BackgroundJob, ANewerRequestSeversTheOlderRunningStatement) {
    const std::string name = "bgjob_newer";
    QObject receiver;
    BackgroundJob job(&receiver);
    Outcomes outcomes;
    job.start(sleeping_statement(name), outcomes.on_value(), outcomes.on_failure());
    QTRY_VERIFY_WITH_TIMEOUT(active_sessions(name) == 1, kWaitMs);
    // The default sever_previous shuts the sleeping run's connection, so its thread ends at once
    // instead of after 600 s.
    job.start([](JobContext&) { return 7; }, outcomes.on_value(), outcomes.on_failure());
    QTRY_VERIFY_WITH_TIMEOUT(job.threads() == 0, kWaitMs);
    QCoreApplication::processEvents();
    // The severed run's failure is stale, so only the newer value arrives.
    EXPECT_EQ(outcomes.values, std::vector<int>{7});
    EXPECT_TRUE(outcomes.failures.empty());
    QTRY_VERIFY_WITH_TIMEOUT(sessions(name) == 0, kWaitMs);
}

TEST(BackgroundJob, AReceiverDestroyedMidJobIsNeverReached) {
    const std::string name = "bgjob_receiver";
    auto receiver = std::make_unique<QObject>();
    BackgroundJob job(receiver.get());
    Outcomes outcomes;
    job.start(sleeping_statement(name), outcomes.on_value(), outcomes.on_failure());
    QTRY_VERIFY_WITH_TIMEOUT(active_sessions(name) == 1, kWaitMs);
    // Once the receiver is gone, the cancelled failure is discarded even though this run is still
    // the newest.
    receiver.reset();
    job.cancel();
    QTRY_VERIFY_WITH_TIMEOUT(job.threads() == 0, kWaitMs);
    QCoreApplication::processEvents();
    EXPECT_EQ(outcomes.count(), 0u);
}

TEST(BackgroundJob, DestroyingTheOwnerMidStatementSeversJoinsAndDeliversNothing) {
    const std::string name = "bgjob_owner";
    QObject receiver;
    Outcomes outcomes;
    auto job = std::make_unique<BackgroundJob>(&receiver);
    job->start(sleeping_statement(name), outcomes.on_value(), outcomes.on_failure());
    QTRY_VERIFY_WITH_TIMEOUT(active_sessions(name) == 1, kWaitMs);
    job.reset();  // severs and joins: returns although the statement would sleep 600 s
    // Flushes any queued delivery so the count below covers it.
    QCoreApplication::processEvents();
    EXPECT_EQ(outcomes.count(), 0u);
    QTRY_VERIFY_WITH_TIMEOUT(sessions(name) == 0, kWaitMs);
}

TEST(BackgroundJob, ARunStartedAfterStopDeliversAgain) {
    QObject receiver;
    BackgroundJob job(&receiver);
    Outcomes outcomes;
    // stop() marks the job stopped; start() clears that mark, so the new run is current and
    // delivers.
    job.stop();
    job.start([](JobContext&) { return 3; }, outcomes.on_value(), outcomes.on_failure());
    QTRY_VERIFY_WITH_TIMEOUT(outcomes.count() == 1, kWaitMs);
    EXPECT_EQ(outcomes.values, std::vector<int>{3});
}

TEST(JobSet, OverlappingJobsEachDeliverAndDroppedOnesDeliverNothing) {
    QObject receiver;
    zelq::loopshim::JobSet jobs(&receiver);
    std::vector<int> values;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    jobs.start([](JobContext&) { return 1; }, [&values](int value) { values.push_back(value); },
               [](const JobFailure&) {});
    jobs.start([](JobContext&) { return 2; }, [&values](int value) { values.push_back(value); },
               [](const JobFailure&) {});
    QTRY_VERIFY_WITH_TIMEOUT(jobs.running() == 0, kWaitMs);
    std::sort(values.begin(), values.end());
    EXPECT_EQ(values, (std::vector<int>{1, 2}));

    // The third job blocks on released until the test lets it go.
    jobs.start(
        [released](JobContext&) {
            released.wait();
            return 3;
        },
        [&values](int value) { values.push_back(value); }, [](const JobFailure&) {});
    EXPECT_EQ(jobs.running(), 1);
    // Dropping forgets the job at once, so running() reads 0 although its thread is still alive.
    jobs.drop_results();
    EXPECT_EQ(jobs.running(), 0);
    // Released before stop() because this work waits on a future, which a sever cannot end;
    // otherwise the join would block.
    release.set_value();
    jobs.stop();  // joins the dropped job
    QCoreApplication::processEvents();
    EXPECT_EQ(values, (std::vector<int>{1, 2}));
}

TEST(JobSet, StopSeversEveryRunningJob) {
    QObject receiver;
    Outcomes outcomes;
    {
        zelq::loopshim::JobSet jobs(&receiver);
        // JobSet jobs never supersede one another, so both sleeps run at the same time.
        jobs.start(sleeping_statement("jobset_a"), outcomes.on_value(), outcomes.on_failure());
        jobs.start(sleeping_statement("jobset_b"), outcomes.on_value(), outcomes.on_failure());
        QTRY_VERIFY_WITH_TIMEOUT(active_sessions("jobset_a") == 1 && active_sessions("jobset_b") == 1, kWaitMs);
    }  // severs and joins both: returns although each statement would sleep 600 s
    QCoreApplication::processEvents();
    EXPECT_EQ(outcomes.count(), 0u);
    QTRY_VERIFY_WITH_TIMEOUT(sessions("jobset_a") + sessions("jobset_b") == 0, kWaitMs);
}

}  // namespace

namespace {

// A run that goes on after its sever (work outside its group) and only ends once released.
struct UnseverableWork {
    // The work waits on this future rather than a connection, so only release() can end the run.
    std::promise<void> promise;
    std::shared_future<void> released = promise.get_future().share();
    std::atomic<bool> given{false};
    std::atomic<bool> finished{false};
    // Lets the run end; true for the first caller only.
    bool release() {
        // exchange lets both the GUI timer and the watchdog call release(); a second set_value on
        // the promise would throw std::future_error.
        if (given.exchange(true)) {
            return false;
        }
        promise.set_value();
        return true;
    }
    auto work() {
        return [this](JobContext&) {
            released.wait();
            // Recorded so the test can confirm the run really finished before the loop ended.
            finished = true;
            return 5;
        };
    }
};

}  // namespace

// Closing a window whose run still works: wind_down() returns at once (the GUI thread goes on
// serving its timers, one of which lets the run finish), nothing is delivered, and the
// application quits only after the run has ended.
TEST(BackgroundJob, WindDownLetsTheRunEndOffTheGuiThreadAndHoldsTheApplicationUntilThen) {
    // A QWidget receiver, so closing this last window would normally make QApplication quit.
    QWidget window;
    BackgroundJob job(&window);
    UnseverableWork run;
    Outcomes outcomes;
    job.start(run.work(), outcomes.on_value(), outcomes.on_failure());
    window.show();
    bool released_by_gui = false;
    // A zero timer runs once exec() has started, so wind_down happens inside the event loop, as it
    // would for a closing window.
    QTimer::singleShot(0, &window, [&] {
        job.wind_down();
        window.close();  // the last window: the application would quit now but for the run
        // True only if the GUI thread reached this timer itself, which it cannot do if wind_down
        // blocked on the run.
        QTimer::singleShot(200, [&] { released_by_gui = run.release(); });
    });
    // Ends the loop when the sequence above never completes (wind_down waited for the run).
    std::atomic<bool> loop_ended{false};
    // Polls every 50 ms up to kWaitMs; on timeout it frees the run and exits the loop with code 2,
    // so a hang becomes a failure.
    std::thread watchdog([&] {
        for (int waited = 0; waited < kWaitMs && !loop_ended; waited += 50) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (!loop_ended) {
            run.release();
            QMetaObject::invokeMethod(qApp, [] { QCoreApplication::exit(2); }, Qt::QueuedConnection);
        }
    });
    // Returns 0 only after the last window closed and the run's thread ended, releasing the hold
    // on the application.
    const int code = QApplication::exec();
    loop_ended = true;
    watchdog.join();
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(released_by_gui);
    EXPECT_TRUE(run.finished);
    // The run's thread has been joined.
    EXPECT_EQ(job.threads(), 0);
    // Flushes any queued delivery; wind_down dropped the result, so nothing arrives.
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(outcomes.count(), 0u);
}
