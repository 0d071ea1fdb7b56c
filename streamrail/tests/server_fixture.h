#pragma once

#include "sample_array.h"
#include "test_server.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Server tests: each test gets a scratch database made from zelq_template (with `tsdata`) and
// an autocommit connection to it.
namespace zelq::streamrail::test {

class ServerTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    PGconn* conn() const { return conn_.get(); }
    // Runs a statement; throws on failure.
    void exec(const std::string& sql) const;
    // The first column of the first row as text.
    std::string value(const std::string& sql) const;
    // All rows of a query, each as its columns' texts joined by "|" ("NULL" for NULL).
    std::vector<std::string> rows(const std::string& sql) const;
    // Inserts a raw sample: time and value as SQL texts (e.g. "'2024-01-01 00:00:00+00'", "1.5").
    void insert_sample(const std::string& time_literal, int tag, const std::string& value_literal,
                       const std::string& quality_literal = "NULL") const;
    // Every row of public.tsdata in key order, times in UTC with microseconds.
    std::vector<std::string> tsdata_rows() const;

private:
    std::unique_ptr<zelq::testing::ScratchDatabase> database_;
    PgConnPtr conn_;
};

}  // namespace zelq::streamrail::test
