/*
 * Tests the two layers that take tuple bytes out of a binary COPY stream. CopyStreamUnframer
 * receives fed chunks, checks the header and trailer, and passes only the tuple bytes to a sink
 * callback, gathering at least block bytes per write except the last. Its finish reports the tuple
 * byte count and raises any framing fault. TupleWalker steps through raw tuples across walk calls,
 * counting them and checking field counts and lengths, and reports faults through failed, failure
 * and at_tuple_boundary instead of throwing.
 */
#include "copy_stream_unframer.h"
#include "streamrail_error.h"
#include "test_streams.h"
#include "tuple_walker.h"

#include <gtest/gtest.h>

#include <vector>

namespace zelq::streamrail {
namespace {

using test::framed;
using test::raw_tuple;

// Three tuples, one of them with a NULL value: the raw stream carries whatever the server sent.
std::string sample_tuples() {
    std::string time;
    test::append_be64(time, 42);
    // This tuple's value field has length -1, a NULL, which the unframer must pass on untouched.
    std::string null_value = test::tuple_start(time, 9);
    test::append_be32(null_value, 0xFFFFFFFFu);
    // A value whose last byte is FF, so a lone FF at a block end is not always the trailer.
    std::string ff_tail = raw_tuple(-1, -1, 0.0f);
    ff_tail.back() = '\xff';
    return raw_tuple(0, 1, 1.5f) + null_value + ff_tail + raw_tuple(-PG_EPOCH_MICROS, 7, -2.0f);
}

struct Output {
    std::vector<std::string> writes;
    std::string all() const {
        std::string bytes;
        for (const std::string& w : writes) {
            bytes += w;
        }
        return bytes;
    }
};

// Each unframer expects three fields per tuple and stores each sink call in output as a string of
// its own.
CopyStreamUnframer make_unframer(Output& output, std::size_t block) {
    return CopyStreamUnframer(
        3, block, [&output](const char* data, std::size_t size) { output.writes.emplace_back(data, size); });
}

std::string unframe_failure(const std::string& bytes) {
    Output output;
    CopyStreamUnframer unframer = make_unframer(output, 1 << 20);
    unframer.feed(bytes.data(), bytes.size());
    try {
        unframer.finish();
    } catch (const StreamrailError& e) {
        EXPECT_EQ(e.kind(), ErrorKind::invalid_value);
        // With a 1 MiB block nothing is flushed during feed, and a failing finish must not flush
        // either, so the sink has received nothing.
        EXPECT_TRUE(output.writes.empty());
        return e.what();
    }
    return "no failure";
}

TEST(CopyStreamUnframer, SameBytesUnderEverySplitOfTwoAndThreeBlocks) {
    const std::string tuples = sample_tuples();
    const std::string stream = framed(tuples);
    // Every pair of cut points, including empty first, middle or last chunks, must give the same
    // output, so no header, trailer or tuple boundary may depend on where a chunk ends.
    for (std::size_t first = 0; first <= stream.size(); ++first) {
        for (std::size_t second = first; second <= stream.size(); ++second) {
            Output output;
            CopyStreamUnframer unframer = make_unframer(output, 1 << 20);
            unframer.feed(stream.data(), first);
            unframer.feed(stream.data() + first, second - first);
            unframer.feed(stream.data() + second, stream.size() - second);
            ASSERT_EQ(unframer.finish(), tuples.size()) << first << "/" << second;
            ASSERT_EQ(output.all(), tuples) << first << "/" << second;
            ASSERT_EQ(output.writes.size(), 1u);
        }
    }
}

TEST(CopyStreamUnframer, ByteByByteWithBlockOneWritesAsItGoes) {
    const std::string tuples = sample_tuples();
    const std::string stream = framed(tuples);
    Output output;
    CopyStreamUnframer unframer = make_unframer(output, 1);
    for (char c : stream) {
        unframer.feed(&c, 1);
    }
    EXPECT_EQ(unframer.finish(), tuples.size());
    EXPECT_EQ(output.all(), tuples);
    // With a block of 1, each fed byte can be flushed at once, so many small writes are expected
    // and none of them may be empty.
    EXPECT_GT(output.writes.size(), 50u);
    for (const std::string& w : output.writes) {
        EXPECT_FALSE(w.empty());
    }
}

TEST(CopyStreamUnframer, WritesAreAtLeastTheBlockExceptTheLast) {
    const std::string tuples = sample_tuples();
    const std::string stream = framed(tuples);
    Output output;
    CopyStreamUnframer unframer = make_unframer(output, 40);
    for (std::size_t pos = 0; pos < stream.size(); pos += 7) {
        unframer.feed(stream.data() + pos, std::min<std::size_t>(7, stream.size() - pos));
    }
    unframer.finish();
    EXPECT_EQ(output.all(), tuples);
    ASSERT_GE(output.writes.size(), 2u);
    for (std::size_t i = 0; i + 1 < output.writes.size(); ++i) {
        EXPECT_GE(output.writes[i].size(), 40u);
    }
}

TEST(CopyStreamUnframer, EmptyRangeWritesNothing) {
    Output output;
    CopyStreamUnframer unframer = make_unframer(output, 1);
    const std::string stream = framed("");
    unframer.feed(stream.data(), stream.size());
    EXPECT_EQ(unframer.finish(), 0u);
    EXPECT_TRUE(output.writes.empty());
}

TEST(CopyStreamUnframer, FramingFaultsAreErrors) {
    const std::string tuples = sample_tuples();
    const std::string stream = framed(tuples);
    EXPECT_EQ(unframe_failure(""), "COPY BINARY 流头不完整，包可能损坏");
    // 12 bytes hold the 11-byte signature but fall short of the 19-byte header, so the fault is an
    // incomplete header rather than a wrong format.
    EXPECT_EQ(unframe_failure(stream.substr(0, 12)), "COPY BINARY 流头不完整，包可能损坏");
    EXPECT_EQ(unframe_failure("COPY\n" + stream), "COPY 返回的不是 BINARY 格式");
    // The last two bytes are not the trailer: the message shows them.
    EXPECT_EQ(unframe_failure(std::string(PGCOPY_HEADER) + tuples), "COPY BINARY 流尾异常: b'\\x00\\x00'");
    EXPECT_EQ(unframe_failure(std::string(PGCOPY_HEADER) + tuples + std::string(2, '\0')),
              "COPY BINARY 流尾异常: b'\\x00\\x00'");
    // Bytes after a genuine trailer are a fault too; the message shows the last two bytes of the
    // stream.
    EXPECT_EQ(unframe_failure(stream + "\xff\xff"), "COPY BINARY 流尾异常: b'\\xff\\xff'");
    EXPECT_EQ(unframe_failure(std::string(PGCOPY_HEADER) + "\xff"), "COPY BINARY 流尾异常: b'\\xff'");
    EXPECT_EQ(unframe_failure(std::string(PGCOPY_HEADER)), "COPY BINARY 流尾异常: b''");
    // A stream that stops inside a tuple whose bytes happen to end in FF FF.
    std::string cut = std::string(PGCOPY_HEADER) + raw_tuple(0, 1, 1.0f).substr(0, 20);
    // Only 20 bytes of a 30-byte tuple are present, so the unframer must track its place in the
    // tuple rather than judge by the final two bytes.
    cut[cut.size() - 2] = '\xff';
    cut[cut.size() - 1] = '\xff';
    EXPECT_EQ(unframe_failure(cut), "COPY BINARY 流在元组中途结束，包可能损坏");
    // Four fields where three are due, and a negative length other than -1.
    std::string four = raw_tuple(0, 1, 1.0f);
    // Byte 1 is the low byte of the 16-bit field count, so the second tuple claims 4 fields; the
    // message numbers tuples from 1.
    four[1] = 4;
    EXPECT_EQ(unframe_failure(framed(raw_tuple(5, 1, 1.0f) + four)),
              "COPY BINARY 元组字段数异常: 第 2 个元组有 4 个字段，应为 3 个");
    std::string bad_length = raw_tuple(0, 1, 1.0f);
    // Bytes 14 to 17 are the length word of the second field, after the 2-byte count and the first
    // field's 4-byte length and 8-byte time; set to FF FF FF F0, they read as -16.
    bad_length[14] = '\xff';
    bad_length[15] = '\xff';
    bad_length[16] = '\xff';
    bad_length[17] = '\xf0';
    EXPECT_EQ(unframe_failure(framed(bad_length)), "COPY BINARY 字段长度异常: 第 1 个元组的字段长度为 -16");
}

TEST(CopyStreamUnframer, SinkFailurePropagates) {
    const std::string stream = framed(sample_tuples());
    // With a block of 1 the sink runs during feed, so its exception must come out of feed itself.
    CopyStreamUnframer unframer(3, 1, [](const char*, std::size_t) { throw std::runtime_error("disk full"); });
    EXPECT_THROW(unframer.feed(stream.data(), stream.size()), std::runtime_error);
}

TEST(TupleWalker, RawStreamUnderEverySplit) {
    const std::string tuples = sample_tuples();
    for (std::size_t split = 0; split <= tuples.size(); ++split) {
        // The walker is given the tuples without header or trailer and expects three fields each;
        // out receives the walked bytes and may be null when only checking is wanted.
        TupleWalker walker(3, false);
        std::string out;
        walker.walk(reinterpret_cast<const unsigned char*>(tuples.data()), split, &out);
        walker.walk(reinterpret_cast<const unsigned char*>(tuples.data()) + split, tuples.size() - split, &out);
        ASSERT_FALSE(walker.failed()) << split << walker.failure();
        ASSERT_TRUE(walker.at_tuple_boundary()) << split;
        ASSERT_EQ(walker.tuples(), 4u);
        ASSERT_EQ(out, tuples);
    }
}

TEST(TupleWalker, TruncatedStreamIsNeverAtABoundaryUnderEverySplit) {
    const std::string tuples = sample_tuples();
    // Each tuple here is 30 bytes, so cutting 1 to 29 bytes always ends inside the last tuple;
    // truncation alone is not a failure, and only the boundary flag shows it.
    for (std::size_t cut = 1; cut < 30; ++cut) {
        const std::string shortened = tuples.substr(0, tuples.size() - cut);
        for (std::size_t split = 0; split <= shortened.size(); ++split) {
            TupleWalker walker(3, false);
            walker.walk(reinterpret_cast<const unsigned char*>(shortened.data()), split, nullptr);
            walker.walk(reinterpret_cast<const unsigned char*>(shortened.data()) + split, shortened.size() - split,
                        nullptr);
            ASSERT_FALSE(walker.failed());
            ASSERT_FALSE(walker.at_tuple_boundary()) << cut << "/" << split;
        }
    }
}

TEST(TupleWalker, TrailerInARawStreamIsAWrongFieldCount) {
    // Without framing, the trailer's FF FF reads as a field count of -1 for a second tuple.
    const std::string bytes = raw_tuple(0, 1, 1.0f) + std::string(PGCOPY_TRAILER);
    TupleWalker walker(3, false);
    walker.walk(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), nullptr);
    ASSERT_TRUE(walker.failed());
    EXPECT_EQ(walker.failure(), "COPY BINARY 元组字段数异常: 第 2 个元组有 -1 个字段，应为 3 个");
}

TEST(TupleWalker, FieldCountMustMatchTheColumns) {
    const std::string bytes = raw_tuple(0, 1, 1.0f);
    TupleWalker walker(2, false);
    walker.walk(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), nullptr);
    EXPECT_EQ(walker.failure(), "COPY BINARY 元组字段数异常: 第 1 个元组有 3 个字段，应为 2 个");
}

}  // namespace
}  // namespace zelq::streamrail
