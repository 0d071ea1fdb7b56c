// The test cluster's helpers keep the databases that tests copy free of sessions: PostgreSQL
// refuses CREATE DATABASE … TEMPLATE while any session is on the source, and a session that opens
// during a copy waits for the copy while the copy waits for it (5 s, then the copy fails).
#include "test_server.h"
#include "timescale_kind.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

using zelq::testing::connect_to;
using zelq::testing::query_value;
using zelq::testing::ScratchDatabase;

namespace {

TEST(TestCluster, TheTemplatesThatTestsCopyTakeNoSession) {
    for (const char* name : {"zelq_template", "template0"}) {
        SCOPED_TRACE(name);
        try {
            connect_to(name);
            ADD_FAILURE() << "a session opened on " << name;
        } catch (const std::runtime_error& failure) {
            EXPECT_NE(std::string(failure.what()).find("is not currently accepting connections"), std::string::npos)
                << failure.what();
        }
        const ScratchDatabase copy(name);
        EXPECT_EQ(query_value(copy.connect().get(), "SELECT current_database()"), copy.name());
    }
}

TEST(TestCluster, ScratchDatabasesAreNotCopiedFromDatabasesThatTakeSessions) {
    EXPECT_THROW(ScratchDatabase("template1"), std::logic_error);
    EXPECT_THROW(ScratchDatabase("postgres"), std::logic_error);
    const ScratchDatabase source;
    EXPECT_THROW(ScratchDatabase(source.name()), std::logic_error);
}

// On the real extension the source has a job scheduler, which the extension restarts at every copy
// of a source that takes connections: each copy here would race it.
TEST(TestCluster, AScratchDatabaseClosedForCopyingIsCopiedEveryTime) {
    const ScratchDatabase source;
    zelq::testing::exec(source.connect().get(), "INSERT INTO units (unit_name) VALUES ('copied')");
    source.close_for_copying();
    EXPECT_THROW(source.connect(), std::runtime_error);
    for (int copy_number = 0; copy_number < 3; ++copy_number) {
        const ScratchDatabase copy(source.name());
        EXPECT_EQ(query_value(copy.connect().get(), "SELECT count(*) FROM units WHERE unit_name = 'copied'"), "1");
    }
}

TEST(TestCluster, TheKindOfTimescaleDbIsWhatACopyOfTheTemplateCarries) {
    const ScratchDatabase copy;
    const std::string real = query_value(copy.connect().get(),
                                         "SELECT to_regnamespace('_timescaledb_standin') IS NULL"
                                         " AND EXISTS (SELECT 1 FROM pg_extension WHERE extname = 'timescaledb')");
    EXPECT_EQ(zelq::testing::real_timescaledb(), real == "t");
}

}  // namespace
