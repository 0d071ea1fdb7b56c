/*
 * Tests ZipWriter through round trips: archives are written from strings, raw buffers, files and
 * piecewise writes, then read back with `read_zip` and `parse_zip`. The checks cover compression
 * method, reported compressed sizes, the UTF-8 name flag, append mode, and the errors for bad
 * paths and calls made out of order.
 */
#include "zip_writer.h"
#include "package_reader.h"
#include "streamrail_error.h"
#include "test_files.h"

#include <gtest/gtest.h>

namespace zelq::streamrail {
namespace {

using zelq::testing::parse_zip;
using zelq::testing::read_zip;
using zelq::testing::TempDir;
using zelq::testing::ZipMember;

// Repeats a 24-byte CSV line and cuts it to exactly `size` bytes. The text is very repetitive, so
// level-1 deflate shrinks it well.
std::string compressible(std::size_t size) {
    std::string text;
    while (text.size() < size) {
        text += "time_stamp,tag_id,value\n";
    }
    text.resize(size);
    return text;
}

TEST(ZipWriter, MembersFromMemoryFileAndPieces) {
    TempDir dir;
    const std::string body = compressible(100000);
    zelq::testing::write_file(dir.file("metadata.json"), "{\"版本\": 1}");
    {
        // Deflate level 1 is the writer's default compression. The `raw.bin` member overrides it
        // with stored.
        ZipWriter zip(dir.file("a.zip"), ZipWriter::OpenMode::create, ZipWriter::Compression::deflate(1));
        zip.add_member("config/config.json", body);
        zip.add_member("raw.bin", body.data(), body.size(), ZipWriter::Compression::stored());
        zip.add_file("metadata.json", dir.file("metadata.json"));
        // A member written in pieces with its size unknown up front; `write` calls are valid only
        // between `begin_member` and `end_member`.
        zip.begin_member("pieces.txt", ZipWriter::UNKNOWN_SIZE);  // Zip64 fields, size unknown
        zip.write("abc", 3);
        zip.write("def", 3);
        zip.end_member();
        zip.close();
        EXPECT_FALSE(zip.is_open());
    }
    const std::vector<ZipMember> members = read_zip(dir.file("a.zip"));
    ASSERT_EQ(members.size(), 4u);
    EXPECT_EQ(members[0].name, "config/config.json");
    // Method 8 is deflate and method 0 is stored, so the stored member's compressed size equals
    // its body.
    EXPECT_EQ(members[0].method, 8);
    EXPECT_LT(members[0].compressed_size, body.size() / 10);
    EXPECT_EQ(members[0].content, body);
    EXPECT_EQ(members[1].method, 0);
    EXPECT_EQ(members[1].compressed_size, body.size());
    EXPECT_EQ(members[1].content, body);
    // The file member's content is non-ASCII, but its name is ASCII, so it must still lack the
    // flag.
    EXPECT_EQ(members[2].content, "{\"版本\": 1}");
    EXPECT_EQ(members[3].content, "abcdef");
    // Only names that are not plain ASCII carry the language-encoding flag.
    for (const ZipMember& member : members) {
        EXPECT_EQ(member.flag & (1u << 11), 0u) << member.name;
    }
}

// `last_member_compressed_size` is read after each member, including one added in append mode.
// Each value must match the size an independent parse of the finished archive finds.
TEST(ZipWriter, ReportsEachMembersCompressedSize) {
    TempDir dir;
    const std::string body = compressible(300000);
    std::vector<std::uint64_t> reported;
    {
        ZipWriter zip(dir.file("a.zip"), ZipWriter::OpenMode::create, ZipWriter::Compression::deflate(1));
        zip.add_member("deflated.txt", body);
        reported.push_back(zip.last_member_compressed_size());
        zip.add_member("stored.bin", body.data(), body.size(), ZipWriter::Compression::stored());
        reported.push_back(zip.last_member_compressed_size());
        zip.begin_member("pieces.txt", ZipWriter::UNKNOWN_SIZE);
        zip.write(body.data(), body.size());
        zip.end_member();
        reported.push_back(zip.last_member_compressed_size());
        zip.close();
    }
    {
        ZipWriter zip(dir.file("a.zip"), ZipWriter::OpenMode::append);
        zip.add_member("appended.txt", body);
        reported.push_back(zip.last_member_compressed_size());
        zip.close();
    }
    const std::vector<ZipMember> members = parse_zip(zelq::testing::read_file(dir.file("a.zip")));
    ASSERT_EQ(members.size(), reported.size());
    for (std::size_t i = 0; i < members.size(); ++i) {
        EXPECT_EQ(reported[i], members[i].compressed_size) << members[i].name;
        EXPECT_EQ(members[i].content, body) << members[i].name;
    }
    // A stored member's compressed size is exactly its 300000 input bytes.
    EXPECT_EQ(reported[1], body.size());
}

TEST(ZipWriter, NonAsciiNamesCarryTheUtf8Flag) {
    TempDir dir;
    {
        // No `close()` call here: leaving the scope must still finish the archive, because both
        // members are read back afterwards.
        ZipWriter zip(dir.file("a.zip"));
        zip.add_member("tsdata/温度_20240101_000000.npz", std::string_view("x"));
        zip.add_member("tsdata/plain.npz", std::string_view("y"));
    }
    const std::vector<ZipMember> members = read_zip(dir.file("a.zip"));
    ASSERT_EQ(members.size(), 2u);
    // Bit 11 is the language-encoding flag. It is set only for the name with non-ASCII characters.
    EXPECT_EQ(members[0].flag & (1u << 11), 1u << 11);
    EXPECT_EQ(members[1].flag & (1u << 11), 0u);
}

TEST(ZipWriter, AppendKeepsTheMembersThere) {
    TempDir dir;
    {
        ZipWriter zip(dir.file("a.zip"));
        zip.add_member("one.txt", std::string_view("1"));
    }
    {
        // Append mode opens the existing archive and adds after its members, keeping their order
        // and content.
        ZipWriter zip(dir.file("a.zip"), ZipWriter::OpenMode::append);
        zip.add_member("二.txt", std::string_view("2"));
        zip.close();
    }
    const std::vector<ZipMember> members = read_zip(dir.file("a.zip"));
    ASSERT_EQ(members.size(), 2u);
    EXPECT_EQ(members[0].name, "one.txt");
    EXPECT_EQ(members[0].content, "1");
    EXPECT_EQ(members[1].name, "二.txt");
    EXPECT_EQ(members[1].content, "2");
}

TEST(ZipWriter, FailuresAreErrors) {
    TempDir dir;
    try {
        // A path in a directory that does not exist fails in the constructor with a runtime error.
        // The `rfind` at 0 checks that the message starts with the fixed prefix.
        ZipWriter zip(dir.file("missing/dir/a.zip"));
        FAIL() << "opened";
    } catch (const StreamrailError& e) {
        EXPECT_EQ(e.kind(), ErrorKind::runtime);
        EXPECT_EQ(std::string(e.what()).rfind("无法打开 ZIP 文件: ", 0), 0u);
    }
    // Append mode needs an existing archive; an absent file is an error, not a new archive.
    EXPECT_THROW(ZipWriter(dir.file("absent.zip"), ZipWriter::OpenMode::append), StreamrailError);

    ZipWriter zip(dir.file("a.zip"));
    EXPECT_THROW(zip.write("x", 1), StreamrailError);  // no member open
    EXPECT_THROW(zip.add_file("x", dir.file("no-such-file")), StreamrailError);
    zip.close();
    EXPECT_THROW(zip.add_member("late.txt", std::string_view("x")), StreamrailError);
    // The failed calls added nothing: the closed archive parses with zero members.
    EXPECT_TRUE(zelq::testing::parse_zip(zelq::testing::read_file(dir.file("a.zip"))).empty());
}

}  // namespace
}  // namespace zelq::streamrail
