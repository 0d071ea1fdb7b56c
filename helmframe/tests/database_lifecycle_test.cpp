// Delete and reset on the server: the template check comes before any drop.
#include "database_lifecycle.h"
#include "helmframe_test_support.h"

#include <gtest/gtest.h>

#include <iostream>
#include <sstream>

namespace zelq::helmframe {
namespace {

using zelq::testing::connect_to;
using zelq::testing::exec;
using zelq::testing::query_value;
using zelq::testing::ScratchDatabase;

// Each test gets its own admin connection with the test login. std::cout is redirected into
// `output_` from SetUp to TearDown, so the lines printed by the lifecycle functions can be
// checked.
class Lifecycle : public ::testing::Test {
protected:
    void SetUp() override {
        admin_ = std::make_unique<hostlink::PostgreSQLConnection>(tests::test_login());
        admin_->connect();
        previous_ = std::cout.rdbuf(output_.rdbuf());
    }
    void TearDown() override { std::cout.rdbuf(previous_); }

    // Runs `action`. It returns the DatabaseError's text, or an empty string when the action
    // returns normally; any other exception propagates into the test.
    template <class Action>
    static std::string failure_of(Action&& action) {
        try {
            action();
        } catch (const hostlink::DatabaseError& error) {
            return error.what();
        }
        return {};
    }

    std::unique_ptr<hostlink::PostgreSQLConnection> admin_;
    std::ostringstream output_;
    std::streambuf* previous_ = nullptr;
};

TEST_F(Lifecycle, TemplateCheckRefusesAMissingOrBusyTemplate) {
    // Without a name, the check uses its default template, which must exist and be unused here.
    EXPECT_EQ(failure_of([&] { require_template_ready(*admin_); }), "");
    EXPECT_EQ(failure_of([&] { require_template_ready(*admin_, "zelq_no_such_template"); }),
              "无法重置: 模板数据库 'zelq_no_such_template' 不存在");
    // A name that would break a pasted statement is only ever a value.
    EXPECT_EQ(failure_of([&] { require_template_ready(*admin_, "x' OR '1'='1"); }),
              "无法重置: 模板数据库 'x' OR '1'='1' 不存在");

    // A scratch database plays the template. Its two open sessions make it busy, and the message
    // reports the count 2.
    ScratchDatabase stand_in_template;
    PgConnPtr first = stand_in_template.connect();
    PgConnPtr second = stand_in_template.connect();
    EXPECT_EQ(failure_of([&] { require_template_ready(*admin_, stand_in_template.name()); }),
              "无法重置: 模板数据库 '" + stand_in_template.name() + "' 正被 2 个会话使用，无法从模板重新创建");
}

TEST_F(Lifecycle, ResetWithABusyTemplateDropsNothing) {
    ScratchDatabase stand_in_template;
    ScratchDatabase victim;
    PgConnPtr template_session = stand_in_template.connect();
    PgConnPtr victim_session = victim.connect();
    exec(victim_session.get(), "INSERT INTO units (unit_name) VALUES ('kept')");
    // `dropped` starts true so the test shows that the function clears it when it refuses.
    bool dropped = true;
    const std::string failure = failure_of(
        [&] { drop_or_reset_database(*admin_, victim.name(), /*is_reset=*/true, dropped, stand_in_template.name()); });
    // `rfind` at position 0 returning 0 is a prefix test.
    EXPECT_EQ(failure.rfind("无法重置: 模板数据库 '", 0), 0u) << failure;
    EXPECT_FALSE(dropped);
    EXPECT_TRUE(tests::database_exists(victim.name()));
    EXPECT_TRUE(tests::alive(victim_session.get()));
    // Nothing was printed and the victim's session survives: the refusal comes before any session
    // is ended or any drop.
    EXPECT_EQ(output_.str(), "");
}

TEST_F(Lifecycle, ResetMakesTheDatabaseAgainFromTheTemplate) {
    ScratchDatabase victim;
    {
        PgConnPtr session = victim.connect();
        exec(session.get(), "INSERT INTO units (unit_name) VALUES ('gone after reset')");
    }
    // Kept open across the reset; the reset must end it.
    PgConnPtr other_session = victim.connect();
    bool dropped = false;
    EXPECT_EQ(failure_of([&] { drop_or_reset_database(*admin_, victim.name(), /*is_reset=*/true, dropped); }), "");
    EXPECT_TRUE(dropped);
    EXPECT_FALSE(tests::alive(other_session.get()));
    PgConnPtr fresh = victim.connect();
    EXPECT_EQ(query_value(fresh.get(), "SELECT count(*) FROM units WHERE unit_name = 'gone after reset'"), "0");
    // The row is gone but `tsdata` exists again: the database was recreated with the template's
    // schema.
    EXPECT_EQ(query_value(fresh.get(), "SELECT to_regclass('public.tsdata') IS NOT NULL"), "t");
}

TEST_F(Lifecycle, DeleteEndsTheOtherSessionsAndDrops) {
    ScratchDatabase victim;
    PgConnPtr session = victim.connect();
    bool dropped = false;
    EXPECT_EQ(failure_of([&] { drop_or_reset_database(*admin_, victim.name(), /*is_reset=*/false, dropped); }), "");
    EXPECT_TRUE(dropped);
    EXPECT_FALSE(tests::database_exists(victim.name()));
    // The one session opened above is reported as disconnected.
    EXPECT_NE(output_.str().find("已断开 1 个连接"), std::string::npos) << output_.str();
}

TEST_F(Lifecycle, ResetWithAMissingTemplateDropsNothing) {
    ScratchDatabase victim;
    bool dropped = false;
    const std::string failure = failure_of(
        [&] { drop_or_reset_database(*admin_, victim.name(), /*is_reset=*/true, dropped, "zelq_missing_template_x"); });
    // A missing template gives the same message as the direct check, and nothing is dropped.
    EXPECT_EQ(failure, "无法重置: 模板数据库 'zelq_missing_template_x' 不存在");
    EXPECT_FALSE(dropped);
    EXPECT_TRUE(tests::database_exists(victim.name()));
}

}  // namespace
}  // namespace zelq::helmframe
