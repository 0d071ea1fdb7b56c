#pragma once

#include "line_sink.h"
#include "module_fixture.h"
#include "server_test.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace zelq::bundlesave::test {

using zelq::testing::read_file;

// The lines an operation printed.
class LineLog {
public:
    zelq::line_sink sink() {
        return [this](const std::string& line) { lines.push_back(line); };
    }
    bool contains(const std::string& line) const;
    // Position of the first line equal to `line` at or after `from`; npos when absent.
    std::size_t find(const std::string& line, std::size_t from = 0) const;
    // Position of the first line beginning with `prefix` at or after `from`.
    std::size_t find_prefix(const std::string& prefix, std::size_t from = 0) const;
    std::string text() const;

    std::vector<std::string> lines;
};

// Names of the entries of a folder (not recursive), sorted.
std::vector<std::string> folder_entries(const std::filesystem::path& folder);

// A test on a database of its own made from the template, with the session time zone
// Asia/Shanghai (+08:00), a private work folder, and TMPDIR pointing to a private folder so
// that temporary files of the test can be counted.
class ServerTest : public zelq::testing::ServerTest {
protected:
    void SetUp() override;
    void TearDown() override;
    void prepare_database(const std::string& name) override;

    // Names of the chunks of tsdata in the order of their range start.
    std::vector<std::string> chunk_names() const;

    std::filesystem::path work_;
    std::filesystem::path temp_;

private:
    std::string saved_tmpdir_;
    bool had_tmpdir_ = false;
};

}  // namespace zelq::bundlesave::test
