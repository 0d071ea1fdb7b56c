// A window tells a server failure (SQLSTATE present) from a package, file or argument failure
// by catching the one base type of every library.
#include "import_test_support.h"
#include "statement_runner.h"
#include "zip_reader.h"

#include "binary_insert.h"
#include "bundlesave_module.h"
#include "chunk_list.h"
#include "package_layout.h"
#include "streamrail_error.h"
#include "test_server.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

namespace {

// The error `action` throws, seen as the common base; nullopt when it throws none.
struct caught {
    // Compared only with typeid(...).name() of the expected class, so the text of the name is
    // never relied on.
    std::string type;
    // Empty when the failure did not come from the server.
    std::string sqlstate;
};

// Only zelq::Error is caught. Any other exception leaves error_of and fails the test instead of
// producing a result.
std::optional<caught> error_of(const std::function<void()>& action) {
    try {
        action();
    } catch (const zelq::Error& error) {
        // typeid of the caught reference names the class actually thrown, which is what the checks
        // below compare against.
        return caught{typeid(error).name(), error.sqlstate()};
    }
    return std::nullopt;
}

TEST(ErrorModel, ServerFailuresCarryTheSqlstateOtherFailuresDoNot) {
    zelq::bundlesave::initialize_module();
    zelq::testing::ScratchDatabase database;
    const zelq::PgConnPtr conn = database.connect();

    // Input that is not an archive fails inside the package layer, so it carries no SQLSTATE.
    const auto package =
        error_of([] { zelq::bundleload::ZipReader::open_buffer(std::string_view("plain text, not a zip")); });
    ASSERT_TRUE(package);
    EXPECT_EQ(package->type, typeid(zelq::bundleload::ZipError).name());
    EXPECT_EQ(package->sqlstate, "");

    const auto statement =
        error_of([&] { zelq::bundleload::run_statement(conn.get(), "SELECT * FROM no_such_table"); });
    ASSERT_TRUE(statement);
    EXPECT_EQ(statement->type, typeid(zelq::bundleload::DatabaseError).name());
    // 42P01 is the standard SQLSTATE for an undefined table, kept from the server's error.
    EXPECT_EQ(statement->sqlstate, "42P01");

    // The name is refused before any statement runs, so there is no SQLSTATE.
    const auto name = error_of([] { zelq::bundlesave::check_export_name("../x"); });
    ASSERT_TRUE(name);
    EXPECT_EQ(name->type, typeid(zelq::bundlesave::ExportError).name());
    EXPECT_EQ(name->sqlstate, "");

    // A database without the TimescaleDB catalog.
    zelq::testing::ScratchDatabase plain("template0");
    const zelq::PgConnPtr plain_conn = plain.connect();
    const auto chunks = error_of([&] {
        zelq::bundlesave::list_valid_chunks(plain_conn.get(), zelq::parse_iso_form("2024-01-01T00:00:00"),
                                            zelq::parse_iso_form("2024-01-02T00:00:00"));
    });
    ASSERT_TRUE(chunks);
    EXPECT_EQ(chunks->type, typeid(zelq::bundlesave::ExportError).name());
    EXPECT_EQ(chunks->sqlstate, "42P01");

    const auto insert = error_of([&] {
        zelq::streamrail::insert_tsdata_binary(conn.get(), zelq::bundleload::import_test::make_samples(1.7e9, 3, 1.0),
                                               10, "no_such_table");
    });
    ASSERT_TRUE(insert);
    EXPECT_EQ(insert->type, typeid(zelq::streamrail::StreamrailError).name());
    EXPECT_EQ(insert->sqlstate, "42P01");

    // A statement that succeeds throws nothing, so the result is nullopt.
    EXPECT_FALSE(error_of([&] { zelq::bundleload::run_statement(conn.get(), "SELECT 1"); }));
}

}  // namespace
