/*
 * Gives each ServerTest its own scratch database for the length of one test. SetUp makes the
 * database, lets a subclass adjust it through prepare_database, then opens the connection that
 * exec, query and rows use; TearDown closes that connection before the database is dropped.
 */
#include "server_test.h"

namespace zelq::testing {

void ServerTest::SetUp() {
    database_ = std::make_unique<ScratchDatabase>();
    prepare_database(database_->name());
    conn_ = database_->connect();
}

void ServerTest::TearDown() {
    conn_.reset();
    database_.reset();
}

void ServerTest::prepare_database(const std::string&) {}

void ServerTest::exec(const std::string& sql) const {
    zelq::testing::exec(conn_.get(), sql);
}

std::string ServerTest::query(const std::string& sql) const {
    return query_value(conn_.get(), sql);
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
            // NULL is told apart from empty text, which PQgetvalue also returns for NULL; a row of
            // NULL and an empty string reads "NULL|".
            line += PQgetisnull(result.get(), row, column) ? "NULL" : PQgetvalue(result.get(), row, column);
        }
        lines.push_back(line);
    }
    return lines;
}

}  // namespace zelq::testing
