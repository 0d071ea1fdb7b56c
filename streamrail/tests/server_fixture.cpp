#include "server_fixture.h"

namespace zelq::streamrail::test {

void ServerTest::SetUp() {
    database_ = std::make_unique<zelq::testing::ScratchDatabase>();
    conn_ = database_->connect();
    exec("SET TIME ZONE 'UTC'");
}

void ServerTest::TearDown() {
    conn_.reset();
    database_.reset();
}

void ServerTest::exec(const std::string& sql) const {
    zelq::testing::exec(conn_.get(), sql);
}

std::string ServerTest::value(const std::string& sql) const {
    return zelq::testing::query_value(conn_.get(), sql);
}

std::vector<std::string> ServerTest::rows(const std::string& sql) const {
    PgResultPtr result = zelq::testing::exec(conn_.get(), sql);
    std::vector<std::string> lines;
    for (int row = 0; row < PQntuples(result.get()); ++row) {
        std::string line;
        for (int column = 0; column < PQnfields(result.get()); ++column) {
            if (column > 0) {
                line += "|";
            }
            line += PQgetisnull(result.get(), row, column) ? "NULL" : PQgetvalue(result.get(), row, column);
        }
        lines.push_back(line);
    }
    return lines;
}

void ServerTest::insert_sample(const std::string& time_literal, int tag, const std::string& value_literal,
                               const std::string& quality_literal) const {
    exec("INSERT INTO tsdata (time_stamp, tag_id, value, value_quality) VALUES (" + time_literal + ", " +
         std::to_string(tag) + ", " + value_literal + ", " + quality_literal + ")");
}

std::vector<std::string> ServerTest::tsdata_rows() const {
    return rows(
        "SELECT to_char(time_stamp AT TIME ZONE 'UTC', 'YYYY-MM-DD HH24:MI:SS.US'), tag_id, value::text, "
        "value_quality FROM public.tsdata ORDER BY time_stamp, tag_id");
}

}  // namespace zelq::streamrail::test
