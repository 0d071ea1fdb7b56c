/*
 * Implements the test helpers: LineLog searches the lines an operation printed, and folder_entries
 * lists one folder in sorted order. ServerTest sets each test's database to the Asia/Shanghai time
 * zone and makes a fresh folder holding work and tmp. It points TMPDIR at tmp for the test and
 * restores the earlier TMPDIR in TearDown before removing the folder.
 */
#include "export_fixture.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace zelq::bundlesave::test {

namespace fs = std::filesystem;

bool LineLog::contains(const std::string& line) const {
    return find(line) != std::string::npos;
}

std::size_t LineLog::find(const std::string& line, std::size_t from) const {
    for (std::size_t i = from; i < lines.size(); ++i) {
        if (lines[i] == line)
            return i;
    }
    return std::string::npos;
}

std::size_t LineLog::find_prefix(const std::string& prefix, std::size_t from) const {
    for (std::size_t i = from; i < lines.size(); ++i) {
        // compare clamps to the line's length, so a line shorter than prefix never matches; an
        // empty prefix matches the first line at or after from.
        if (lines[i].compare(0, prefix.size(), prefix) == 0)
            return i;
    }
    return std::string::npos;
}

std::string LineLog::text() const {
    std::string out;
    for (const auto& line : lines)
        out += line + "\n";
    return out;
}

std::vector<std::string> folder_entries(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

void ServerTest::prepare_database(const std::string& name) {
    zelq::PgConnPtr admin = zelq::testing::connect_to("postgres");
    // Issued from a connection to the postgres database; ALTER DATABASE ... SET only affects
    // sessions opened afterwards.
    zelq::testing::exec(admin.get(),
                        "ALTER DATABASE " + zelq::quote_identifier(name) + " SET timezone TO 'Asia/Shanghai'");
}

void ServerTest::SetUp() {
    zelq::bundlesave::initialize_module();
    zelq::testing::ServerTest::SetUp();

    const char* tmpdir = std::getenv("TMPDIR");
    // Presence is kept apart from the value so TearDown can unset a TMPDIR that was never set
    // instead of leaving it empty.
    had_tmpdir_ = tmpdir != nullptr;
    if (had_tmpdir_)
        saved_tmpdir_ = tmpdir;
    std::string pattern = (fs::temp_directory_path() / "bundlesave_test_XXXXXX").string();
    // mkdtemp rewrites the XXXXXX in place, so pattern then names the created folder; work and tmp
    // sit inside it, so TearDown removes both through work_.parent_path().
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    work_ = fs::path(pattern) / "work";
    temp_ = fs::path(pattern) / "tmp";
    fs::create_directories(work_);
    fs::create_directories(temp_);
    ::setenv("TMPDIR", temp_.c_str(), 1);
}

void ServerTest::TearDown() {
    if (had_tmpdir_) {
        ::setenv("TMPDIR", saved_tmpdir_.c_str(), 1);
    } else {
        ::unsetenv("TMPDIR");
    }
    std::error_code ignored;
    // work_ is still empty when SetUp stopped before the folder was made, and then nothing is
    // removed; removal errors are ignored.
    if (!work_.empty())
        fs::remove_all(work_.parent_path(), ignored);
    zelq::testing::ServerTest::TearDown();
}

std::vector<std::string> ServerTest::chunk_names() const {
    zelq::PgResultPtr result =
        zelq::testing::exec(conn(),
                            "SELECT chunk_name FROM timescaledb_information.chunks WHERE hypertable_name = 'tsdata' "
                            "ORDER BY range_start");
    // Ordered by range_start so index i is the i-th chunk in time, the order in which the export
    // tests expect files and stages.
    std::vector<std::string> names;
    for (int r = 0; r < PQntuples(result.get()); ++r)
        names.emplace_back(PQgetvalue(result.get(), r, 0));
    return names;
}

}  // namespace zelq::bundlesave::test
