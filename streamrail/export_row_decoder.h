#pragma once

#include "copy_format.h"
#include "copy_header_reader.h"
#include "sample_array.h"
#include "stream_tail.h"

#include <cstddef>
#include <cstdint>

namespace zelq::streamrail {

// Decodes the binary COPY stream of the export statement (header, fixed-width export rows,
// trailer), fed in blocks split anywhere, straight into a sample array: each whole row is
// read at fixed offsets with big-endian loads; only a row split across blocks is copied once.
// Framing faults are recorded and reported by finish(), after the whole stream was fed.
class ExportRowDecoder {
public:
    // The time stamp field: float8 Unix seconds (the export statement's), or the column's own
    // binary form (int64 microseconds since 2000-01-01 UTC), turned into the same doubles here
    // by pg_micros_to_unix_seconds.
    enum class TimeField { unix_seconds, server_micros };

    // Appends the decoded samples to `out`, which must outlive the decoder.
    ExportRowDecoder(ValueType value_type, SampleArray& out, TimeField time_field = TimeField::unix_seconds);

    void feed(const char* data, std::size_t size);
    // Throws StreamrailError (invalid value), checking in this order: the header (wrong
    // signature, incomplete), the last two bytes (must be the trailer), a NULL field in any row
    // (named as such: a NULL row is shorter, so the lengths are off too), the row bytes (a whole
    // number of rows), every row's field count and field lengths (3; 8, 4 and 4 or 8).
    void finish();

private:
    void feed_body(const unsigned char* data, std::size_t size);
    // Decodes `rows` whole rows; stops at the first row whose fixed fields are wrong.
    void decode_rows(const unsigned char* data, std::size_t rows);

    RowLayout layout_;
    SampleArray& out_;
    TimeField time_field_;
    CopyHeaderReader header_;
    unsigned char carry_[64] = {};
    std::size_t carry_size_ = 0;
    detail::StreamTail tail_;
    bool bad_row_ = false;
    bool null_field_ = false;
};

}  // namespace zelq::streamrail
