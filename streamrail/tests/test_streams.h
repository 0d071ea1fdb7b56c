#pragma once

#include "byte_order.h"
#include "copy_format.h"
#include "sample_array.h"

#include <cstdint>
#include <string>

// Builders of binary COPY byte streams for the framing tests.
namespace zelq::streamrail::test {

inline void append_be16(std::string& out, std::uint16_t v) {
    unsigned char b[2];
    store_be16(b, v);
    out.append(reinterpret_cast<const char*>(b), 2);
}
inline void append_be32(std::string& out, std::uint32_t v) {
    unsigned char b[4];
    store_be32(b, v);
    out.append(reinterpret_cast<const char*>(b), 4);
}
inline void append_be64(std::string& out, std::uint64_t v) {
    unsigned char b[8];
    store_be64(b, v);
    out.append(reinterpret_cast<const char*>(b), 8);
}
inline void append_f64(std::string& out, double v) {
    unsigned char b[8];
    store_be_f64(b, v);
    out.append(reinterpret_cast<const char*>(b), 8);
}
inline void append_f32(std::string& out, float v) {
    unsigned char b[4];
    store_be_f32(b, v);
    out.append(reinterpret_cast<const char*>(b), 4);
}

// The fields of a tuple up to the value: field count 3, an 8-byte time, the tag.
inline std::string tuple_start(const std::string& time_bytes, std::int32_t tag) {
    std::string row;
    append_be16(row, 3);
    append_be32(row, 8);
    row += time_bytes;
    append_be32(row, 4);
    append_be32(row, static_cast<std::uint32_t>(tag));
    return row;
}

// One export row as the server sends it for the export statement.
inline std::string export_row(ValueType type, double time_stamp, std::int32_t tag, double value) {
    std::string time;
    append_f64(time, time_stamp);
    std::string row = tuple_start(time, tag);
    if (type == ValueType::float8) {
        append_be32(row, 8);
        append_f64(row, value);
    } else {
        append_be32(row, 4);
        append_f32(row, static_cast<float>(value));
    }
    return row;
}

// An export row whose value is NULL (length -1, no bytes).
inline std::string export_row_null_value(double time_stamp, std::int32_t tag) {
    std::string time;
    append_f64(time, time_stamp);
    std::string row = tuple_start(time, tag);
    append_be32(row, 0xFFFFFFFFu);
    return row;
}

// A raw-stream tuple: time as int64 microseconds since 2000, tag, real value.
inline std::string raw_tuple(std::int64_t pg_micros, std::int32_t tag, float value) {
    std::string time;
    append_be64(time, static_cast<std::uint64_t>(pg_micros));
    std::string row = tuple_start(time, tag);
    append_be32(row, 4);
    append_f32(row, value);
    return row;
}

inline std::string framed(const std::string& tuples) {
    return std::string(PGCOPY_HEADER) + tuples + std::string(PGCOPY_TRAILER);
}

}  // namespace zelq::streamrail::test
