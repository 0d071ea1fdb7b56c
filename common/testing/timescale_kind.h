#pragma once

// Which TimescaleDB the test cluster carries: the real extension (scripts pick it up through
// PG_BINDIR) or the project's SQL stand-in of server/.
namespace zelq::testing {

// True when zelq_template has the real extension, as the stamp that scripts/devserver puts on the
// template says (read from "postgres"); asked once per process.
bool real_timescaledb();

}  // namespace zelq::testing

// Skips the current test on the real extension, for tests that read the stand-in's own
// internals or need what the real extension refuses.
#define ZELQ_SKIP_ON_REAL_TIMESCALEDB(reason)                  \
    if (::zelq::testing::real_timescaledb()) {                 \
        GTEST_SKIP() << "on the real TimescaleDB: " << reason; \
    }
