#pragma once

#include "test_server.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace zelq::testing {

// A test on a scratch database of its own (made from zelq_template) with an autocommit
// connection to it; the database is dropped after the test.
class ServerTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Called after the database is made and before the connection opens (for example to give
    // the database its own settings).
    virtual void prepare_database(const std::string& name);

    PGconn* conn() const { return conn_.get(); }
    const ScratchDatabase& database() const { return *database_; }
    // Runs a statement; throws on failure.
    void exec(const std::string& sql) const;
    // The first column of the first row as text.
    std::string query(const std::string& sql) const;
    // All rows of a query, each as its columns' texts joined by "|" ("NULL" for NULL).
    std::vector<std::string> rows(const std::string& sql) const;

private:
    std::unique_ptr<ScratchDatabase> database_;
    PgConnPtr conn_;
};

}  // namespace zelq::testing
