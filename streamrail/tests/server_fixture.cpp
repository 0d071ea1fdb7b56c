/*
 * Sets up the streamrail server fixture: each test's connection runs in UTC, samples are inserted
 * from SQL literal texts, and tsdata is read back as text rows.
 */
#include "server_fixture.h"

namespace zelq::streamrail::test {

void ServerTest::SetUp() {
    zelq::testing::ServerTest::SetUp();
    // UTC makes printed times and offset-less literals read the same on every machine.
    exec("SET TIME ZONE 'UTC'");
}

void ServerTest::insert_sample(const std::string& time_literal, int tag, const std::string& value_literal,
                               const std::string& quality_literal) const {
    // The literals are spliced in as given, so callers pass quoted text such as "'2024-01-01
    // 00:00:00+00'" or "NULL".
    exec("INSERT INTO tsdata (time_stamp, tag_id, value, value_quality) VALUES (" + time_literal + ", " +
         std::to_string(tag) + ", " + value_literal + ", " + quality_literal + ")");
}

std::vector<std::string> ServerTest::tsdata_rows() const {
    return rows(
        "SELECT to_char(time_stamp AT TIME ZONE 'UTC', 'YYYY-MM-DD HH24:MI:SS.US'), tag_id, value::text, "
        "value_quality FROM public.tsdata ORDER BY time_stamp, tag_id");
}

}  // namespace zelq::streamrail::test
