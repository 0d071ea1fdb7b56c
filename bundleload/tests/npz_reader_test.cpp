/*
 * Exercises the npz loader and the streaming scanner on archives built in memory by the test
 * package builder. Valid images in several element types, byte orders and compressions must give
 * back the time_stamp, tag_id and value columns. Malformed images must fail with the exact error
 * texts and exception types asserted here. Most tests build an archive with npz_archive or
 * standard_npz, pass it to load_npz_bytes or load_npz_file, and check the result through
 * expect_samples or message_of. The scan tests then require scan_npz_file to agree with
 * load_npz_file row by row and to repeat its error texts on the same broken inputs.
 */
#include "package_builder.h"

#include "npz_reader.h"
#include "zip_reader.h"

#include <npz_image.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <sstream>

namespace zelq::bundleload {
namespace {

using test::column_bytes;
using test::npy_array;
using test::npy_file;
using test::npz_archive;
using test::Samples;
using test::standard_npz;
using test::TempDir;
using test::write_file;

// Three rows chosen to stress conversion: fractional stamps, a negative tag, the int32 maximum and
// a value near the double range. Most archives below are built from these samples.
const Samples kSamples = {{1753344000.25, 1753344060.5, 1753344120.75}, {7, -3, 2147483647}, {1.5, -0.125, 1e300}};

// Runs the call and returns the what() text of any std::exception it throws, or the marker "(no
// error)" if it returns normally, so tests can compare exact messages.
std::string message_of(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "(no error)";
}

// Uses exact equality on every column, so inputs containing NaN cannot be checked here. The size
// and consistency assertions return from the helper before the loop could index past a short
// column.
void expect_samples(const tsdata_array& array, const Samples& expected) {
    ASSERT_EQ(array.size(), expected.time_stamp.size());
    ASSERT_TRUE(array.columns_consistent());
    for (std::size_t i = 0; i < array.size(); ++i) {
        EXPECT_EQ(array.time_stamp[i], expected.time_stamp[i]) << i;
        EXPECT_EQ(array.tag_id[i], expected.tag_id[i]) << i;
        EXPECT_EQ(array.value[i], expected.value[i]) << i;
    }
}

// Baseline case: the standard three-member image read straight from memory.
TEST(NpzReaderTest, ReadsTheExportersImageFromMemory) {
    const std::string npz = standard_npz(kSamples);
    expect_samples(load_npz_bytes(npz), kSamples);
}

// The values here cannot be compared with ==: a thousand NaN values, then negative zero, the int32
// minimum and negative infinity. The check therefore goes through same_bits instead of
// expect_samples.
TEST(NpzReaderTest, ReadsStreamrailsNpzImageBitForBit) {
    zelq::streamrail::SampleArray array;
    for (int i = 0; i < 1000; ++i) {
        array.push_back(1753344000.0 + i * 0.001, i % 17 - 8, std::nan("") + i);
    }
    array.push_back(-0.0, std::numeric_limits<std::int32_t>::min(), -std::numeric_limits<double>::infinity());
    const std::string npz = zelq::streamrail::NpzImage(array).to_bytes();
    EXPECT_TRUE(zelq::streamrail::same_bits(load_npz_bytes(npz), array));
}

// A fully big-endian image and a mixed one, where only tag_id is big-endian, must decode to the
// same samples. Byte order therefore comes from each member's own descr.
TEST(NpzReaderTest, BothByteOrders) {
    const std::string big = npz_archive({{"time_stamp.npy", npy_array(kSamples.time_stamp, true)},
                                         {"tag_id.npy", npy_array(kSamples.tag_id, true)},
                                         {"value.npy", npy_array(kSamples.value, true)}});
    expect_samples(load_npz_bytes(big), kSamples);
    const std::string mixed = npz_archive({{"time_stamp.npy", npy_array(kSamples.time_stamp, false)},
                                           {"tag_id.npy", npy_array(kSamples.tag_id, true)},
                                           {"value.npy", npy_array(kSamples.value, false)}});
    expect_samples(load_npz_bytes(mixed), kSamples);
}

// Each case uses a different element kind per column. The expected rows show that floating tags
// are truncated toward zero (3.9 gives 3, -3.9 gives -3), that integer and half-precision inputs
// widen to double, and that 1<<53 survives exactly because a double can hold it.
TEST(NpzReaderTest, IntegerAndFloatKindsAreConverted) {
    struct Case {
        std::string time_stamp;
        std::string tag_id;
        std::string value;
    };
    // The last case writes raw half-precision bit patterns with an explicit '<f2' descr, because
    // npy_array has no overload for that width.
    const std::vector<Case> cases = {
        {npy_array(std::vector<std::int64_t>{1753344000, 1753344060}), npy_array(std::vector<std::int16_t>{-5, 300}),
         npy_array(std::vector<float>{1.5f, -2.25f})},
        {npy_array(std::vector<std::uint32_t>{1753344000, 1753344060}, true),
         npy_array(std::vector<std::uint8_t>{251, 44}), npy_array(std::vector<std::int32_t>{15, -1})},
        {npy_array(std::vector<float>{1.0f, 2.5f}), npy_array(std::vector<std::int64_t>{-2147483648LL, 2147483647LL}),
         npy_array(std::vector<std::uint64_t>{1ull << 53, 0})},
        {npy_array(std::vector<double>{0.5, 1.5}), npy_array(std::vector<double>{3.9, -3.9}),
         npy_file("<f2", "(2,)", column_bytes(std::vector<std::uint16_t>{0x3C00, 0xC100}))},
    };
    const std::vector<Samples> expected = {
        {{1753344000.0, 1753344060.0}, {-5, 300}, {1.5, -2.25}},
        {{1753344000.0, 1753344060.0}, {251, 44}, {15.0, -1.0}},
        {{1.0, 2.5}, {-2147483647 - 1, 2147483647}, {9007199254740992.0, 0.0}},
        {{0.5, 1.5}, {3, -3}, {1.0, -2.5}},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const std::string npz = npz_archive(
            {{"time_stamp.npy", cases[i].time_stamp}, {"tag_id.npy", cases[i].tag_id}, {"value.npy", cases[i].value}});
        // Tags every failure reported by expect_samples with the index of its case.
        SCOPED_TRACE(i);
        expect_samples(load_npz_bytes(npz), expected[i]);
    }
}

// The expected text shows the claimed billion elements being weighed against the 24 data bytes
// (three doubles), so the refusal happens before anything is sized from the shape.
TEST(NpzReaderTest, ALyingShapeIsRefusedBeforeAllocation) {
    // Shape claims a billion elements; the data holds three.
    const std::string npz =
        npz_archive({{"time_stamp.npy", npy_file("<f8", "(1000000000,)", column_bytes(kSamples.time_stamp))},
                     {"tag_id.npy", npy_array(kSamples.tag_id)},
                     {"value.npy", npy_array(kSamples.value)}});
    EXPECT_EQ(message_of([&] { load_npz_bytes(npz); }),
              "数组长度与数据不符: time_stamp (形状 1000000000 个元素, 数据 24 字节)");
    EXPECT_THROW(load_npz_bytes(npz), InvalidValueError);
}

TEST(NpzReaderTest, ATruncatedMemberIsRefused) {
    std::string tags = npy_array(kSamples.tag_id);
    // Three int32 tags take 12 bytes. Dropping 2 leaves the 10 bytes named in the expected
    // message.
    tags.resize(tags.size() - 2);  // half an element missing
    const std::string npz = npz_archive({{"time_stamp.npy", npy_array(kSamples.time_stamp)},
                                         {"tag_id.npy", tags},
                                         {"value.npy", npy_array(kSamples.value)}});
    EXPECT_EQ(message_of([&] { load_npz_bytes(npz); }), "数组长度与数据不符: tag_id (形状 3 个元素, 数据 10 字节)");

    // npy_file pads the header so the data starts at a multiple of 64. The first 40 bytes
    // therefore stop inside the header, and the error becomes an incomplete header rather than a
    // length mismatch.
    std::string header_only = npy_array(kSamples.value).substr(0, 40);
    const std::string cut = npz_archive({{"time_stamp.npy", npy_array(kSamples.time_stamp)},
                                         {"tag_id.npy", npy_array(kSamples.tag_id)},
                                         {"value.npy", header_only}});
    EXPECT_EQ(message_of([&] { load_npz_bytes(cut); }), "NPY头不完整: value");
}

// Missing names are reported in the fixed order time_stamp, tag_id, value, whatever members exist.
// An unrelated member counts toward none of them.
TEST(NpzReaderTest, MissingFieldsAreListedInOrder) {
    const std::string ts = npy_array(kSamples.time_stamp);
    const std::string tags = npy_array(kSamples.tag_id);
    const std::string values = npy_array(kSamples.value);
    EXPECT_EQ(message_of([&] {
                  load_npz_bytes(npz_archive({{"time_stamp.npy", ts}}));
              }),
              "npz文件缺少必需字段: ['tag_id', 'value']");
    EXPECT_EQ(message_of([&] {
                  load_npz_bytes(npz_archive({{"tag_id.npy", tags}, {"value.npy", values}}));
              }),
              "npz文件缺少必需字段: ['time_stamp']");
    EXPECT_EQ(message_of([&] {
                  load_npz_bytes(npz_archive({{"quality.npy", values}}));
              }),
              "npz文件缺少必需字段: ['time_stamp', 'tag_id', 'value']");
    EXPECT_THROW(load_npz_bytes(npz_archive({{"time_stamp.npy", ts}})), InvalidValueError);
}

// Member order in the archive does not matter, and an extra quality array is skipped. Three empty
// columns load to an empty result rather than an error.
TEST(NpzReaderTest, ExtraArraysAreIgnoredAndEmptyArraysGiveAnEmptyArray) {
    const std::string npz = npz_archive({{"quality.npy", npy_array(std::vector<std::int16_t>{1, 2, 3})},
                                         {"value.npy", npy_array(kSamples.value)},
                                         {"tag_id.npy", npy_array(kSamples.tag_id)},
                                         {"time_stamp.npy", npy_array(kSamples.time_stamp)}});
    expect_samples(load_npz_bytes(npz), kSamples);
    const std::string empty = standard_npz(Samples{});
    EXPECT_TRUE(load_npz_bytes(empty).empty());
}

// Both a (3, 1) shape and the scalar shape () are refused, and the message carries the dimension
// count.
TEST(NpzReaderTest, ATwoDimensionalArrayIsRefused) {
    const std::string npz =
        npz_archive({{"time_stamp.npy", npy_file("<f8", "(3, 1)", column_bytes(kSamples.time_stamp))},
                     {"tag_id.npy", npy_array(kSamples.tag_id)},
                     {"value.npy", npy_array(kSamples.value)}});
    EXPECT_EQ(message_of([&] { load_npz_bytes(npz); }), "数组必须是一维的: time_stamp (2 维)");
    const std::string scalar =
        npz_archive({{"time_stamp.npy", npy_file("<f8", "()", column_bytes(std::vector<double>{1.0}))},
                     {"tag_id.npy", npy_array(kSamples.tag_id)},
                     {"value.npy", npy_array(kSamples.value)}});
    EXPECT_EQ(message_of([&] { load_npz_bytes(scalar); }), "数组必须是一维的: time_stamp (0 维)");
}

// Each refused descr gets 48 zero bytes, enough for three elements of up to 16 bytes, so only the
// type check can fail. The list includes '|f8', a float without a byte-order mark, and '<f16', a
// float width outside the accepted ones.
TEST(NpzReaderTest, OnlyFloatAndIntegerElementsAreAccepted) {
    const std::vector<std::pair<std::string, std::string>> refused = {
        {"|O", "不支持的数组元素类型 '|O': value"},     {"<U5", "不支持的数组元素类型 '<U5': value"},
        {"|S8", "不支持的数组元素类型 '|S8': value"},   {"<c16", "不支持的数组元素类型 '<c16': value"},
        {"|b1", "不支持的数组元素类型 '|b1': value"},   {"<M8", "不支持的数组元素类型 '<M8': value"},
        {"<f16", "不支持的数组元素类型 '<f16': value"}, {"|f8", "不支持的数组元素类型 '|f8': value"},
    };
    for (const auto& [descr, text] : refused) {
        const std::string npz = npz_archive({{"time_stamp.npy", npy_array(kSamples.time_stamp)},
                                             {"tag_id.npy", npy_array(kSamples.tag_id)},
                                             {"value.npy", npy_file(descr, "(3,)", std::string(48, '\0'))}});
        EXPECT_EQ(message_of([&] { load_npz_bytes(npz); }), text) << descr;
    }
    // A structured array: the descr is a list of fields.
    std::string structured = npy_file("X", "(3,)", column_bytes(kSamples.value));
    // The descr is swapped for a field list after the file is built, so npy_file's quoting does
    // not get in the way.
    const auto at = structured.find("'X'");
    structured.replace(at, 3, "[('a', '<f8')]");
    // The replacement is 11 characters longer than 'X' with its quotes, so the low byte of the
    // version 1 header length must grow by 11. Here it goes from 118 to 129, which still fits in
    // the low byte.
    structured[8] = static_cast<char>(static_cast<unsigned char>(structured[8]) + 11);  // header length
    const std::string npz = npz_archive({{"time_stamp.npy", npy_array(kSamples.time_stamp)},
                                         {"tag_id.npy", npy_array(kSamples.tag_id)},
                                         {"value.npy", structured}});
    EXPECT_EQ(message_of([&] { load_npz_bytes(npz); }), "不支持结构化数组: value");
}

// Tags outside the int32 range must fail, and the position in the message counts from one:
// 2147483648 is reported as element 2. NaN tags, huge floating tags and wide unsigned tags are
// refused as well.
TEST(NpzReaderTest, TagIdsOutsideThe32BitRangeAreErrors) {
    const auto with_tags = [](const std::string& tags) {
        return npz_archive({{"time_stamp.npy", npy_array(kSamples.time_stamp)},
                            {"tag_id.npy", tags},
                            {"value.npy", npy_array(kSamples.value)}});
    };
    const std::string wide = with_tags(npy_array(std::vector<std::int64_t>{1, 2147483648LL, 3}));
    EXPECT_EQ(message_of([&] { load_npz_bytes(wide); }), "tag_id超出32位整数范围: 2147483648 (第 2 个元素)");
    const std::string negative = with_tags(npy_array(std::vector<std::int64_t>{-2147483649LL, 0, 3}));
    EXPECT_EQ(message_of([&] { load_npz_bytes(negative); }), "tag_id超出32位整数范围: -2147483649 (第 1 个元素)");
    const std::string unsigned_wide = with_tags(npy_array(std::vector<std::uint32_t>{1, 2, 4000000000u}));
    EXPECT_THROW(load_npz_bytes(unsigned_wide), InvalidValueError);
    const std::string not_a_number = with_tags(npy_array(std::vector<double>{1.0, std::nan(""), 3.0}));
    EXPECT_THROW(load_npz_bytes(not_a_number), InvalidValueError);
    const std::string huge = with_tags(npy_array(std::vector<double>{1.0, 2.0, 1e12}));
    EXPECT_THROW(load_npz_bytes(huge), InvalidValueError);
}

// The mismatch message measures tag_id against time_stamp and names both counts.
TEST(NpzReaderTest, ArraysOfDifferentLengthsAreRefused) {
    const std::string npz = npz_archive({{"time_stamp.npy", npy_array(kSamples.time_stamp)},
                                         {"tag_id.npy", npy_array(std::vector<std::int32_t>{1, 2})},
                                         {"value.npy", npy_array(kSamples.value)}});
    EXPECT_EQ(message_of([&] { load_npz_bytes(npz); }),
              "npz数组长度不一致: time_stamp 有 3 个元素, tag_id 有 2 个元素");
}

// Method 8 stores each inner .npy deflated. The first member's method is checked so the test knows
// the archive really is compressed.
TEST(NpzReaderTest, DeflatedInnerMembersAndNpyVersionTwo) {
    const std::string deflated = npz_archive({{"time_stamp.npy", npy_array(kSamples.time_stamp)},
                                              {"tag_id.npy", npy_array(kSamples.tag_id)},
                                              {"value.npy", npy_array(kSamples.value)}},
                                             8);
    {
        const ZipReader archive = ZipReader::open_buffer(deflated);
        EXPECT_EQ(archive.members()[0].method, 8);
    }
    expect_samples(load_npz_bytes(deflated), kSamples);

    // NPY version 2 uses a four-byte header length field, and it must load the same as version 1.
    const std::string version_two =
        npz_archive({{"time_stamp.npy", npy_file("<f8", "(3,)", column_bytes(kSamples.time_stamp), 2)},
                     {"tag_id.npy", npy_array(kSamples.tag_id)},
                     {"value.npy", npy_array(kSamples.value)}});
    expect_samples(load_npz_bytes(version_two), kSamples);
}

// Bytes that are not a ZIP at all raise ZipError. A ZIP member without the NPY magic gives a
// message naming that field.
TEST(NpzReaderTest, BytesThatAreNoArchiveOrNoNpy) {
    EXPECT_THROW(load_npz_bytes("plain text, not a zip"), ZipError);
    const std::string not_npy = npz_archive({{"time_stamp.npy", "hello"},
                                             {"tag_id.npy", npy_array(kSamples.tag_id)},
                                             {"value.npy", npy_array(kSamples.value)}});
    EXPECT_EQ(message_of([&] { load_npz_bytes(not_npy); }), "不是NPY数组: time_stamp");
}

// The missing path ends in .txt yet reports not-found, which shows existence is checked before the
// suffix. The suffix test is case-sensitive. A directory named .npz passes both checks and fails
// only when it is opened as a ZIP.
TEST(NpzReaderTest, PathsAreCheckedForExistenceThenSuffix) {
    TempDir dir;
    const std::string missing = dir.file("data.txt");
    EXPECT_EQ(message_of([&] { load_npz_file(missing); }), "文件不存在: " + missing);
    EXPECT_THROW(load_npz_file(missing), FileNotFoundError);

    const std::string capital = dir.file("chunk.NPZ");
    write_file(capital, standard_npz(kSamples));
    EXPECT_EQ(message_of([&] { load_npz_file(capital); }), "文件必须是npz格式: " + capital);
    EXPECT_THROW(load_npz_file(capital), InvalidValueError);

    const std::string folder = dir.file("folder.npz");
    std::filesystem::create_directory(folder);
    EXPECT_THROW(load_npz_file(folder), ZipError);

    const std::string good = dir.file("chunk_20250724_080000.npz");
    write_file(good, standard_npz(kSamples));
    expect_samples(load_npz_file(good), kSamples);
    // The const char* overload must behave like the std::string one.
    expect_samples(load_npz_file(good.c_str()), kSamples);
}

// Loading from a stream must leave it usable: after clear() and seekg(0), the same stream loads
// again to identical samples.
TEST(NpzReaderTest, AStreamIsReadWholeAndStaysUsable) {
    std::istringstream stream(standard_npz(kSamples));
    expect_samples(load_npz_file(stream), kSamples);
    stream.clear();
    stream.seekg(0);
    expect_samples(load_npz_file(stream), kSamples);
}

// parse_npy returns a view whose data equals the bytes after the header, with kind, item size and
// byte order taken from the descr.
TEST(NpyHeaderTest, ParsesTheDictionaryForms) {
    const std::string data = column_bytes(std::vector<std::int32_t>{1, 2});
    const NpyArrayView view = parse_npy(npy_file(">i4", "(2,)", data), "x");
    EXPECT_EQ(view.type.kind, NpyElementType::Kind::signed_integer);
    EXPECT_EQ(view.type.item_size, 4u);
    EXPECT_TRUE(view.type.big_endian);
    EXPECT_EQ(view.length, 2u);
    EXPECT_EQ(view.data, data);

    // Key order and quoting are free; a trailing comma is optional.
    std::string reordered = "\x93NUMPY\x01";
    reordered.push_back('\0');
    const std::string header = "{\"shape\": (2,), \"fortran_order\": True, \"descr\": \"<i4\"}\n";
    reordered.push_back(static_cast<char>(header.size()));
    reordered.push_back('\0');
    reordered += header + data;
    EXPECT_EQ(parse_npy(reordered, "x").length, 2u);

    // An unterminated tuple, a negative extent and an extent beyond 64 bits must all raise
    // InvalidValueError.
    EXPECT_THROW(parse_npy(npy_file("<i4", "(2,", data), "x"), InvalidValueError);
    EXPECT_THROW(parse_npy(npy_file("<i4", "(-2,)", data), "x"), InvalidValueError);
    EXPECT_THROW(parse_npy(npy_file("<i4", "(99999999999999999999999,)", data), "x"), InvalidValueError);
}

}  // namespace
}  // namespace zelq::bundleload

namespace zelq::bundleload {
namespace {

// An NPY file whose data starts at an offset that is no multiple of 8, so blocks split elements.
std::string unaligned_npy(const std::string& descr, std::size_t count, const std::string& data) {
    std::string header =
        "{'descr': '" + descr + "', 'fortran_order': False, 'shape': (" + std::to_string(count) + ",), }";
    // The prefix is 10 bytes and the newline adds one, so padding stops once the data offset is 3
    // modulo 8. For example, a 64-character dictionary puts the data at 10 + 64 + 1 = 75.
    while ((10 + header.size() + 1) % 8 != 3)
        header += ' ';
    header += '\n';
    std::string bytes = "\x93NUMPY\x01";
    bytes += '\0';
    // The two-byte little-endian header length required by version 1.
    bytes += static_cast<char>(header.size() & 0xFF);
    bytes += static_cast<char>(header.size() >> 8);
    return bytes + header + data;
}

// The streaming scan agrees with the whole-file reader: same rows, ends, order, distinct tags,
// and the same error texts, whatever the element types, byte orders or inner compression.
TEST(NpzScanTest, AgreesWithTheWholeFileReader) {
    TempDir dir;
    zelq::streamrail::SampleArray large;
    for (int i = 0; i < 300000; ++i)
        large.push_back(1753344000.0 + i * 0.5, i % 1013, i * 0.25);
    const Samples unordered = {{5.0, 3.0, 9.0}, {1, 1, 2}, {0.0, 0.0, 0.0}};
    // The images cover a 300000-row column, ordered and unordered stamps, deflated big-endian and
    // narrowed types, and unaligned data both stored and deflated. They also include all-empty
    // columns.
    const std::vector<std::string> images = {
        zelq::streamrail::NpzImage(large).to_bytes(),
        standard_npz(kSamples),
        standard_npz(unordered),
        npz_archive({{"time_stamp.npy", npy_array(kSamples.time_stamp, true)},
                     {"tag_id.npy", npy_array(std::vector<std::int64_t>{7, -3, 2147483647}, true)},
                     {"value.npy", npy_array(std::vector<float>{1.5f, 2.5f, 3.5f})}},
                    8),
        npz_archive({{"time_stamp.npy", unaligned_npy("<f8", large.size(), column_bytes(large.time_stamp))},
                     {"tag_id.npy", unaligned_npy("<i4", large.size(), column_bytes(large.tag_id))},
                     {"value.npy", unaligned_npy("<f8", large.size(), column_bytes(large.value))}}),
        npz_archive({{"time_stamp.npy", unaligned_npy("<f8", large.size(), column_bytes(large.time_stamp))},
                     {"tag_id.npy", unaligned_npy("<i4", large.size(), column_bytes(large.tag_id))},
                     {"value.npy", unaligned_npy("<f8", large.size(), column_bytes(large.value))}},
                    8),
        npz_archive({{"time_stamp.npy", npy_array(std::vector<double>{})},
                     {"tag_id.npy", npy_array(std::vector<std::int32_t>{})},
                     {"value.npy", npy_array(std::vector<double>{})}}),
    };
    for (std::size_t k = 0; k < images.size(); ++k) {
        SCOPED_TRACE(k);
        const std::string path = dir.file("image.npz");
        write_file(path, images[k]);
        const tsdata_array whole = load_npz_file(path);
        std::uint64_t checked = 0;
        // The callback must see rows in order starting at zero, each carrying the stamp the
        // whole-file reader produced for that row.
        const npz_scan scan = scan_npz_file(path, [&](std::uint64_t row, double time_stamp) {
            EXPECT_EQ(row, checked);
            EXPECT_EQ(time_stamp, whole.time_stamp[row]);
            ++checked;
        });
        EXPECT_EQ(scan.rows, whole.size());
        EXPECT_EQ(checked, whole.size());
        // first and last are compared only when there is at least one row.
        if (!whole.empty()) {
            EXPECT_EQ(scan.first, whole.time_stamp.front());
            EXPECT_EQ(scan.last, whole.time_stamp.back());
        }
        EXPECT_EQ(scan.ascending, std::is_sorted(whole.time_stamp.begin(), whole.time_stamp.end()));
        // Counts distinct tags by sorting a copy and measuring what std::unique keeps.
        std::vector<std::int32_t> tags = whole.tag_id;
        std::sort(tags.begin(), tags.end());
        EXPECT_EQ(scan.unique_tags, static_cast<std::uint64_t>(std::unique(tags.begin(), tags.end()) - tags.begin()));
    }
}

// Each broken image is first loaded whole to get the reference text, and ASSERT_NE makes sure that
// load really failed. The scan must then throw exactly the same text.
TEST(NpzScanTest, RefusesWhatTheWholeFileReaderRefusesWithItsTexts) {
    TempDir dir;
    const std::string good_time = npy_array(kSamples.time_stamp);
    const std::string good_value = npy_array(kSamples.value);
    // The cases are a missing tag_id, a short tag_id, a tag beyond int32, a non-NPY member, a
    // member cut to 9 bytes, a shape claiming 5 elements over 3, and a complex descr.
    const std::vector<std::string> images = {
        npz_archive({{"time_stamp.npy", good_time}, {"value.npy", good_value}}),
        npz_archive({{"time_stamp.npy", good_time},
                     {"tag_id.npy", npy_array(std::vector<std::int32_t>{1, 2})},
                     {"value.npy", good_value}}),
        npz_archive({{"time_stamp.npy", good_time},
                     {"tag_id.npy", npy_array(std::vector<std::int64_t>{1, 2, 1LL << 40})},
                     {"value.npy", good_value}}),
        npz_archive({{"time_stamp.npy", "not an array"},
                     {"tag_id.npy", npy_array(kSamples.tag_id)},
                     {"value.npy", good_value}}),
        npz_archive({{"time_stamp.npy", good_time.substr(0, 9)},
                     {"tag_id.npy", npy_array(kSamples.tag_id)},
                     {"value.npy", good_value}}),
        npz_archive({{"time_stamp.npy", npy_file("<f8", "(5,)", column_bytes(kSamples.time_stamp))},
                     {"tag_id.npy", npy_array(kSamples.tag_id)},
                     {"value.npy", good_value}}),
        npz_archive({{"time_stamp.npy", npy_file("<c16", "(3,)", std::string(48, '\0'))},
                     {"tag_id.npy", npy_array(kSamples.tag_id)},
                     {"value.npy", good_value}}),
    };
    for (std::size_t k = 0; k < images.size(); ++k) {
        SCOPED_TRACE(k);
        const std::string path = dir.file("broken.npz");
        write_file(path, images[k]);
        const std::string expected = message_of([&] { load_npz_file(path); });
        ASSERT_NE(expected, "(no error)");
        EXPECT_EQ(message_of([&] { scan_npz_file(path, [](std::uint64_t, double) {}); }), expected);
    }
}

}  // namespace
}  // namespace zelq::bundleload
