/*
 * Tests ZipReader on archives that use the Zip64 extensions: end records, offset and size fields,
 * members and files past 4 GiB. Archives are built with build_zip from RawMember descriptions
 * whose flags can mark fields, omit them or declare false values. Some tests read header bytes at
 * offsets fixed by the ZIP format to confirm the layout before reading it back. Other tests write
 * real archives with the streamrail ZipWriter or as sparse files, check that validation accepts a
 * Zip64 package, and check that an integrity check stops partway through a large member when
 * cancelled.
 */
#include "package_builder.h"

#include "package_validation.h"
#include "pq_connect.h"
#include "zip_reader.h"
#include "zip_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <thread>

namespace zelq::bundleload {
namespace {

using test::build_zip;
using test::member;
using test::RawMember;
using test::TempDir;
using test::write_file;
using test::ZipLayout;
using zelq::streamrail::ZipWriter;

constexpr std::uint64_t kFiveGibibytes = 5 * kGibibyte;

// Builds exactly `length` bytes of numbered lines with multi-byte characters, so content is varied
// and compressible. The final resize may cut a character in half, which only matters for byte
// comparisons.
std::string text_of(std::size_t length) {
    std::string text;
    for (std::size_t i = 0; text.size() < length; ++i)
        text += "样本 " + std::to_string(i) + "\n";
    text.resize(length);
    return text;
}

// Reads a little-endian 32-bit field, the byte order of every ZIP header field.
std::uint32_t u32_at(const std::string& bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = (value << 8) | static_cast<unsigned char>(bytes.at(at + i));
    return value;
}

// The offset of the central directory entry of `name`.
std::size_t directory_entry_of(const std::string& archive, const std::string& name) {
    // Scans for each central directory signature. The name follows the 46-byte fixed part of the
    // entry, so the first entry whose name matches is returned.
    for (std::size_t entry = archive.find("PK\x01\x02"); entry != std::string::npos;
         entry = archive.find("PK\x01\x02", entry + 1)) {
        if (archive.compare(entry + 46, name.size(), name) == 0)
            return entry;
    }
    // Throws instead of returning npos, so a missing name cannot turn into a bogus offset.
    throw std::runtime_error("no directory entry for " + name);
}

// Runs the action and returns the message of the ZipError it throws, letting tests compare exact
// refusal texts.
std::string error_of(const std::function<void()>& action) {
    return zelq::testing::error_of<ZipError>(action);
}

// Checks names, uncompressed sizes and contents in directory order. An empty result from
// test_integrity means no member was found damaged.
void expect_reads_back(ZipReader& reader, const std::vector<RawMember>& members) {
    ASSERT_EQ(reader.members().size(), members.size());
    for (std::size_t i = 0; i < members.size(); ++i) {
        EXPECT_EQ(reader.members()[i].name, members[i].name);
        EXPECT_EQ(reader.members()[i].uncompressed_size, members[i].content.size());
        EXPECT_EQ(reader.read_member(i), members[i].content) << members[i].name;
    }
    EXPECT_FALSE(reader.test_integrity().has_value());
}

TEST(Zip64ReaderTest, Zip64EndRecordAndOffsetFieldsWithSmallMembers) {
    RawMember config = member("config/a.json", text_of(5000));
    // Only this member's offset goes into a Zip64 field, while its sizes stay in the 32-bit ones.
    config.zip64_offset = true;
    // The third argument 0 builds a stored member, as the method check further down shows.
    RawMember stored = member("tsdata/数据.npz", "stored bytes", 0);
    stored.zip64 = true;
    stored.zip64_offset = true;
    const std::vector<RawMember> members = {config, stored, member("export_metadata.json", "{}")};
    ZipLayout layout;
    layout.zip64_end = true;
    const std::string archive = build_zip(members, layout);
    // The plain end record only points at the Zip64 one.
    ASSERT_EQ(archive.compare(archive.size() - 22, 4, "PK\x05\x06"), 0);
    EXPECT_EQ(u32_at(archive, archive.size() - 6), 0xFFFFFFFFu);
    EXPECT_EQ(archive.compare(archive.size() - 42, 4, "PK\x06\x07"), 0);
    // The directory entry's local-header-offset field, 42 bytes into the entry, is marked, so the
    // real offset has to come from the Zip64 field.
    EXPECT_EQ(u32_at(archive, directory_entry_of(archive, "config/a.json") + 42), 0xFFFFFFFFu);

    ZipReader from_memory = ZipReader::open_buffer(archive);
    expect_reads_back(from_memory, members);
    // The sum of uncompressed sizes: 5000 for the config, 12 for "stored bytes" and 2 for "{}".
    EXPECT_EQ(from_memory.declared_total_size(), 5000u + 12u + 2u);

    // The same archive read from a file, so both the buffer path and the file path resolve the
    // Zip64 records.
    TempDir dir;
    write_file(dir.file("p.zip"), archive);
    ZipReader from_file = ZipReader::open_file(dir.file("p.zip"));
    expect_reads_back(from_file, members);
}

TEST(Zip64ReaderTest, MarkedSizesAreTakenFromTheZip64Field) {
    RawMember deflated = member("tsdata/big.npz", text_of(300000));
    deflated.zip64 = true;
    RawMember stored = member("raw.bin", text_of(70000), 0);
    stored.zip64 = true;
    const std::vector<RawMember> members = {deflated, stored};
    const std::string archive = build_zip(members);
    const std::size_t entry = directory_entry_of(archive, "tsdata/big.npz");
    // Fields 20 and 24 of the directory entry hold the compressed and uncompressed sizes. Both are
    // marked, and the reader must take the true values from the Zip64 field.
    EXPECT_EQ(u32_at(archive, entry + 20), 0xFFFFFFFFu);
    EXPECT_EQ(u32_at(archive, entry + 24), 0xFFFFFFFFu);

    ZipReader reader = ZipReader::open_buffer(archive);
    const ZipMember& big = reader.members()[0];
    EXPECT_EQ(big.uncompressed_size, 300000u);
    EXPECT_GT(big.compressed_size, 0u);
    EXPECT_LT(big.compressed_size, 300000u);
    // A stored member's compressed size equals its content size.
    EXPECT_EQ(reader.members()[1].compressed_size, 70000u);
    expect_reads_back(reader, members);
}

TEST(Zip64ReaderTest, LyingZip64FieldsAreRefusedCleanly) {
    // Compressed data said to run far past the end of the file.
    RawMember long_data = member("tsdata/a.npz", text_of(1000));
    long_data.zip64 = true;
    // An 8 GiB compressed size for a member whose data is a few hundred bytes. The overrun is
    // caught when the archive is opened.
    long_data.declared_compressed_size = 8 * kGibibyte;
    const std::string long_archive = build_zip({long_data, member("b.txt", "b")});
    EXPECT_EQ(error_of([&] { ZipReader::open_buffer(long_archive); }), "ZIP成员数据区超出文件范围: tsdata/a.npz");

    // An original size the data cannot give: read up to the end of the stream, then refused.
    RawMember short_data = member("tsdata/a.npz", text_of(1000));
    short_data.zip64 = true;
    // A 5 GiB declared size opens without complaint. By default, read_member refuses it before
    // reading, because it is over the 4 GiB limit shown in the message.
    short_data.declared_size = kFiveGibibytes;
    const std::string short_archive = build_zip({short_data});
    ZipReader short_reader = ZipReader::open_buffer(short_archive);
    EXPECT_EQ(error_of([&] { short_reader.read_member(0); }),
              "ZIP成员过大: tsdata/a.npz (5368709120 字节 > 4294967296 字节)");
    std::uint64_t delivered = 0;
    // With the limit lifted to UINT64_MAX, the reader streams the 1000 real bytes and then refuses
    // the shortfall, so the callback has already seen all the data.
    EXPECT_EQ(error_of([&] {
                  short_reader.read_member(
                      0, [&](const char*, std::size_t size) { delivered += size; }, UINT64_MAX);
              }),
              "ZIP成员数据不完整: tsdata/a.npz (实际 1000 字节, 声明 5368709120 字节)");
    EXPECT_EQ(delivered, 1000u);
    ASSERT_TRUE(short_reader.test_integrity().has_value());

    // A local header offset past the end of the file.
    RawMember far = member("far.txt", "far away");
    far.zip64_offset = true;
    // A local header offset of 2^40. Opening succeeds, and only reading that member fails.
    far.declared_offset = 1ull << 40;
    const std::string far_archive = build_zip({member("a.txt", "fine"), far});
    ZipReader far_reader = ZipReader::open_buffer(far_archive);
    // The sound member before it still reads, and test_integrity names the damaged one.
    EXPECT_EQ(far_reader.read_member(0), "fine");
    EXPECT_EQ(error_of([&] { far_reader.read_member(1); }), "ZIP成员头已损坏: far.txt");
    const auto damaged = far_reader.test_integrity();
    ASSERT_TRUE(damaged.has_value());
    EXPECT_EQ(damaged->name, "far.txt");

    // Marked 32-bit fields without the Zip64 field that should hold them.
    RawMember unmarked = member("x.bin", "x");
    unmarked.zip64 = true;
    // Both sizes are marked but the Zip64 field is left out, so opening fails on the entry itself.
    unmarked.omit_zip64_field = true;
    const std::string unmarked_archive = build_zip({unmarked});
    EXPECT_EQ(error_of([&] { ZipReader::open_buffer(unmarked_archive); }),
              "ZIP目录项的Zip64扩展字段缺失或不完整: x.bin");

    // Two members on the same data, through Zip64 offsets.
    RawMember first = member("a.bin", text_of(10000));
    first.zip64_offset = true;
    RawMember again = member("b.bin", first.content);
    again.zip64_offset = true;
    // The second entry points at the first one's data, and the overlap is refused at open.
    again.share_data_of = 0;
    const std::string overlapping = build_zip({first, again});
    EXPECT_EQ(error_of([&] { ZipReader::open_buffer(overlapping); }), "ZIP成员数据区重叠: b.bin");
}

TEST(Zip64ReaderTest, LyingZip64EndRecordIsRefusedCleanly) {
    const std::vector<RawMember> members = {member("a.txt", "a"), member("b.txt", "b")};
    ZipLayout more;
    more.zip64_end = true;
    // The Zip64 end record claims three entries for a directory holding two.
    more.zip64_entries = 3;
    const std::string more_archive = build_zip(members, more);
    EXPECT_EQ(error_of([&] { ZipReader::open_buffer(more_archive); }), "ZIP目录区已损坏");

    ZipLayout huge;
    huge.zip64_end = true;
    // 2^40 entries are refused against the one-million cap before any entry is read.
    huge.zip64_entries = 1ull << 40;
    const std::string huge_archive = build_zip(members, huge);
    EXPECT_EQ(error_of([&] { ZipReader::open_buffer(huge_archive); }), "ZIP成员数超出上限: 1099511627776 > 1000000");

    // A locator that points at no Zip64 end record leaves the marked end record: no ZIP.
    ZipLayout plain;
    plain.zip64_end = true;
    std::string broken = build_zip(members, plain);
    // The plain end record (22 bytes), the locator (20) and the Zip64 end record (56) are laid out
    // in that order from the end. This write spoils the first byte of the Zip64 record's
    // signature.
    broken[broken.size() - 22 - 20 - 56] = 'X';
    EXPECT_EQ(error_of([&] { ZipReader::open_buffer(broken); }), "数据不是ZIP格式或其目录区已损坏");
}

TEST(Zip64ReaderTest, BytesInFrontOfTheArchiveAreSkipped) {
    ZipLayout layout;
    // A shell-script prefix. Offsets recorded relative to the archive's own start must still
    // resolve.
    layout.prefix = "#!/bin/sh\nexit 0\n";
    const std::vector<RawMember> members = {member("a.txt", text_of(3000)), member("b.txt", "b", 0)};
    const std::string archive = build_zip(members, layout);
    ZipReader reader = ZipReader::open_buffer(archive);
    expect_reads_back(reader, members);
}

TEST(Zip64ReaderTest, ReadsStreamrailsWriterWithZip64Fields) {
    TempDir dir;
    const std::string path = dir.file("package.zip");
    const std::string config = text_of(20000);
    const std::string npz = text_of(150000);
    const std::string raw = text_of(5000);
    {
        // The scope closes the writer before the file is read back.
        ZipWriter zip(path, ZipWriter::OpenMode::create, ZipWriter::Compression::deflate(1));
        zip.add_member("config/配置.json", config);
        // Size unknown when the member begins, and written in two parts.
        zip.begin_member("tsdata/a.npz", ZipWriter::UNKNOWN_SIZE);
        zip.write(npz.data(), npz.size() / 2);
        zip.write(npz.data() + npz.size() / 2, npz.size() - npz.size() / 2);
        zip.end_member();
        // Declared at the writer's Zip64 threshold and stored, so the writer also prepares Zip64
        // fields for this member.
        zip.begin_member("raw.bin", ZipWriter::ZIP64_THRESHOLD, ZipWriter::Compression::stored());
        zip.write(raw.data(), raw.size());
        zip.end_member();
        zip.close();
    }
    // The writer gave both members a Zip64 extra field in their local headers (its sizes left
    // zero, as they fit the 32-bit fields).
    const std::string bytes = test::read_file(path);
    for (const std::string name : {"tsdata/a.npz", "raw.bin"}) {
        // A local header is 30 fixed bytes followed by the name. The first occurrence of each name
        // is in its local header, since the local header comes before both the data and the
        // directory entry.
        const std::size_t local = bytes.find(name) - 30;
        ASSERT_EQ(bytes.compare(local, 4, "PK\x03\x04"), 0);
        // An extra field with header id 1 and 16 data bytes, which is the Zip64 extended
        // information field holding the two 64-bit sizes.
        EXPECT_EQ(bytes.compare(local + 30 + name.size(), 4, std::string("\x01\x00\x10\x00", 4)), 0) << name;
    }

    ZipReader reader = ZipReader::open_file(path);
    ASSERT_EQ(reader.names(), (std::vector<std::string>{"config/配置.json", "tsdata/a.npz", "raw.bin"}));
    EXPECT_EQ(reader.read_member(0), config);
    EXPECT_EQ(reader.read_member(1), npz);
    EXPECT_EQ(reader.read_member(2), raw);
    // Method 0, stored, as the writer was asked.
    EXPECT_EQ(reader.members()[2].method, 0);
    EXPECT_FALSE(reader.test_integrity().has_value());
}

TEST(Zip64ReaderTest, AZip64PackageValidatesLikeAPlainOne) {
    TempDir dir;
    std::vector<RawMember> members = test::PackageParts().members();
    for (RawMember& raw : members) {
        // Every member gets both Zip64 size and offset fields, and the archive ends with a Zip64
        // end record.
        raw.zip64 = true;
        raw.zip64_offset = true;
    }
    ZipLayout layout;
    layout.zip64_end = true;
    const std::string path = dir.file("package.zip");
    write_file(path, build_zip(members, layout));
    const validation_result result = validate_export_package(path, true, [](const std::string&) {});
    EXPECT_EQ(result.overall_status, "excellent");
    EXPECT_TRUE(result.importable());
}

// Real archives past 4 GiB: a 5 GiB member of zeros (Deflate keeps it small on disk) and a file
// over 4 GiB whose first member is a hole, with members behind it at offsets past 4 GiB.
TEST(Zip64LargeArchiveTest, MemberAndFileOverFourGibibytes) {
    TempDir dir;
    const std::string big_path = dir.file("big_member.zip");
    const std::string after = text_of(3000);
    {
        ZipWriter zip(big_path, ZipWriter::OpenMode::create, ZipWriter::Compression::deflate(1));
        // Writing in 16 MiB blocks: 5 GiB takes exactly 320 writes.
        const std::string zeros(16 * kMebibyte, '\0');
        zip.begin_member("tsdata/zeros.npz", kFiveGibibytes);
        for (std::uint64_t written = 0; written < kFiveGibibytes; written += zeros.size()) {
            zip.write(zeros.data(), zeros.size());
        }
        zip.end_member();
        zip.add_member("after.json", after);
        zip.close();
    }
    ZipReader big = ZipReader::open_file(big_path);
    ASSERT_EQ(big.members().size(), 2u);
    EXPECT_EQ(big.members()[0].uncompressed_size, kFiveGibibytes);
    // Zeros deflate so well that a 5 GiB member stays under 64 MiB compressed.
    EXPECT_LT(big.members()[0].compressed_size, 64 * kMebibyte);
    std::uint64_t delivered = 0;
    bool all_zero = true;
    big.read_member(
        0,
        [&](const char* data, std::size_t size) {
            delivered += size;
            all_zero = all_zero && std::all_of(data, data + size, [](char c) { return c == 0; });
        },
        UINT64_MAX);  // checks the CRC-32 and the length
    EXPECT_EQ(delivered, kFiveGibibytes);
    EXPECT_TRUE(all_zero);
    // The member after the large one sits past the 32-bit offset range and still reads.
    EXPECT_EQ(big.read_member(1), after);

    const std::string sparse_path = dir.file("big_file.zip");
    const std::vector<RawMember> behind = {member("tsdata/b.npz", text_of(40000)), member("stored.bin", "abc", 0)};
    // The hole member is 4 GiB plus 4096 bytes, so both members behind it start past 4 GiB.
    test::write_sparse_zip(sparse_path, "tsdata/hole.npz", 4 * kGibibyte + 4096, behind);
    ASSERT_GT(std::filesystem::file_size(sparse_path), 4 * kGibibyte + 4096);
    ZipReader sparse = ZipReader::open_file(sparse_path);
    ASSERT_EQ(sparse.members().size(), 3u);
    EXPECT_EQ(sparse.members()[0].uncompressed_size, 4 * kGibibyte + 4096);
    EXPECT_EQ(sparse.read_member(1), behind[0].content);
    EXPECT_EQ(sparse.read_member(2), "abc");
    EXPECT_FALSE(sparse.test_integrity().has_value());  // reads the 4 GiB member, CRC included
}

// The bytes this process has read so far ("rchar" of /proc/self/io).
std::uint64_t bytes_read_by_process() {
    // Parses key and value pairs in order. It returns 0 if the file is missing or has no rchar
    // entry.
    std::ifstream io("/proc/self/io");
    std::string key;
    std::uint64_t value = 0;
    while (io >> key >> value) {
        if (key == "rchar:")
            return value;
    }
    return 0;
}

// Stopped while it reads one large member (a package of more than a GiB takes seconds): the
// integrity check ends at its next block, not at the end of the member.
TEST(Zip64ReaderTest, AStoppedIntegrityCheckEndsInsideALargeMember) {
    TempDir dir;
    const std::string path = dir.file("large.zip");
    // A single member means the check has no later member start at which it could notice the
    // cancel, so it must notice it inside the member.
    test::write_sparse_zip(path, "tsdata/hole.npz", 4 * kGibibyte, {});  // one member: no later start
    ZipReader reader = ZipReader::open_file(path);
    zelq::CancelGroup group;
    std::atomic<bool> ended{false};
    const std::uint64_t before = bytes_read_by_process();
    // Cancels once 64 MiB more has been read. `ended` also ends the wait if the check finishes
    // first, so join cannot hang.
    std::thread stopper([&] {
        // Once the check is well inside the member.
        while (!ended && bytes_read_by_process() < before + 64 * kMebibyte)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        group.cancel();
    });
    // The cancel surfaces as CancelledError from test_integrity, not as a damage report.
    EXPECT_THROW(reader.test_integrity(&group), zelq::CancelledError);
    ended = true;
    stopper.join();
}

}  // namespace
}  // namespace zelq::bundleload
