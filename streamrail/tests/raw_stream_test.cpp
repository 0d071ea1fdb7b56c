/*
 * Tests the raw byte streams: `stream_export_chunk` writes a time range of tsdata as binary COPY
 * tuples to a sink, and `stream_import_chunk` reads such tuples from a source into a table. The
 * fixture seeds five samples and an empty `target` table. Exported bytes are fed back through
 * sources that return small or large pieces. The failure tests check that framing faults, server
 * refusals and throwing callbacks store no rows and leave the connection idle with no open
 * transaction.
 */
#include "raw_stream.h"
#include "server_fixture.h"
#include "streamrail_error.h"
#include "tuple_walker.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace zelq::streamrail {
namespace {

using test::ServerTest;

// A sink that keeps each write's size apart from the joined bytes, so tests can count flushes as
// well as compare content.
struct Collected {
    std::vector<std::size_t> writes;
    std::string bytes;
    ByteSink sink() {
        return [this](const char* data, std::size_t size) {
            writes.push_back(size);
            bytes.append(data, size);
        };
    }
};

// A source that hands out `bytes` in pieces of `piece` bytes (never more than asked).
ByteSource source_of(const std::string& bytes, std::size_t piece) {
    // The read position sits behind a shared pointer, so every copy of the returned function
    // advances the same position.
    auto position = std::make_shared<std::size_t>(0);
    return [&bytes, piece, position](char* buffer, std::size_t capacity) {
        // Each call hands out the smallest of the piece size, the caller's capacity and what is
        // left. For example, a piece of 7, a capacity of 64 and 100 bytes left give 7. At the end
        // it returns 0.
        const std::size_t size = std::min({piece, capacity, bytes.size() - *position});
        std::copy_n(bytes.data() + *position, size, buffer);
        *position += size;
        return size;
    };
}

class RawStreamTest : public ServerTest {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        // Five samples: the 00:10 one has quality 0, and the 01:00 one sits exactly on the
        // exported range's end. Only three rows are left for export.
        insert_sample("'2024-01-01 00:00:00+00'", 2, "1.5", "256");
        insert_sample("'2024-01-01 00:00:00.000001+00'", 1, "NULL");
        insert_sample("'2024-01-01 00:10:00+00'", 3, "3.5", "0");
        insert_sample("'2024-01-01 00:20:00+00'", 4, "-4.25");
        insert_sample("'2024-01-01 01:00:00+00'", 5, "5");
        exec("CREATE TABLE target (LIKE tsdata INCLUDING ALL)");
    }
    // The byte count `stream_export_chunk` returns must equal what reached the sink; `block` is
    // passed through as the export's buffering size.
    std::string export_range(Collected& out, std::size_t block = 1048576) {
        const std::uint64_t written =
            stream_export_chunk(conn(), "2024-01-01 00:00:00+00", "2024-01-01 01:00:00+00", out.sink(), block);
        EXPECT_EQ(written, out.bytes.size());
        return out.bytes;
    }
};

TEST_F(RawStreamTest, ExportThenImportRecreatesTheSamples) {
    Collected out;
    const std::string tuples = export_range(out);
    TupleWalker walker(3, false);
    walker.walk(reinterpret_cast<const unsigned char*>(tuples.data()), tuples.size(), nullptr);
    EXPECT_TRUE(walker.at_tuple_boundary());
    // The first write holds every tuple: the default 1 MiB block is larger than the whole export.
    EXPECT_EQ(walker.tuples(), 3u);  // quality 0 and the end instant are left out; NULL value kept
    EXPECT_EQ(out.writes.size(), 1u);

    // Pieces of 1, 7 and 1 MiB are read with a 64-byte import buffer, so tuples and their length
    // fields arrive split across reads as well as whole.
    for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{1 << 20}}) {
        exec("TRUNCATE target");
        EXPECT_EQ(stream_import_chunk(conn(), source_of(tuples, piece), "target", 64), tuples.size());
        // Quality is not exported, so the imported rows must match the kept source rows with a
        // NULL quality.
        EXPECT_EQ(rows("SELECT time_stamp, tag_id, value, value_quality FROM target ORDER BY time_stamp"),
                  rows("SELECT time_stamp, tag_id, value, NULL FROM tsdata WHERE time_stamp < '2024-01-01 01:00:00+00' "
                       "AND (value_quality = 256 OR value_quality IS NULL) ORDER BY time_stamp"));
    }
}

TEST_F(RawStreamTest, EmptyRangeWritesNothing) {
    Collected out;
    // A range holding no rows returns 0 and never calls the sink.
    EXPECT_EQ(stream_export_chunk(conn(), "2030-01-01 00:00:00+00", "2030-01-02 00:00:00+00", out.sink()), 0u);
    EXPECT_TRUE(out.writes.empty());
}

TEST_F(RawStreamTest, BlockSizeSetsTheWrites) {
    Collected one_byte_blocks;
    // With a 1-byte block each received message is flushed on its own. A message is never split,
    // so three tuples make three writes.
    const std::string tuples = export_range(one_byte_blocks, 1);
    EXPECT_EQ(one_byte_blocks.writes.size(), 3u);  // the server sends one tuple per message
    Collected large;
    // With a 1 GiB block the same bytes come out in a single write.
    EXPECT_EQ(export_range(large, 1 << 30), tuples);
    EXPECT_EQ(large.writes.size(), 1u);
}

TEST_F(RawStreamTest, FailingSinkEndsTheCopy) {
    // The sink's own exception comes out unchanged, and the COPY is ended: the connection is idle
    // again and tsdata still has its five rows.
    EXPECT_THROW(stream_export_chunk(
                     conn(), "2024-01-01 00:00:00+00", "2024-01-01 01:00:00+00",
                     [](const char*, std::size_t) { throw std::runtime_error("disk full"); }, 1),
                 std::runtime_error);
    EXPECT_EQ(PQtransactionStatus(conn()), PQTRANS_IDLE);
    EXPECT_EQ(value("SELECT count(*) FROM tsdata"), "5");
}

TEST_F(RawStreamTest, EmptySourceStoresNothing) {
    EXPECT_EQ(stream_import_chunk(conn(), source_of("", 10), "target"), 0u);
    EXPECT_EQ(value("SELECT count(*) FROM target"), "0");
}

TEST_F(RawStreamTest, FramingFaultsAndServerRefusalsStoreNothing) {
    Collected out;
    const std::string tuples = export_range(out);
    // Each case feeds `bytes` in 5-byte pieces and expects a StreamrailError of the given kind.
    // The message is compared only when one is given. `target` must stay empty and the connection
    // idle.
    const auto expect_failure = [&](const std::string& bytes, const std::vector<std::string>& columns,
                                    const std::string& message, ErrorKind kind) {
        try {
            stream_import_chunk(conn(), source_of(bytes, 5), "target", 1048576, columns);
            ADD_FAILURE() << "no error for " << message;
        } catch (const StreamrailError& e) {
            EXPECT_EQ(e.kind(), kind);
            if (!message.empty()) {
                EXPECT_EQ(std::string(e.what()), message);
            }
        }
        EXPECT_EQ(PQtransactionStatus(conn()), PQTRANS_IDLE);
        EXPECT_EQ(value("SELECT count(*) FROM target"), "0");
    };
    const std::vector<std::string> standard = {"time_stamp", "tag_id", "value"};
    // Dropping the last byte leaves the final tuple incomplete, which the import reports as an
    // invalid value.
    expect_failure(tuples.substr(0, tuples.size() - 1), standard, "COPY BINARY 流在元组中途结束，包可能损坏",
                   ErrorKind::invalid_value);
    // Two columns are named while every tuple carries three fields. The tuple count is checked
    // before anything reaches the table.
    expect_failure(tuples, {"time_stamp", "tag_id"}, "COPY BINARY 元组字段数异常: 第 1 个元组有 3 个字段，应为 2 个",
                   ErrorKind::invalid_value);
    // Feeding the tuples twice repeats their keys. The server refuses the second copy, and the
    // first copy is rolled back with it.
    expect_failure(tuples + tuples, standard, "", ErrorKind::database);  // duplicate keys

    exec("CREATE TABLE wide_target (time_stamp timestamptz, tag_id integer, value double precision)");
    try {
        // `wide_target` expects an 8-byte double, but the binary tuples carry a 4-byte real. The
        // server rejects the mismatch as a database error.
        stream_import_chunk(conn(), source_of(tuples, 100), "wide_target");
        ADD_FAILURE() << "a real value fed into double precision was accepted";
    } catch (const StreamrailError& e) {
        EXPECT_EQ(e.kind(), ErrorKind::database);
    }
    EXPECT_EQ(value("SELECT count(*) FROM wide_target"), "0");
}

TEST_F(RawStreamTest, FailingSourceStoresNothing) {
    Collected out;
    const std::string tuples = export_range(out);
    int calls = 0;
    // The first call hands over 40 bytes of real tuples, and the second call throws. The import
    // has started by then, so this tests that a mid-stream failure stores nothing.
    const ByteSource failing = [&](char* buffer, std::size_t capacity) -> std::size_t {
        if (++calls > 1) {
            throw std::runtime_error("read error");
        }
        const std::size_t size = std::min<std::size_t>(capacity, 40);
        std::copy_n(tuples.data(), size, buffer);
        return size;
    };
    EXPECT_THROW(stream_import_chunk(conn(), failing, "target"), std::runtime_error);
    EXPECT_EQ(PQtransactionStatus(conn()), PQTRANS_IDLE);
    EXPECT_EQ(value("SELECT count(*) FROM target"), "0");
}

TEST_F(RawStreamTest, MixedCaseNamesAreQuotedIdentifiers) {
    Collected out;
    const std::string tuples = export_range(out);
    exec("CREATE TABLE \"Raw\" (\"Ts\" timestamptz, \"Tag\" integer, \"Val\" real, q smallint DEFAULT 7)");
    // Mixed-case table and column names must reach the server quoted. Column q is not listed, so
    // it takes its default of 7.
    EXPECT_EQ(stream_import_chunk(conn(), source_of(tuples, 1000), "Raw", 1048576, {"Ts", "Tag", "Val"}),
              tuples.size());
    EXPECT_EQ(rows("SELECT \"Tag\", \"Val\", q FROM \"Raw\" ORDER BY \"Ts\""),
              (std::vector<std::string>{"2|1.5|7", "1|NULL|7", "4|-4.25|7"}));
}

}  // namespace
}  // namespace zelq::streamrail
