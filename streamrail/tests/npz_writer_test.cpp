/*
 * Tests the NPZ output. NpzImage lays out a SampleArray's three columns as stored .npy members of
 * an in-memory zip, with size() known before the bytes are produced. save_npz_into_zip,
 * deflate_npz and the zstd variant place that image into a ZipWriter archive. Results are read
 * back with minizip and with the tests' own zip and npy parsers, and must match the columns byte
 * for byte. The zstd tests switch availability off through a test seam that the fixture restores
 * after each test.
 */
#include "npz_writer.h"
#include "npz_image.h"
#include "package_reader.h"
#include "streamrail_error.h"
#include "test_files.h"
#include "zip_writer.h"

#include <gtest/gtest.h>

#ifdef ZELQ_HAVE_ZSTD
#include <zstd.h>
#endif

#include <cmath>
#include <cstring>

namespace zelq::streamrail {
namespace {

using zelq::testing::NpyArray;
using zelq::testing::parse_npy;
using zelq::testing::read_zip;
using zelq::testing::read_zip_bytes;
using zelq::testing::TempDir;
using zelq::testing::ZipMember;

// Times step by a millisecond, tags cycle from -3 to 13, and the first value is a NaN so that its
// bits must survive untouched.
SampleArray sample_array(std::size_t count) {
    SampleArray data;
    for (std::size_t i = 0; i < count; ++i) {
        data.push_back(1704067200.0 + static_cast<double>(i) * 0.001, static_cast<std::int32_t>(i % 17) - 3,
                       std::sin(static_cast<double>(i)) * 100.0);
    }
    if (count > 0) {
        data.value[0] = std::nan("");
    }
    return data;
}

template <class T>
std::string bytes_of(const std::vector<T>& column) {
    return std::string(reinterpret_cast<const char*>(column.data()), column.size() * sizeof(T));
}

// Checks the NPZ bytes member by member against the array, read by minizip and by the tests'
// own parser.
void expect_npz_of(const std::string& npz, const SampleArray& data, bool minizip_too = true) {
    // The minizip cross-check can be turned off, as the forced Zip64 test does.
    if (minizip_too) {
        const std::vector<ZipMember> by_minizip = read_zip_bytes(npz);
        ASSERT_EQ(by_minizip.size(), 3u);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(by_minizip[i].content, zelq::testing::parse_zip(npz)[i].content);
        }
    }
    const std::vector<ZipMember> members = zelq::testing::parse_zip(npz);
    ASSERT_EQ(members.size(), 3u);
    const char* names[] = {"time_stamp.npy", "tag_id.npy", "value.npy"};
    const char* descrs[] = {"<f8", "<i4", "<f8"};
    const std::string columns[] = {bytes_of(data.time_stamp), bytes_of(data.tag_id), bytes_of(data.value)};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(names[i]);
        EXPECT_EQ(members[i].name, names[i]);
        EXPECT_EQ(members[i].method, 0);  // stored
        const NpyArray npy = parse_npy(members[i].content);
        EXPECT_EQ(npy.descr, descrs[i]);
        EXPECT_FALSE(npy.fortran_order);
        EXPECT_EQ(npy.length, data.size());
        EXPECT_EQ(npy.data_offset % 64, 0u);
        // Each header is padded to 128 bytes, so the data starts on a 64-byte boundary.
        EXPECT_EQ(npy.data_offset, 128u);
        EXPECT_EQ(npy.data, columns[i]);
    }
}

TEST(NpyHeader, ExactBytesAsNumpyWritesThem) {
    const std::string header = NpzImage::npy_header("<f8", 5);
    ASSERT_EQ(header.size(), 128u);
    // The version bytes 1 and 0 are followed by the little-endian header length 0x76, which is
    // 118: the 128 bytes less this 10-byte prefix.
    EXPECT_EQ(header.substr(0, 10), std::string("\x93NUMPY\x01\x00\x76\x00", 10));
    const std::string dict = "{'descr': '<f8', 'fortran_order': False, 'shape': (5,), }";
    // The dict is padded with spaces and ended with a newline to reach 128 bytes in total.
    EXPECT_EQ(header.substr(10), dict + std::string(128 - 10 - dict.size() - 1, ' ') + "\n");
    for (const std::uint64_t count : {0ull, 9ull, 123456789012ull}) {
        const std::string h = NpzImage::npy_header("<i4", count);
        // Even a twelve-digit shape keeps the header a multiple of 64 bytes.
        EXPECT_EQ(h.size() % 64, 0u);
        EXPECT_EQ(h.back(), '\n');
        EXPECT_NE(h.find("'shape': (" + std::to_string(count) + ",), }"), std::string::npos);
    }
}

TEST(NpzImage, MembersAreStoredNpyArraysOfTheColumns) {
    const SampleArray data = sample_array(1000);
    const NpzImage image(data);
    const std::string npz = image.to_bytes();
    // size() must predict to_bytes exactly, since callers begin a zip member with that size before
    // streaming the bytes.
    EXPECT_EQ(npz.size(), image.size());
    expect_npz_of(npz, data);
}

TEST(NpzImage, EmptyArrayGivesThreeEmptyMembers) {
    const SampleArray data;
    const std::string npz = NpzImage(data).to_bytes();
    // An empty array still yields npy headers and zip records.
    EXPECT_GT(npz.size(), 0u);
    expect_npz_of(npz, data);
}

TEST(NpzImage, EqualArraysGiveEqualBytes) {
    // Two images of equal data must match byte for byte, so nothing in the output varies between
    // runs.
    EXPECT_EQ(NpzImage(sample_array(50)).to_bytes(), NpzImage(sample_array(50)).to_bytes());
}

TEST(NpzImage, Zip64FieldsWhenSizesAndOffsetsPassTheLimit) {
    const SampleArray data = sample_array(100);
    // The second argument lowers the size limit at which Zip64 fields are used to 300 bytes, so a
    // small array exercises them.
    const std::string npz = NpzImage(data, 300).to_bytes();
    expect_npz_of(npz, data, false);
    // Zip64 end record and locator are present.
    EXPECT_NE(npz.find(std::string("PK\x06\x06", 4)), std::string::npos);
    EXPECT_NE(npz.find(std::string("PK\x06\x07", 4)), std::string::npos);
    // Without the forced limit there is none.
    EXPECT_EQ(NpzImage(data).to_bytes().find(std::string("PK\x06\x06", 4)), std::string::npos);
}

TEST(SaveNpzIntoZip, DeflatedMemberHoldsTheNpz) {
    TempDir dir;
    const SampleArray data = sample_array(20000);
    std::uint64_t size = 0;
    {
        ZipWriter zip(dir.file("package.zip"), ZipWriter::OpenMode::create, ZipWriter::Compression::deflate(1));
        // Returns the member's uncompressed size, which the read-back checks against.
        size = save_npz_into_zip(zip, "timeseries/chunk_1.npz", data);
        zip.close();
    }
    const std::vector<ZipMember> members = read_zip(dir.file("package.zip"));
    ASSERT_EQ(members.size(), 1u);
    EXPECT_EQ(members[0].name, "timeseries/chunk_1.npz");
    EXPECT_EQ(members[0].method, 8);
    EXPECT_EQ(members[0].uncompressed_size, size);
    // Compression method 8 is deflate, and the member must shrink.
    EXPECT_LT(members[0].compressed_size, size);
    EXPECT_EQ(members[0].content, NpzImage(data).to_bytes());
    expect_npz_of(members[0].content, data);
}

// The archive bytes when each array is written through the member interface, as
// save_npz_into_zip does, or compressed apart first and added with add_deflated.
std::string archive_of(const TempDir& dir, const std::string& file, const std::vector<SampleArray>& arrays,
                       ZipWriter::Compression compression, bool apart) {
    const std::time_t modified = 1753322400;  // fixed, so that only the data can differ
    ZipWriter zip(dir.file(file), ZipWriter::OpenMode::create, compression);
    for (std::size_t i = 0; i < arrays.size(); ++i) {
        const std::string name = "tsdata/chunk_" + std::to_string(i) + ".npz";
        if (apart) {
            // deflate_npz compresses the image on its own with the archive's compression settings,
            // and add_deflated copies the result in.
            zip.add_deflated(name, deflate_npz(arrays[i], compression), modified);
        } else {
            const NpzImage image(arrays[i]);
            // The image's size is declared before write_to streams its bytes into the open member.
            zip.begin_member(name, image.size(), compression, modified);
            image.write_to([&zip](const char* bytes, std::size_t size) { zip.write(bytes, size); });
            zip.end_member();
        }
        // Even the empty array produces a non-empty member, since its npy headers and zip records
        // remain.
        EXPECT_GT(zip.last_member_compressed_size(), 0u);
    }
    zip.close();
    return zelq::testing::read_file(dir.file(file));
}

TEST(DeflateNpz, CompressedApartGivesTheSameArchiveBytes) {
    TempDir dir;
    SampleArray varied;
    // A large array of varied values exercises compression on more than a trivial pattern.
    for (std::size_t i = 0; i < 300000; ++i) {
        varied.push_back(1704067200.0 + static_cast<double>(i) * 0.37, static_cast<std::int32_t>((i * 7919) % 1000),
                         std::sin(static_cast<double>(i)) * 1000.0);
    }
    const std::vector<SampleArray> arrays = {sample_array(20000), SampleArray(), varied};
    for (const auto compression :
         {ZipWriter::Compression::deflate(1), ZipWriter::Compression::deflate(6), ZipWriter::Compression::stored()}) {
        SCOPED_TRACE("method " + std::to_string(compression.method) + " level " + std::to_string(compression.level));
        const std::string direct = archive_of(dir, "direct.zip", arrays, compression, false);
        const std::string apart = archive_of(dir, "apart.zip", arrays, compression, true);
        EXPECT_EQ(apart.size(), direct.size());
        // The two routes must give identical archives for each setting, stored included.
        EXPECT_TRUE(apart == direct);
        const std::vector<ZipMember> members = read_zip(dir.file("apart.zip"));
        ASSERT_EQ(members.size(), 3u);
        EXPECT_EQ(members[2].content, NpzImage(varied).to_bytes());
    }
}

TEST(SaveNpzIntoZip, EmptyArrayAndUtf8Name) {
    TempDir dir;
    {
        ZipWriter zip(dir.file("p.zip"), ZipWriter::OpenMode::create, ZipWriter::Compression::stored());
        // The zip is not closed explicitly; leaving the scope finishes the archive before it is
        // read.
        EXPECT_GT(save_npz_into_zip(zip, "数据/空块.npz", SampleArray()), 0u);
    }
    const std::vector<ZipMember> members = read_zip(dir.file("p.zip"));
    ASSERT_EQ(members.size(), 1u);
    EXPECT_EQ(members[0].name, "数据/空块.npz");
    // Bit 11 of the general purpose flag marks the name as UTF-8.
    EXPECT_EQ(members[0].flag & (1u << 11), 1u << 11);
    EXPECT_EQ(members[0].method, 0);
    expect_npz_of(members[0].content, SampleArray());
}

TEST(SaveNpzIntoZip, InconsistentColumnsAreRefusedBeforeTheArchiveIsTouched) {
    TempDir dir;
    SampleArray data = sample_array(3);
    // One column shorter than the others makes the array inconsistent.
    data.tag_id.pop_back();
    {
        ZipWriter zip(dir.file("p.zip"));
        zip.add_member("keep.txt", std::string_view("keep"));
        // The throw must come before any member is begun, so keep.txt is the only member
        // afterwards.
        EXPECT_THROW(save_npz_into_zip(zip, "bad.npz", data), StreamrailError);
    }
    const std::vector<ZipMember> members = read_zip(dir.file("p.zip"));
    ASSERT_EQ(members.size(), 1u);
    EXPECT_EQ(members[0].name, "keep.txt");
}

class ZstdSeam : public ::testing::Test {
protected:
    // Reset here so that a failing test does not leave zstd switched off for the tests after it.
    void TearDown() override { set_zstd_disabled_for_testing(false); }
};

TEST_F(ZstdSeam, UnavailableZstdLeavesTheArchiveUntouched) {
    TempDir dir;
    set_zstd_disabled_for_testing(true);
    EXPECT_FALSE(zstd_available());
    {
        ZipWriter zip(dir.file("p.zip"), ZipWriter::OpenMode::create, ZipWriter::Compression::deflate(1));
        zip.add_member("first.txt", std::string_view("first"));
        try {
            save_npz_into_zip_zstd(zip, "chunk.npz.zst", sample_array(10));
            FAIL() << "no error";
        } catch (const StreamrailError& e) {
            EXPECT_EQ(e.kind(), ErrorKind::runtime);
            EXPECT_EQ(std::string(e.what()).rfind("zstd 压缩不可用，请安装 zstd 库 (libzstd) 后重试: ", 0), 0u)
                << e.what();
        }
        // No member may be left open after the refusal, so the archive can still be closed
        // normally.
        EXPECT_FALSE(zip.member_open());
        zip.close();
    }
    const std::vector<ZipMember> members = read_zip(dir.file("p.zip"));
    ASSERT_EQ(members.size(), 1u);
    EXPECT_EQ(members[0].name, "first.txt");
}

#ifdef ZELQ_HAVE_ZSTD
TEST_F(ZstdSeam, ZstdMemberDecompressesToTheSameNpz) {
    TempDir dir;
    const SampleArray data = sample_array(30000);
    std::uint64_t frame_size = 0;
    {
        ZipWriter zip(dir.file("p.zip"), ZipWriter::OpenMode::create, ZipWriter::Compression::deflate(1));
        save_npz_into_zip(zip, "plain.npz", data);
        // Returns the size of the zstd frame, which is then stored as a deflated member.
        frame_size = save_npz_into_zip_zstd(zip, "chunk.npz.zst", data);
        zip.close();
    }
    const std::vector<ZipMember> members = read_zip(dir.file("p.zip"));
    ASSERT_EQ(members.size(), 2u);
    const std::string& frame = members[1].content;
    EXPECT_EQ(members[1].name, "chunk.npz.zst");
    EXPECT_EQ(members[1].method, 8);
    EXPECT_EQ(frame.size(), frame_size);
    // The zip member's uncompressed size equals the frame size, so the zip holds the frame itself,
    // and readers must decompress it with zstd.
    EXPECT_EQ(members[1].uncompressed_size, frame_size);

    // One frame, content size in its header, no checksum.
    const unsigned long long content_size = ZSTD_getFrameContentSize(frame.data(), frame.size());
    // The frame header records the plain npz's size.
    ASSERT_EQ(content_size, members[0].content.size());
    // The frame ends exactly at the end of the member, so there is a single frame.
    EXPECT_EQ(ZSTD_findFrameCompressedSize(frame.data(), frame.size()), frame.size());
    // These four bytes are the zstd frame magic number.
    EXPECT_EQ(frame.substr(0, 4), std::string("\x28\xb5\x2f\xfd", 4));
    EXPECT_EQ(static_cast<unsigned char>(frame[4]) & 0x04, 0);  // Content_Checksum_flag

    std::string npz(content_size, '\0');
    ASSERT_EQ(ZSTD_decompress(npz.data(), npz.size(), frame.data(), frame.size()), content_size);
    EXPECT_EQ(npz, members[0].content);
    expect_npz_of(npz, data);
}
#else
TEST(ZstdBuild, WithoutZstdTheWriterFails) {
    EXPECT_FALSE(zstd_available());
    TempDir dir;
    ZipWriter zip(dir.file("p.zip"));
    try {
        save_npz_into_zip_zstd(zip, "chunk.npz.zst", sample_array(3));
        FAIL() << "no error";
    } catch (const StreamrailError& e) {
        // In a build without zstd, the message ends with that build-time reason.
        EXPECT_EQ(std::string(e.what()), "zstd 压缩不可用，请安装 zstd 库 (libzstd) 后重试: 本程序构建时未链接 zstd");
    }
}
#endif

}  // namespace
}  // namespace zelq::streamrail
