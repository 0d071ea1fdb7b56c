#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// What streamrail and its callers share about PostgreSQL's binary COPY format and the two
// fixed-width row layouts of `tsdata`. Every multi-byte number on the wire is big-endian.
namespace zelq::streamrail {

// "PGCOPY\n\377\r\n\0": the 11-byte signature of a binary COPY stream.
inline constexpr std::string_view PGCOPY_SIGNATURE{"PGCOPY\n\xff\r\n\0", 11};
// The signature, then flags 0 and header-extension length 0 (int32 each): 19 bytes.
inline constexpr std::string_view PGCOPY_HEADER{"PGCOPY\n\xff\r\n\0\0\0\0\0\0\0\0\0", 19};
// int16 -1: the end of the tuples.
inline constexpr std::string_view PGCOPY_TRAILER{"\xff\xff", 2};

// 2000-01-01 00:00:00 UTC, the origin of the server's binary timestamps, in Unix time.
inline constexpr std::int64_t PG_EPOCH_SECONDS = 946684800;
inline constexpr std::int64_t PG_EPOCH_MICROS = PG_EPOCH_SECONDS * 1000000;

// The samples an export takes: value_quality 256 (good) or NULL.
#define ZELQ_EXPORT_QUALITY_PREDICATE "(value_quality = 256 OR value_quality IS NULL)"
#define ZELQ_EXPORT_SELECT                                                                \
    "SELECT EXTRACT(EPOCH FROM time_stamp)::float8 AS epoch_ts, tag_id::int4 AS tag_id, " \
    "value::{value_type} AS value "                                                       \
    "FROM public.tsdata "                                                                 \
    "WHERE time_stamp >= $1 AND time_stamp < $2 AND " ZELQ_EXPORT_QUALITY_PREDICATE       \
    " "                                                                                   \
    "ORDER BY time_stamp ASC"
inline constexpr std::string_view QUALITY_PREDICATE = ZELQ_EXPORT_QUALITY_PREDICATE;

// The export statement: Unix seconds as float8, the tag as int4 and the value cast to the value
// type that replaces {value_type} ("float4" or "float8" only), of the samples in [$1, $2) whose
// value_quality is 256 or NULL, in time order. $1 and $2 are replaced by quoted timestamptz
// literals, since COPY takes no statement parameters. EXPORT_SELECT_TEMPLATE is its query alone.
inline constexpr std::string_view EXPORT_SELECT_TEMPLATE = ZELQ_EXPORT_SELECT;
inline constexpr std::string_view EXPORT_SQL_TEMPLATE = "COPY (" ZELQ_EXPORT_SELECT ") TO STDOUT WITH (FORMAT BINARY)";
inline constexpr std::string_view VALUE_TYPE_PLACE = "{value_type}";

// The export statement's rows and values with the time stamp in its own binary form (turned
// into the same Unix seconds on the client) and in no particular order: no sort and no
// numeric arithmetic on the server. EXPORT_SELECT_UNORDERED is its query alone.
#define ZELQ_EXPORT_SELECT_UNORDERED                                                   \
    "SELECT time_stamp, tag_id::int4 AS tag_id, value::{value_type} AS value "      \
    "FROM public.tsdata "                                                           \
    "WHERE time_stamp >= $1 AND time_stamp < $2 AND " ZELQ_EXPORT_QUALITY_PREDICATE
inline constexpr std::string_view EXPORT_SELECT_UNORDERED = ZELQ_EXPORT_SELECT_UNORDERED;
inline constexpr std::string_view EXPORT_SQL_UNORDERED =
    "COPY (" ZELQ_EXPORT_SELECT_UNORDERED ") TO STDOUT WITH (FORMAT BINARY)";
#undef ZELQ_EXPORT_SELECT_UNORDERED

// The raw export statement: the same selection with the columns in their own binary forms.
inline constexpr std::string_view EXPORT_SQL_STREAM =
    "COPY ("
    "SELECT time_stamp, tag_id, value "
    "FROM public.tsdata "
    "WHERE time_stamp >= $1 AND time_stamp < $2 AND " ZELQ_EXPORT_QUALITY_PREDICATE
    " "
    "ORDER BY time_stamp ASC"
    ") TO STDOUT WITH (FORMAT BINARY)";

#undef ZELQ_EXPORT_SELECT
#undef ZELQ_EXPORT_QUALITY_PREDICATE

// The value types: "float4" (real) and "float8" (double precision), compared exactly.
inline constexpr std::string_view DEFAULT_VALUE_TYPE = "float4";

enum class ValueType { float4, float8 };

// The value type named by `text`, nullopt for anything but exactly "float4" or "float8".
std::optional<ValueType> parse_value_type(std::string_view text) noexcept;
std::string_view value_type_text(ValueType type) noexcept;
// Bytes of the element type: 4 for float4, 8 for float8.
constexpr std::size_t value_size(ValueType type) noexcept {
    return type == ValueType::float8 ? 8 : 4;
}

// A fixed-width binary COPY row of `tsdata`. Both layouts share the first seven fields:
//   0 nfields int16 | 2 ts_len int32 | 6 ts 8 bytes | 14 tag_len int32 | 18 tag int32 |
//   22 val_len int32 | 26 val 4 or 8 bytes
// Export rows (what the export statement sends): nfields 3, ts = float8 Unix seconds;
// 30 bytes for float4, 34 for float8.
// Import rows (what the insert writer sends): nfields 4, ts = int64 microseconds since
// 2000-01-01 UTC, then q_len int32 -1 (value_quality NULL); 34 bytes for float4, 38 for float8.
struct RowLayout {
    static constexpr std::size_t nfields_offset = 0;
    static constexpr std::size_t ts_len_offset = 2;
    static constexpr std::size_t ts_offset = 6;
    static constexpr std::size_t tag_len_offset = 14;
    static constexpr std::size_t tag_offset = 18;
    static constexpr std::size_t val_len_offset = 22;
    static constexpr std::size_t val_offset = 26;

    ValueType value_type = ValueType::float4;
    std::int16_t nfields = 3;
    std::size_t width = 30;
    std::size_t q_len_offset = 0;  // import rows only; 0 in export rows
};

// The export and import row layouts for a value type; a key error (ErrorKind::key) naming the
// value type for any text but "float4" and "float8".
RowLayout _export_row_dtype(std::string_view value_type);
RowLayout _import_row_dtype(std::string_view value_type);
RowLayout export_row_layout(ValueType type) noexcept;
RowLayout import_row_layout(ValueType type) noexcept;

// Unix seconds -> the server's binary timestamp: time_stamp * 1e6 in double arithmetic,
// rounded to the nearest microsecond (ties to even, as the server rounds), minus
// PG_EPOCH_MICROS. Rounding, not truncation, makes an export -> import round trip exact.
// Defined for values that pass `pg_micros_representable`.
std::int64_t unix_seconds_to_pg_micros(double unix_seconds) noexcept;
// True when `unix_seconds` is finite and its microsecond count fits comfortably in int64.
bool pg_micros_representable(double unix_seconds) noexcept;
// The server's binary timestamp -> Unix seconds, the nearest double to the exact quotient
// (ties to even), over the whole range: the same double the export statement's
// EXTRACT(EPOCH FROM time_stamp)::float8 gives, since EXTRACT yields the exact decimal quotient
// and its cast to float8 rounds correctly. The server's 'infinity' and '-infinity' give the
// infinities.
double pg_micros_to_unix_seconds(std::int64_t pg_micros) noexcept;

// Bytes as a byte-string literal: b'...' (b"..." when they hold ' and no "), backslash and
// the quote escaped, \t \n \r, other bytes outside 0x20..0x7E as \xhh: "\0" -> b'\x00'.
std::string bytes_literal(std::string_view bytes);

}  // namespace zelq::streamrail
