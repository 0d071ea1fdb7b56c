/*
 * Checks the export library's naming rules: chunk names mapped to safe file names, chunk file
 * names built from a chunk's start time, export names refused when they could leave the output
 * folder, package paths, and the default export name.
 */
#include "safe_filename.h"
#include "module_fixture.h"
#include "package_layout.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

using zelq::bundlesave::create_safe_filename;

class SafeFilenameTest : public BundlesaveTest {};

TEST_F(SafeFilenameTest, MapsNamesAsTheRuleSays) {
    // Each disallowed character becomes an underscore, runs of underscores fold into one, and
    // leading or trailing underscores and dots are cut: "x?*" gives "x_" then "x", and "__" gives
    // an empty name; spaces, tabs and non-ASCII letters pass through.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"chunk:name", "chunk_name"},
        {"chunk/name", "chunk_name"},
        {"chunk*name", "chunk_name"},
        {"chunk\\name", "chunk_name"},
        {"chunk.name", "chunk.name"},
        {"_a_1_b", "a_1_b"},
        {"a<>b", "a_b"},
        {"x?*", "x"},
        {"..a..", "a"},
        {"__", ""},
        {"", ""},
        {"a\"b|c", "a_b_c"},
        {"a__b", "a_b"},
        {"._.a._.", "a"},
        {"_hyper_1_2_chunk", "hyper_1_2_chunk"},
        {"数据:块", "数据_块"},
        {"a b\tc", "a b\tc"},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(create_safe_filename(input), expected) << "input: " << input;
    }
}

TEST_F(SafeFilenameTest, ChunkFileNameCarriesTheServersWallClockStart) {
    zelq::bundlesave::chunk_row chunk;
    chunk.chunk_name = "chunk:name";
    chunk.range_start = zelq::parse_iso_form("2025-07-24 08:00:00+08");
    chunk.range_end = zelq::parse_iso_form("2025-07-24 12:00:00+08");
    // The stamp keeps the wall-clock time in the offset written, so 08:00 at +08 stays 080000, and
    // the range end plays no part.
    EXPECT_EQ(zelq::bundlesave::chunk_file_name(chunk), "chunk_name_20250724_080000.npz");

    chunk.chunk_name = "__";
    chunk.range_start = zelq::parse_iso_form("2025-07-24 23:30:00-02:30");
    // An empty safe name still gets the underscore before the stamp.
    EXPECT_EQ(zelq::bundlesave::chunk_file_name(chunk), "_20250724_233000.npz");
}

TEST_F(SafeFilenameTest, ExportNamesThatLeaveTheFolderAreRefused) {
    for (const std::string name : {"../evil", "a/b", "/tmp/x", "a\\b", "..\\x", "", ".", ".."}) {
        EXPECT_THROW(zelq::bundlesave::check_export_name(name), zelq::bundlesave::ExportError) << name;
    }
    // The name is built with an explicit length so the embedded NUL reaches the check.
    EXPECT_THROW(zelq::bundlesave::check_export_name(std::string("a\0b", 3)), zelq::bundlesave::ExportError);
    for (const std::string name : {"a..b", "my.export", "数据_导出.v1", "...", "x y"}) {
        EXPECT_NO_THROW(zelq::bundlesave::check_export_name(name)) << name;
    }
}

TEST_F(SafeFilenameTest, PackagePathJoinsWithOneSeparator) {
    EXPECT_EQ(zelq::bundlesave::package_path("out", "pkg"), "out/pkg.zip");
    // A trailing slash on the folder is not doubled.
    EXPECT_EQ(zelq::bundlesave::package_path("out/", "pkg"), "out/pkg.zip");
    EXPECT_EQ(zelq::bundlesave::package_path("/a/b", "zelq_x"), "/a/b/zelq_x.zip");
}

TEST_F(SafeFilenameTest, DefaultExportNameIsTheStartStamp) {
    // The fraction of a second is dropped from the stamp.
    EXPECT_EQ(zelq::bundlesave::default_export_name(zelq::parse_iso_form("2025-08-01T14:30:05.123456")),
              "zelq_complete_export_20250801_143005");
}

}  // namespace
