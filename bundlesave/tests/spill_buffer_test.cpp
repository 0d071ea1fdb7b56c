/*
 * Checks SpillBuffer, which keeps appended bytes in memory up to a byte limit and moves them to
 * disk past it, and the CSV parser that reads time stamp, tag and value lines from such a buffer
 * into a SampleArray. Contents are checked by reading them back in small blocks after a rewind.
 */
#include "spill_buffer.h"
#include "chunk_readers.h"
#include "module_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>

namespace {

using zelq::bundlesave::SpillBuffer;
using zelq::streamrail::SampleArray;

std::string read_all(SpillBuffer& buffer) {
    // Rewinding puts the read position at the first byte, so the whole content is read whatever
    // was read before.
    buffer.rewind();
    std::string out;
    // A seven-byte block, smaller than the contents, makes the reads take several steps; read
    // returns 0 at the end, which ends the loop.
    char block[7];
    while (const std::size_t got = buffer.read(block, sizeof block))
        out.append(block, got);
    return out;
}

TEST(SpillBuffer, StaysInMemoryUpToItsLimit) {
    SpillBuffer buffer(16);
    buffer.append("0123456789", 10);
    // 10 + 6 bytes reach the limit of 16 exactly, which still stays in memory.
    buffer.append("abcdef", 6);
    EXPECT_FALSE(buffer.on_disk());
    EXPECT_EQ(read_all(buffer), "0123456789abcdef");
}

TEST(SpillBuffer, MovesToDiskBeyondItsLimitWithTheSameContent) {
    SpillBuffer buffer(16);
    buffer.append("0123456789", 10);
    // 17 bytes pass the limit, so this append moves the content to disk and later appends go there
    // too.
    buffer.append("abcdefg", 7);
    EXPECT_TRUE(buffer.on_disk());
    buffer.append("XYZ", 3);
    EXPECT_EQ(buffer.size(), 20u);
    EXPECT_EQ(read_all(buffer), "0123456789abcdefgXYZ");
    // After close the buffer no longer reports being on disk.
    buffer.close();
    EXPECT_FALSE(buffer.on_disk());
}

class SampleCsvTest : public BundlesaveTest {
protected:
    // The default limit of 1 MiB keeps small texts in memory; a smaller limit makes the parser
    // read from spilled storage.
    static SampleArray parse(const std::string& text, std::size_t limit = 1 << 20) {
        SpillBuffer storage(limit);
        storage.append(text.data(), text.size());
        SampleArray out;
        zelq::bundlesave::detail::parse_sample_csv(storage, out);
        return out;
    }
};

TEST_F(SampleCsvTest, ParsesLinesIntoSamples) {
    const SampleArray samples =
        parse("1753401600.000000,5,0.1\n1753401600.500000,-6,NaN\n-0.5,7,Infinity\n1,8,-1e-05\n");
    ASSERT_EQ(samples.size(), 4u);
    EXPECT_EQ(samples.time_stamp[0], 1753401600.0);
    EXPECT_EQ(samples.tag_id[0], 5);
    EXPECT_EQ(samples.value[0], 0.1);
    EXPECT_EQ(samples.time_stamp[1], 1753401600.5);
    EXPECT_EQ(samples.tag_id[1], -6);
    EXPECT_TRUE(std::isnan(samples.value[1]));
    EXPECT_EQ(samples.time_stamp[2], -0.5);
    EXPECT_TRUE(std::isinf(samples.value[2]));
    EXPECT_EQ(samples.value[3], -1e-05);
}

TEST_F(SampleCsvTest, NoLineGivesNoSampleAndOneLineOne) {
    EXPECT_EQ(parse("").size(), 0u);
    EXPECT_EQ(parse("5,1,2\n").size(), 1u);
    // A last line without a newline still counts as a sample.
    EXPECT_EQ(parse("5,1,2").size(), 1u);
}

TEST_F(SampleCsvTest, LinesAcrossReadBlocksAndSpilledStorage) {
    std::string text;
    const int count = 120000;  // several parse blocks
    for (int i = 0; i < count; ++i) {
        text += std::to_string(1700000000 + i) + ".250000," + std::to_string(i % 97) + "," + std::to_string(i) + ".5\n";
    }
    // Several megabytes of text against a 4096-byte limit spill to disk and span many parse
    // blocks; every 9973rd sample is then checked.
    const SampleArray samples = parse(text, 4096);
    ASSERT_EQ(samples.size(), static_cast<std::size_t>(count));
    for (int i = 0; i < count; i += 9973) {
        EXPECT_EQ(samples.time_stamp[static_cast<std::size_t>(i)], 1700000000.25 + i);
        EXPECT_EQ(samples.tag_id[static_cast<std::size_t>(i)], i % 97);
        EXPECT_EQ(samples.value[static_cast<std::size_t>(i)], i + 0.5);
    }
}

TEST_F(SampleCsvTest, MalformedTextIsAnInvalidValueError) {
    // Wrong field counts, non-numeric or fractional tags, empty fields, a NaN time and a tag
    // beyond 32 bits each throw ExportError, while NaN and infinite values are accepted above.
    for (const std::string text :
         {"1,2\n", "1,2,3,4\n", "x,2,3\n", "1,2.5,3\n", "1,2,abc\n", "1,,3\n", "NaN,1,2\n", "1,99999999999,2\n"}) {
        EXPECT_THROW(parse(text), zelq::bundlesave::ExportError) << text;
    }
}

}  // namespace
