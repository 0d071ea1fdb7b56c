/*
 * Tests ZipReader against archives that test::build_zip writes in memory, with RawMember fields
 * (crc, declared_size, flip_data_byte, share_data_of, flags, zip64, attributes) forging one kind
 * of damage each. A reader comes from open_buffer or open_file, then exposes members() metadata,
 * whole or streamed read_member, and test_integrity, which reports the first damaged member by
 * index, name and reason. Limits, size caps and overlapping data are refused by the open call
 * itself. Damage inside one member shows only in test_integrity and in reads of that member. The
 * free functions is_safe_member_name and member_path_parts are checked case by case.
 */
#include "package_builder.h"

#include "zip_reader.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <filesystem>

namespace zelq::bundleload {
namespace {

using test::build_zip;
using test::member;
using test::RawMember;
using test::TempDir;
using test::write_file;

// Appends numbered lines until the text is at least `length` bytes long, then cuts it to exactly
// `length`. The repetitive content compresses well, so deflated members come out smaller than
// their data.
std::string text_of(std::size_t length) {
    std::string text;
    for (std::size_t i = 0; text.size() < length; ++i)
        text += "line " + std::to_string(i) + "\n";
    text.resize(length);
    return text;
}

// zlib's crc32 seeded with 0 gives the CRC-32 that ZIP headers carry. The uInt cast limits input
// to 32-bit sizes, which all test data stays under.
std::uint32_t crc_of(const std::string& data) {
    return static_cast<std::uint32_t>(
        crc32(0L, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

TEST(ZipReaderTest, ListsMembersWithSizesCrcMethodAndFlags) {
    const std::string first = text_of(5000);
    // The second member is stored (method 0) and has a non-ASCII name, which the assertions below
    // expect to carry general-purpose flag 0x800.
    const std::string archive = build_zip({member("config/a.json", first), member("数据/b.bin", "stored bytes", 0)});
    ZipReader reader = ZipReader::open_buffer(archive);

    ASSERT_EQ(reader.members().size(), 2u);
    const ZipMember& a = reader.members()[0];
    EXPECT_EQ(a.name, "config/a.json");
    EXPECT_EQ(a.uncompressed_size, 5000u);
    // Deflating the repetitive text must shrink it below its 5000 bytes.
    EXPECT_LT(a.compressed_size, 5000u);
    EXPECT_EQ(a.crc32, crc_of(first));
    EXPECT_EQ(a.method, 8);
    EXPECT_EQ(a.base_name(), "a.json");

    const ZipMember& b = reader.members()[1];
    EXPECT_EQ(b.name, "数据/b.bin");
    EXPECT_EQ(b.method, 0);
    // A stored member's compressed size equals its length: "stored bytes" is 12 bytes.
    EXPECT_EQ(b.compressed_size, 12u);
    EXPECT_EQ(b.flags & 0x800u, 0x800u);  // UTF-8 name
    EXPECT_EQ(reader.names(), (std::vector<std::string>{"config/a.json", "数据/b.bin"}));
    EXPECT_EQ(reader.find("数据/b.bin"), std::optional<std::size_t>(1));
    // find matches whole member names only, never base names.
    EXPECT_FALSE(reader.find("b.bin").has_value());
    // The sum of the declared uncompressed sizes: 5000 + 12 = 5012.
    EXPECT_EQ(reader.declared_total_size(), 5012u);
}

TEST(ZipReaderTest, ReadsStoredAndDeflatedMembersFromFileAndMemory) {
    TempDir dir;
    // 300000 bytes, so the streamed read below has to arrive in more than one piece.
    const std::string big = text_of(300000);
    const std::string archive = build_zip({member("big.txt", big), member("small.txt", "abc", 0)});
    write_file(dir.file("p.zip"), archive);

    ZipReader from_file = ZipReader::open_file(dir.file("p.zip"));
    EXPECT_EQ(from_file.read_member(0), big);
    EXPECT_EQ(from_file.read_member(1), "abc");
    EXPECT_FALSE(from_file.test_integrity().has_value());

    ZipReader from_memory = ZipReader::open_buffer(archive);
    std::string streamed;
    std::size_t pieces = 0;
    // The callback overload hands the data over in order, piece by piece.
    from_memory.read_member(0, [&](const char* data, std::size_t size) {
        streamed.append(data, size);
        ++pieces;
    });
    EXPECT_EQ(streamed, big);
    EXPECT_GT(pieces, 1u);
}

TEST(ZipReaderTest, CrcDamageIsFoundByTheIntegrityTestAndRefusedOnRead) {
    RawMember damaged = member("tsdata/b.npz", text_of(2000));
    // Flipping the lowest bit makes the recorded CRC disagree with data that still inflates
    // cleanly, so only the checksum check can catch it.
    damaged.crc = crc_of(damaged.content) ^ 1u;
    const std::string archive = build_zip({member("a.txt", "fine"), damaged});
    ZipReader reader = ZipReader::open_buffer(archive);

    const auto found = reader.test_integrity();
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->index, 1u);
    EXPECT_EQ(found->name, "tsdata/b.npz");
    EXPECT_NE(found->reason.find("CRC-32"), std::string::npos);
    try {
        reader.read_member(1);
        FAIL() << "no error";
    } catch (const ZipError& error) {
        EXPECT_EQ(std::string(error.what()), "ZIP成员CRC-32校验失败: tsdata/b.npz");
    }
    // A damaged member does not spoil the reader; its other members still read.
    EXPECT_EQ(reader.read_member(0), "fine");
}

TEST(ZipReaderTest, BrokenDeflateDataIsDamaged) {
    RawMember broken = member("a.txt", text_of(4000));
    // Corrupts byte 10 of the deflate stream, so inflation itself fails.
    broken.flip_data_byte = 10;
    const std::string archive = build_zip({broken});
    ZipReader reader = ZipReader::open_buffer(archive);
    const auto found = reader.test_integrity();
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->name, "a.txt");
    EXPECT_THROW(reader.read_member(0), ZipError);
}

TEST(ZipReaderTest, NeverInflatesPastTheDeclaredSize) {
    // The data inflates to 1 MB but the directory claims 100 bytes.
    RawMember lying = member("bomb.bin", std::string(1 << 20, 'x'));
    lying.declared_size = 100;
    const std::string archive = build_zip({lying});
    ZipReader reader = ZipReader::open_buffer(archive);
    std::size_t delivered = 0;
    EXPECT_THROW(reader.read_member(0, [&](const char*, std::size_t size) { delivered += size; }), ZipError);
    EXPECT_EQ(delivered, 100u);
}

TEST(ZipReaderTest, DataShorterThanDeclaredIsIncomplete) {
    RawMember lying = member("short.bin", text_of(1000));
    // Only 1000 bytes inflate against 5000 declared; the message gives both numbers.
    lying.declared_size = 5000;
    const std::string archive = build_zip({lying});
    ZipReader reader = ZipReader::open_buffer(archive);
    try {
        reader.read_member(0);
        FAIL() << "no error";
    } catch (const ZipError& error) {
        EXPECT_EQ(std::string(error.what()), "ZIP成员数据不完整: short.bin (实际 1000 字节, 声明 5000 字节)");
    }
    EXPECT_TRUE(reader.test_integrity().has_value());
}

TEST(ZipReaderTest, StoredMemberWithDifferentSizesIsRefused) {
    RawMember lying = member("stored.bin", "0123456789", 0);
    // A stored member whose declared size (4) differs from its 10 data bytes.
    lying.declared_size = 4;
    const std::string archive = build_zip({lying});
    ZipReader reader = ZipReader::open_buffer(archive);
    EXPECT_THROW(reader.read_member(0), ZipError);
}

TEST(ZipReaderTest, DeclaredSizeOverTheCapIsRefusedAtOpen) {
    RawMember bomb = member("tsdata/huge.npz", text_of(1000));
    // 1 << 40 = 1099511627776 bytes, over the default cap of 274877906944 (1 << 38) named in the
    // message. A 32-bit size field cannot hold it, hence Zip64.
    bomb.declared_size = 1ull << 40;  // 1 TiB, through a Zip64 field
    bomb.zip64 = true;
    // The whole open fails, although the first member is fine.
    const std::string archive = build_zip({member("a.txt", "fine"), bomb});
    try {
        ZipReader::open_buffer(archive);
        FAIL() << "no error";
    } catch (const ZipError& error) {
        EXPECT_EQ(std::string(error.what()),
                  "ZIP成员声明大小超出上限: tsdata/huge.npz (1099511627776 字节 > 274877906944 字节)");
    }
}

TEST(ZipReaderTest, LimitsOnMemberCountTotalSizeAndReadSize) {
    const std::string archive = build_zip({member("a", text_of(3000)), member("b", text_of(3000))});
    ZipLimits few;
    // Two members against a limit of one.
    few.max_members = 1;
    EXPECT_THROW(ZipReader::open_buffer(archive, few), ZipError);
    ZipLimits small_member;
    // 2999 is one byte under member a's 3000, so the open names a.
    small_member.max_member_size = 2999;
    try {
        ZipReader::open_buffer(archive, small_member);
        FAIL() << "no error";
    } catch (const ZipError& error) {
        EXPECT_EQ(std::string(error.what()), "ZIP成员声明大小超出上限: a (3000 字节 > 2999 字节)");
    }
    ZipLimits small_total;
    // Declared total 6000 exceeds 5000.
    small_total.max_total_size = 5000;
    EXPECT_THROW(ZipReader::open_buffer(archive, small_total), ZipError);

    ZipReader reader = ZipReader::open_buffer(archive);
    try {
        reader.read_member(0, 2999);
        FAIL() << "no error";
    } catch (const ZipError& error) {
        EXPECT_EQ(std::string(error.what()), "ZIP成员过大: a (3000 字节 > 2999 字节)");
    }
    EXPECT_EQ(reader.read_member(0, 3000).size(), 3000u);
}

TEST(ZipReaderTest, OverlappingMembersAreRefusedAtOpen) {
    RawMember first = member("a.bin", text_of(10000));
    RawMember again = member("b.bin", first.content);
    // The second entry points at the first entry's data, so their data ranges overlap. The try
    // also wraps build_zip.
    again.share_data_of = 0;
    try {
        const std::string archive = build_zip({first, again});
        ZipReader::open_buffer(archive);
        FAIL() << "no error";
    } catch (const ZipError& error) {
        EXPECT_NE(std::string(error.what()).find("ZIP成员数据区重叠"), std::string::npos);
    }
}

TEST(ZipReaderTest, EncryptedSymlinkAndUnknownMethodMembersAreDamaged) {
    RawMember encrypted = member("secret.txt", "abc", 0);
    // Flag bit 0 marks the member as encrypted.
    encrypted.flags = 1;
    const std::string encrypted_archive = build_zip({encrypted});
    EXPECT_EQ(ZipReader::open_buffer(encrypted_archive).test_integrity()->name, "secret.txt");

    RawMember link = member("link", "/etc/passwd", 0);
    // Host byte 3 in version_made_by makes the top 16 bits of the external attributes a Unix mode;
    // 0120777 is a symbolic link with mode 777.
    link.version_made_by = (3u << 8) | 20u;
    link.external_attributes = 0120777u << 16;
    const std::string link_archive = build_zip({link});
    ZipReader with_link = ZipReader::open_buffer(link_archive);
    EXPECT_TRUE(with_link.members()[0].is_symlink());
    EXPECT_EQ(with_link.test_integrity()->reason, "成员是符号链接");

    // Method 12 is one the reader does not handle: integrity reports it and reads throw.
    RawMember bzip = member("x.bz2", "abc", 12);
    const std::string bzip_archive = build_zip({bzip});
    ZipReader with_bzip = ZipReader::open_buffer(bzip_archive);
    EXPECT_TRUE(with_bzip.test_integrity().has_value());
    EXPECT_THROW(with_bzip.read_member(0), ZipError);
}

TEST(ZipReaderTest, UnsafeNamesAreDamagedEntries) {
    // The first member is fine; the name climbing out with "../" is the one reported.
    const std::string archive = build_zip({member("ok.txt", "a"), member("../../evil.sh", "b")});
    ZipReader reader = ZipReader::open_buffer(archive);
    const auto found = reader.test_integrity();
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->name, "../../evil.sh");
    EXPECT_EQ(found->reason, "不安全的成员名称");
}

TEST(ZipReaderTest, SafeMemberNames) {
    struct Case {
        std::string name;
        bool safe;
    };
    // Directory entries with a trailing slash, "." parts and ".." embedded inside longer names
    // pass. Empty names, rooted or drive-lettered paths, any ".." part under either separator,
    // control characters, NUL and invalid UTF-8 fail.
    const std::vector<Case> cases = {
        {"export_metadata.json", true},
        {"config/zelq_config_export_20250724_120000.json", true},
        {"tsdata/chunk_20250724_080000.npz", true},
        {"tsdata/", true},
        {"a/./b", true},
        {"a..b/c..", true},
        {"数据/温度.npz", true},
        {"", false},
        {"/etc/passwd", false},
        {"\\windows\\x", false},
        {"C:x", false},
        {"c:/x", false},
        {"../x", false},
        {"a/../../x", false},
        {"a\\..\\x", false},
        {"a/..", false},
        {"line\nbreak", false},
        {"tab\tname", false},
        {std::string("nul\0byte", 8), false},
        {"bad\xff"
         "utf8",
         false},
    };
    for (const auto& c : cases) {
        // Streams the name so a failure shows which case broke.
        EXPECT_EQ(is_safe_member_name(c.name), c.safe) << c.name;
    }
}

// Unlike is_safe_member_name, this normalizes instead of refusing. It splits on both separators
// and drops roots, drive letters, empty parts, "." and "..", so a lone ".." yields no parts.
TEST(ZipReaderTest, MemberPathPartsStayBelowTheDirectory) {
    using Parts = std::vector<std::string>;
    EXPECT_EQ(member_path_parts("tsdata/a.npz"), (Parts{"tsdata", "a.npz"}));
    EXPECT_EQ(member_path_parts("/etc/passwd"), (Parts{"etc", "passwd"}));
    EXPECT_EQ(member_path_parts("../../x"), (Parts{"x"}));
    EXPECT_EQ(member_path_parts("a\\..\\b/./c//d"), (Parts{"a", "b", "c", "d"}));
    EXPECT_EQ(member_path_parts("C:\\temp\\x"), (Parts{"temp", "x"}));
    EXPECT_EQ(member_path_parts("config/"), (Parts{"config"}));
    EXPECT_EQ(member_path_parts(".."), Parts{});
}

TEST(ZipReaderTest, MissingFileNotZipAndEmptyArchive) {
    TempDir dir;
    // A missing file raises FileNotFoundError, separate from ZipError.
    EXPECT_THROW(ZipReader::open_file(dir.file("missing.zip")), FileNotFoundError);
    write_file(dir.file("text.zip"), "this is no archive\n");
    EXPECT_THROW(ZipReader::open_file(dir.file("text.zip")), ZipError);
    // A directory path is no archive either.
    EXPECT_THROW(ZipReader::open_file(dir.path()), ZipError);
    EXPECT_THROW(ZipReader::open_buffer(std::string_view()), ZipError);

    const std::string empty_archive = build_zip({});
    ZipReader empty = ZipReader::open_buffer(empty_archive);
    EXPECT_TRUE(empty.members().empty());
    EXPECT_FALSE(empty.test_integrity().has_value());
}

}  // namespace
}  // namespace zelq::bundleload
