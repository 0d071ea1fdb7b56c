#pragma once

#include "sample_array.h"
#include "server_test.h"

#include <string>
#include <vector>

// Server tests: each test gets a scratch database made from zelq_template (with `tsdata`) and
// an autocommit connection to it in UTC.
namespace zelq::streamrail::test {

class ServerTest : public zelq::testing::ServerTest {
protected:
    void SetUp() override;

    std::string value(const std::string& sql) const { return query(sql); }
    // Inserts a raw sample: time and value as SQL texts (e.g. "'2024-01-01 00:00:00+00'", "1.5").
    void insert_sample(const std::string& time_literal, int tag, const std::string& value_literal,
                       const std::string& quality_literal = "NULL") const;
    // Every row of public.tsdata in key order, times in UTC with microseconds.
    std::vector<std::string> tsdata_rows() const;
};

}  // namespace zelq::streamrail::test
