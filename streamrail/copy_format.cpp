/*
 * Handles the shared details of the binary COPY format. It maps value-type names to the enum and
 * builds the export and import row layouts from it. It converts between float Unix seconds and the
 * server's int64 microseconds since 2000-01-01, rounding both ways to nearest with ties to even.
 * It also renders raw bytes as a b'...' literal for messages. The key-error variants take the type
 * as text, and the noexcept variants take the enum.
 */
#include "copy_format.h"

#include "messages.h"
#include "streamrail_error.h"

#include <cmath>
#include <cstdint>

namespace zelq::streamrail {

// The match is exact and case-sensitive: "FLOAT4", " float4" or "real" give nullopt.
std::optional<ValueType> parse_value_type(std::string_view text) noexcept {
    if (text == "float4") {
        return ValueType::float4;
    }
    if (text == "float8") {
        return ValueType::float8;
    }
    return std::nullopt;
}

std::string_view value_type_text(ValueType type) noexcept {
    // The enum has only the two members, so anything but float8 is float4.
    return type == ValueType::float8 ? "float8" : "float4";
}

RowLayout export_row_layout(ValueType type) noexcept {
    RowLayout layout;
    layout.value_type = type;
    layout.nfields = 3;
    // Export rows end with the value: 26 + 4 = 30 bytes for float4, 26 + 8 = 34 for float8.
    layout.width = RowLayout::val_offset + value_size(type);
    layout.q_len_offset = 0;
    return layout;
}

RowLayout import_row_layout(ValueType type) noexcept {
    RowLayout layout;
    layout.value_type = type;
    layout.nfields = 4;
    // Import rows add a fourth field after the value. For float4 its length word sits at 30 and
    // the row is 34 bytes; for float8 it sits at 34 and the row is 38 bytes.
    layout.q_len_offset = RowLayout::val_offset + value_size(type);
    layout.width = layout.q_len_offset + 4;
    return layout;
}

namespace {
// Shared by both text entry points, so an unknown name gives the same key error, with the text in
// single quotes, whichever layout was asked for.
ValueType value_type_or_key_error(std::string_view text) {
    const std::optional<ValueType> type = parse_value_type(text);
    if (!type) {
        throw StreamrailError(ErrorKind::key,
                              std::string(messages::VALUE_TYPE_UNKNOWN) + "'" + std::string(text) + "'");
    }
    return *type;
}
}  // namespace

RowLayout _export_row_dtype(std::string_view value_type) {
    return export_row_layout(value_type_or_key_error(value_type));
}

RowLayout _import_row_dtype(std::string_view value_type) {
    return import_row_layout(value_type_or_key_error(value_type));
}

namespace {
// Far inside int64 once the epoch shift is applied; the server's own range is much smaller.
constexpr double MAX_ABS_MICROS = 9.0e18;
}  // namespace

// Uses the same product as unix_seconds_to_pg_micros, so the test covers the value actually
// converted. NaN and the infinities fail isfinite. The 9e18 bound keeps llrint and the epoch
// subtraction of about 9.5e14 away from int64 overflow.
bool pg_micros_representable(double unix_seconds) noexcept {
    const double micros = unix_seconds * 1e6;
    return std::isfinite(micros) && std::fabs(micros) < MAX_ABS_MICROS;
}

// Example: 946684800.25 s gives 946684800250000 micros, minus PG_EPOCH_MICROS gives 250000, a
// quarter second after the server's epoch.
std::int64_t unix_seconds_to_pg_micros(double unix_seconds) noexcept {
    // llrint rounds in the current mode, which is to nearest with ties to even.
    return static_cast<std::int64_t>(std::llrint(unix_seconds * 1e6)) - PG_EPOCH_MICROS;
}

namespace {

// The double nearest to n / 1e6 (ties to even) for any n below 2^64, from integers alone: the
// quotient is taken to 55 significant bits, the last two and whether anything remains decide
// the rounding of the 53 kept.
double correctly_rounded_millionth(unsigned __int128 n) noexcept {
    constexpr unsigned __int128 million = 1000000;
    if (n < million)
        return static_cast<double>(static_cast<std::uint64_t>(n)) / 1e6;  // both exact: one rounding
    // Doubles n until the quotient has 55 significant bits, in [2^54, 2^55). Each step at most
    // doubles it, so it cannot skip past 2^55, and n << shift stays below 2^75, well inside 128
    // bits.
    int shift = 0;
    unsigned __int128 quotient = n / million;
    while (quotient < (static_cast<unsigned __int128>(1) << 54)) {
        ++shift;
        quotient = (n << shift) / million;
    }
    // The sticky bit: any remainder means the true value lies strictly above the truncated
    // quotient.
    const bool remainder = (n << shift) % million != 0;
    std::uint64_t kept = static_cast<std::uint64_t>(quotient >> 2);
    // Guard 3 is above half, so round up. Guard 2 is exactly half only when nothing remains; then
    // round to the even kept value. Guard 0 or 1 is below half, so keep.
    const unsigned guard = static_cast<unsigned>(quotient & 3);
    if (guard > 2 || (guard == 2 && (remainder || (kept & 1) != 0)))
        ++kept;
    // quotient is about n * 2^shift / 1e6 and kept is quotient / 4, so scaling by 2^(2 - shift)
    // restores n / 1e6. A carry to 2^53 is still exact.
    return std::ldexp(static_cast<double>(kept), 2 - shift);
}

}  // namespace

double pg_micros_to_unix_seconds(std::int64_t pg_micros) noexcept {
    if (pg_micros == INT64_MAX)
        return HUGE_VAL;  // 'infinity'
    if (pg_micros == INT64_MIN)
        return -HUGE_VAL;  // '-infinity'
    // The epoch shift is done in 128 bits because adding about 9.5e14 to a value near INT64_MAX
    // would overflow int64.
    const __int128 unix_micros = static_cast<__int128>(pg_micros) + PG_EPOCH_MICROS;
    constexpr __int128 exact_limit = static_cast<__int128>(1) << 53;
    if (unix_micros <= exact_limit && unix_micros >= -exact_limit) {
        // Both operands are exact doubles, so the one division rounds correctly.
        return static_cast<double>(static_cast<std::int64_t>(unix_micros)) / 1e6;
    }
    // The helper works on unsigned magnitudes; round-to-nearest-even is symmetric, so negating the
    // rounded magnitude gives the correctly rounded negative value.
    const bool negative = unix_micros < 0;
    const double magnitude =
        correctly_rounded_millionth(static_cast<unsigned __int128>(negative ? -unix_micros : unix_micros));
    return negative ? -magnitude : magnitude;
}

std::string bytes_literal(std::string_view bytes) {
    const bool has_single = bytes.find('\'') != std::string_view::npos;
    const bool has_double = bytes.find('"') != std::string_view::npos;
    // Example: "it's" becomes b"it's" with nothing escaped, while "a'b\"c" keeps ' as the quote
    // and becomes b'a\'b"c'.
    const char quote = (has_single && !has_double) ? '"' : '\'';
    static constexpr char hex[] = "0123456789abcdef";
    std::string text = "b";
    text.push_back(quote);
    for (char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        // Only the chosen quote is escaped; the other quote character passes through unchanged.
        if (c == '\\' || c == quote) {
            text.push_back('\\');
            text.push_back(c);
        } else if (c == '\t') {
            text += "\\t";
        } else if (c == '\n') {
            text += "\\n";
        } else if (c == '\r') {
            text += "\\r";
        } else if (byte < 0x20 || byte > 0x7e) {
            text += "\\x";
            text.push_back(hex[byte >> 4]);
            text.push_back(hex[byte & 0x0f]);
        } else {
            text.push_back(c);
        }
    }
    text.push_back(quote);
    return text;
}

}  // namespace zelq::streamrail
