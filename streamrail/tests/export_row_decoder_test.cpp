/*
 * Tests ExportRowDecoder, which is fed a binary COPY export stream in chunks, appends each
 * fixed-width row's time, tag and value to a SampleArray, and reports framing faults from finish.
 * Streams are built with the shared test helpers and decoded under every split into two feeds and
 * also byte by byte, so no result may depend on chunk boundaries. The fault tests fix the message
 * for each kind of damage, and a row that is NULL or breaks the fixed layout is named as needing
 * the CSV export path.
 */
#include "export_row_decoder.h"
#include "streamrail_error.h"
#include "test_streams.h"

#include <gtest/gtest.h>

namespace zelq::streamrail {
namespace {

using test::export_row;
using test::export_row_null_value;
using test::framed;

// Times before the Unix epoch and the largest int4 tag exercise sign handling; 1e30 still fits in
// a float4.
SampleArray expected_samples() {
    SampleArray samples;
    samples.push_back(1704067200.25, 1, 0.5);
    samples.push_back(-0.000001, -3, -2.0);
    samples.push_back(946684800.0, 2147483647, 1e30);
    return samples;
}

std::string stream_of(ValueType type, const SampleArray& samples) {
    std::string rows;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        rows += export_row(type, samples.time_stamp[i], samples.tag_id[i], samples.value[i]);
    }
    return framed(rows);
}

// Feeds the bytes in two chunks cut at split, so split 0 and a split equal to the size also test
// an empty feed.
SampleArray decode(ValueType type, const std::string& bytes, std::size_t split) {
    SampleArray out;
    ExportRowDecoder decoder(type, out);
    decoder.feed(bytes.data(), split);
    decoder.feed(bytes.data() + split, bytes.size() - split);
    decoder.finish();
    return out;
}

std::string failure_of(ValueType type, const std::string& bytes) {
    SampleArray out;
    ExportRowDecoder decoder(type, out);
    decoder.feed(bytes.data(), bytes.size());
    try {
        decoder.finish();
    } catch (const StreamrailError& e) {
        EXPECT_EQ(e.kind(), ErrorKind::invalid_value);
        return e.what();
    }
    return "no failure";
}

TEST(ExportRowDecoder, DecodesUnderEverySplit) {
    for (const ValueType type : {ValueType::float4, ValueType::float8}) {
        SampleArray expected = expected_samples();
        // float4 rows carry the value narrowed to float, so the expected values are narrowed the
        // same way before the bits are compared.
        if (type == ValueType::float4) {
            for (double& v : expected.value) {
                v = static_cast<float>(v);
            }
        }
        const std::string bytes = stream_of(type, expected_samples());
        for (std::size_t split = 0; split <= bytes.size(); ++split) {
            ASSERT_TRUE(same_bits(decode(type, bytes, split), expected)) << "split " << split;
        }
        SampleArray byte_by_byte;
        ExportRowDecoder decoder(type, byte_by_byte);
        for (char c : bytes) {
            decoder.feed(&c, 1);
        }
        decoder.finish();
        EXPECT_TRUE(same_bits(byte_by_byte, expected));
    }
}

TEST(ExportRowDecoder, Float4ValueIsWidenedExactly) {
    SampleArray samples;
    samples.push_back(0.0, 1, 0.1);
    const SampleArray out = decode(ValueType::float4, stream_of(ValueType::float4, samples), 0);
    ASSERT_EQ(out.size(), 1u);
    // 0.1 narrowed to float and widened back is exactly this value, so widening must not round to
    // the nearest short decimal.
    EXPECT_EQ(out.value[0], 0.100000001490116119384765625);
}

TEST(ExportRowDecoder, HeaderAndTrailerOnlyIsEmpty) {
    const std::string bytes = framed("");
    // 21 bytes are the 19-byte header plus the 2-byte trailer; split 10 falls inside the
    // signature.
    ASSERT_EQ(bytes.size(), 21u);
    EXPECT_TRUE(decode(ValueType::float4, bytes, 10).empty());
}

TEST(ExportRowDecoder, HeaderExtensionIsSkippedAndFlagsIgnored) {
    SampleArray samples;
    samples.push_back(12.5, 4, 8.0);
    std::string bytes(PGCOPY_SIGNATURE);
    test::append_be32(bytes, 0x00010000u);  // flags: OIDs bit, not examined
    test::append_be32(bytes, 5);
    bytes += "ext!!";
    bytes += export_row(ValueType::float8, 12.5, 4, 8.0);
    bytes += std::string(PGCOPY_TRAILER);
    for (std::size_t split = 0; split <= bytes.size(); ++split) {
        ASSERT_TRUE(same_bits(decode(ValueType::float8, bytes, split), samples)) << split;
    }
}

TEST(ExportRowDecoder, FramingFaultsAreErrors) {
    const std::string good = stream_of(ValueType::float4, expected_samples());
    EXPECT_EQ(failure_of(ValueType::float4, ""), "COPY BINARY 流头不完整，包可能损坏");
    // 18 bytes hold the whole signature but stop one byte short of the header, so the report is an
    // incomplete header.
    EXPECT_EQ(failure_of(ValueType::float4, good.substr(0, 18)), "COPY BINARY 流头不完整，包可能损坏");
    EXPECT_EQ(failure_of(ValueType::float4, "PGCOPZ\n\xff\r\n" + std::string(11, '\0')), "COPY 返回的不是 BINARY 格式");
    // A short input that already disagrees with the signature is named as the wrong format, not as
    // incomplete.
    EXPECT_EQ(failure_of(ValueType::float4, "hello"), "COPY 返回的不是 BINARY 格式");

    std::string negative_extension(PGCOPY_SIGNATURE);
    test::append_be32(negative_extension, 0);
    test::append_be32(negative_extension, 0xFFFFFFFEu);
    EXPECT_EQ(failure_of(ValueType::float4, negative_extension + "\xff\xff"), "COPY BINARY 流头扩展长度异常: -2");

    // Missing trailer, shortened last row, a stray byte after the trailer.
    EXPECT_EQ(failure_of(ValueType::float4, good.substr(0, good.size() - 2)), "COPY BINARY 流尾异常: b'\\xf2\\xca'");
    // Dropping the last row byte and restoring a trailer leaves the body one byte short of whole
    // rows.
    EXPECT_EQ(failure_of(ValueType::float4, good.substr(0, good.size() - 3) + "\xff\xff"),
              "COPY BINARY 长度不是记录宽的整数倍，包可能损坏");
    // The stray byte becomes the final byte, so the two bytes shown are the trailer's last FF and
    // the x.
    EXPECT_EQ(failure_of(ValueType::float4, good + "x"), "COPY BINARY 流尾异常: b'\\xffx'");
    EXPECT_EQ(failure_of(ValueType::float4, std::string(PGCOPY_HEADER)), "COPY BINARY 流尾异常: b''");
    // Rows of the other width.
    EXPECT_EQ(failure_of(ValueType::float8, good), "COPY BINARY 长度不是记录宽的整数倍，包可能损坏");
}

// A NULL value shortens its row, but the cause named is the NULL, not a damaged stream.
TEST(ExportRowDecoder, NullValueRowIsNamedAsTheCause) {
    for (const ValueType type : {ValueType::float4, ValueType::float8}) {
        const std::string one = export_row(type, 1.0, 1, 1.0);
        const std::string null_row = export_row_null_value(2.0, 1);
        for (const std::string& rows : {one + null_row + one, null_row + one, one + null_row, null_row,
                                        one + null_row + null_row, one + one + one + null_row}) {
            EXPECT_EQ(failure_of(type, framed(rows)), "检测到 NULL 或非定宽字段，请改用 CSV 导出路径");
            for (std::size_t split = 0; split <= framed(rows).size(); ++split) {
                SampleArray out;
                ExportRowDecoder decoder(type, out);
                const std::string bytes = framed(rows);
                decoder.feed(bytes.data(), split);
                decoder.feed(bytes.data() + split, bytes.size() - split);
                try {
                    decoder.finish();
                    ADD_FAILURE() << "no failure at split " << split;
                } catch (const StreamrailError& e) {
                    EXPECT_STREQ(e.what(), "检测到 NULL 或非定宽字段，请改用 CSV 导出路径") << split;
                }
            }
        }
    }
}

TEST(ExportRowDecoder, RowsOfTheRightWidthWithWrongFieldsAreRefused) {
    // A NULL tag padded to the row width, and a row claiming four fields.
    std::string null_tag;
    // A 2-byte count, the time field, a tag length of -1 with no data, the value field, then 4
    // zero bytes: 30 bytes in all, the float4 row width, so only the field check can refuse it.
    test::append_be16(null_tag, 3);
    test::append_be32(null_tag, 8);
    test::append_f64(null_tag, 1.0);
    test::append_be32(null_tag, 0xFFFFFFFFu);
    test::append_be32(null_tag, 4);
    test::append_f32(null_tag, 1.0f);
    null_tag += std::string(4, '\0');
    ASSERT_EQ(null_tag.size(), 30u);
    EXPECT_EQ(failure_of(ValueType::float4, framed(export_row(ValueType::float4, 0.5, 1, 1.0) + null_tag)),
              "检测到 NULL 或非定宽字段，请改用 CSV 导出路径");

    std::string four_fields = export_row(ValueType::float4, 0.5, 1, 1.0);
    four_fields[1] = 4;
    EXPECT_EQ(failure_of(ValueType::float4, framed(four_fields)), "检测到 NULL 或非定宽字段，请改用 CSV 导出路径");

    // A float8 value where float4 rows were asked for cannot pass as a float4 row either.
    std::string wide_value = export_row(ValueType::float4, 0.5, 1, 1.0);
    // Byte 25 is the low byte of the value's length word at offset 22, after the 2-byte count and
    // the 12-byte time and 8-byte tag fields; setting it to 8 claims a float8 value inside a
    // float4 row.
    wide_value[25] = 8;
    EXPECT_EQ(failure_of(ValueType::float4, framed(wide_value)), "检测到 NULL 或非定宽字段，请改用 CSV 导出路径");
}

}  // namespace
}  // namespace zelq::streamrail
