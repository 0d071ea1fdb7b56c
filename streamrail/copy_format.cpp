#include "copy_format.h"

#include "messages.h"
#include "streamrail_error.h"

#include <cmath>

namespace zelq::streamrail {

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
    return type == ValueType::float8 ? "float8" : "float4";
}

RowLayout export_row_layout(ValueType type) noexcept {
    RowLayout layout;
    layout.value_type = type;
    layout.nfields = 3;
    layout.width = RowLayout::val_offset + value_size(type);
    layout.q_len_offset = 0;
    return layout;
}

RowLayout import_row_layout(ValueType type) noexcept {
    RowLayout layout;
    layout.value_type = type;
    layout.nfields = 4;
    layout.q_len_offset = RowLayout::val_offset + value_size(type);
    layout.width = layout.q_len_offset + 4;
    return layout;
}

namespace {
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

bool pg_micros_representable(double unix_seconds) noexcept {
    const double micros = unix_seconds * 1e6;
    return std::isfinite(micros) && std::fabs(micros) < MAX_ABS_MICROS;
}

std::int64_t unix_seconds_to_pg_micros(double unix_seconds) noexcept {
    // llrint rounds in the current mode, which is to nearest with ties to even.
    return static_cast<std::int64_t>(std::llrint(unix_seconds * 1e6)) - PG_EPOCH_MICROS;
}

double pg_micros_to_unix_seconds(std::int64_t pg_micros) noexcept {
    std::int64_t unix_micros = 0;
    if (__builtin_add_overflow(pg_micros, PG_EPOCH_MICROS, &unix_micros)) {
        // Only the server's 'infinity' (INT64_MAX) gets here.
        return HUGE_VAL;
    }
    if (pg_micros == INT64_MIN) {
        return -HUGE_VAL;  // '-infinity'
    }
    return static_cast<double>(unix_micros) / 1e6;
}

std::string bytes_literal(std::string_view bytes) {
    const bool has_single = bytes.find('\'') != std::string_view::npos;
    const bool has_double = bytes.find('"') != std::string_view::npos;
    const char quote = (has_single && !has_double) ? '"' : '\'';
    static constexpr char hex[] = "0123456789abcdef";
    std::string text = "b";
    text.push_back(quote);
    for (char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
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
