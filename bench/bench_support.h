/*
 * Shared helpers for the window benchmarks: reading numeric settings from the environment,
 * steady-clock timing, filling a scratch database with evenly spaced samples, and measuring how
 * late the GUI thread runs a timer. fill inserts the configuration rows before the samples so
 * every tag can refer to metric 1 and source 1, then vacuums. StallMeter must be built on the
 * thread that serves the Qt event loop, because its timer only fires there.
 */
#pragma once

#include "test_server.h"
#include "text_forms.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <libpq-fe.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>

// Pieces shared by the window benchmarks: the sample database and the GUI thread's stall meter.
namespace zelq::bench {

constexpr int kTags = 1000;
constexpr long long kStart = 1704067200;      // 2024-01-01 00:00 UTC
constexpr long kSpanSeconds = 24 * 4 * 3600;  // 24 four-hour chunks

inline long env_number(const char* name, long fallback) {
    const char* text = std::getenv(name);
    // An unset variable gives the fallback; text that std::stol cannot read as a number throws.
    return text != nullptr ? std::stol(text) : fallback;
}

inline double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// `samples` rows spread evenly over `span_seconds` from kStart (by default the 24 chunks), `tags`
// tags per instant, and the configuration rows the tags refer to.
inline void fill(PGconn* conn, long samples, int tags = kTags, long span_seconds = kSpanSeconds) {
    zelq::testing::exec(conn, "INSERT INTO units (unit_id, unit_name, unit_name_zh) VALUES (1, 'kPa', '千帕')");
    zelq::testing::exec(
        conn, "INSERT INTO metrics (metric_id, metric_name, metric_name_zh, unit_id) VALUES (1, 'p', '压力', 1)");
    zelq::testing::exec(conn, "INSERT INTO sources (source_id, source_name, source_type) VALUES (1, 'plc', 'opc')");
    zelq::testing::exec(conn,
                        "INSERT INTO tags (tag_id, tag_name, metric_id, source_id, is_deleted) "
                        "SELECT k, 'tag ' || k, 1, 1, false FROM generate_series(1, " +
                            std::to_string(tags) + ") AS k");
    // Integer division drops the remainder, so each instant holds every tag: 4,000,000 samples
    // over 1000 tags give 4,000 instants.
    const long instants = samples / tags;
    // Spacing between instants: 345,600 s over 4,000 instants is 86.4 s.
    const double step = static_cast<double>(span_seconds) / static_cast<double>(instants);
    const long per_statement = 1000;
    for (long from = 0; from < instants; from += per_statement) {
        // generate_series includes both ends, so `to` is inclusive: 4,000 instants run as 0–999
        // through 3000–3999.
        const long to = std::min(instants, from + per_statement) - 1;
        zelq::testing::exec(conn, "INSERT INTO tsdata (time_stamp, tag_id, value) SELECT to_timestamp(" +
                                      std::to_string(kStart) + " + i * " + zelq::floating_form(step) +
                                      "), t, (i % 977) * 0.25 + t FROM generate_series(" + std::to_string(from) + ", " +
                                      std::to_string(to) + ") AS i, generate_series(1, " + std::to_string(tags) +
                                      ") AS t");
    }
    // Refreshes the planner's statistics so later queries see the new row count.
    zelq::testing::exec(conn, "VACUUM (ANALYZE) tsdata");
}

// Measures the lateness of a 5 ms timer on the GUI thread while it lives.
class StallMeter {
public:
    StallMeter() {
        clock_.start();
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const qint64 now = clock_.nsecsElapsed();
            // Lateness is the gap since the previous tick minus 5 ms, so a 105 ms gap records 100
            // ms; early ticks go negative and are clamped in worst_seconds.
            worst_ = std::max(worst_, now - last_ - kIntervalNs);
            last_ = now;
        });
        // A precise timer keeps Qt's coarse-timer slack from counting as a stall.
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.start(kIntervalMs);
        // Set after start so the first tick is measured from when the timer began.
        last_ = clock_.nsecsElapsed();
    }
    double worst_seconds() const { return static_cast<double>(std::max<qint64>(worst_, 0)) / 1e9; }

private:
    static constexpr int kIntervalMs = 5;
    static constexpr qint64 kIntervalNs = kIntervalMs * 1000000LL;
    QElapsedTimer clock_;
    QTimer timer_;
    qint64 last_ = 0;
    qint64 worst_ = 0;
};

}  // namespace zelq::bench
