/*
 * Converts one configuration-table value from the server's text form into a JSON value chosen by
 * the column's type OID. typed_value hands each integer, float, boolean, json and date-time OID to
 * its own reader and keeps every other type as text. The numeric readers accept only text they
 * consume entirely. Date-time text is reformatted through the ISO reader and kept unchanged when
 * that reader refuses it. config_value_from_text then turns a string result that is a null word
 * into JSON null.
 */
#include "config_values.h"

#include "export_error.h"

#include "pg_type_oids.h"
#include "text_forms.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

namespace zelq::bundlesave {

namespace {

namespace pg_oid = zelq::pg_oid;

// Builds the failure for text that a type's rule cannot read, naming the kind and quoting the
// text.
ExportError unreadable(std::string_view kind, std::string_view text) {
    return ExportError("无法解析" + std::string(kind) + "值: " + std::string(text));
}

// from_chars must consume the whole text: "12x" stops at 'x' and throws, and a value beyond the
// int64 range reports an error and throws too.
zelq::JsonValue integer_value(std::string_view text) {
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        throw unreadable("整数", text);
    return value;
}

// The server's three non-finite spellings are matched literally first and mapped to the double's
// NaN and infinities; everything else must parse completely.
double float_value(std::string_view text) {
    if (text == "NaN")
        return std::numeric_limits<double>::quiet_NaN();
    if (text == "Infinity")
        return std::numeric_limits<double>::infinity();
    if (text == "-Infinity")
        return -std::numeric_limits<double>::infinity();
    double value = 0.0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Out-of-range text cannot come from a real or double precision column.
    if (error != std::errc() || end != text.data() + text.size())
        throw unreadable("浮点", text);
    return value;
}

// Date-time kinds whose server text the ISO reader understands; a value it cannot read
// (infinity, years outside 1..9999) keeps the server's text.
zelq::JsonValue date_time_value(Oid type_oid, std::string_view text) {
    try {
        switch (type_oid) {
            case pg_oid::TIMESTAMPTZ:
            case pg_oid::TIMESTAMP:
                return zelq::display_form(zelq::parse_iso_form(text));
            case pg_oid::DATE:
                return zelq::date_form(zelq::parse_iso_form(text));
            case pg_oid::TIME:
                // TIME text carries no date, so a fixed date is put in front for the ISO reader
                // and only the time part is formatted back out: "13:45:00" is read as "2000-01-01
                // 13:45:00".
                return zelq::time_form(zelq::parse_iso_form("2000-01-01 " + std::string(text)));
            default:
                break;
        }
    } catch (const zelq::DateTimeError&) {
    }
    // Reached for the non-date-time OIDs and after any DateTimeError, returning the server's text
    // as it came.
    return std::string(text);
}

// Booleans accept only "t" and "f". Any failure of parse_json on json or jsonb text propagates to
// the caller.
zelq::JsonValue typed_value(Oid type_oid, std::string_view text) {
    switch (type_oid) {
        case pg_oid::INT2:
        case pg_oid::INT4:
        case pg_oid::INT8:
            return integer_value(text);
        case pg_oid::FLOAT4:
        case pg_oid::FLOAT8:
            return float_value(text);
        case pg_oid::BOOL:
            if (text == "t")
                return true;
            if (text == "f")
                return false;
            throw unreadable("布尔", text);
        case pg_oid::JSON:
        case pg_oid::JSONB:
            return zelq::parse_json(text);
        case pg_oid::TIMESTAMPTZ:
        case pg_oid::TIMESTAMP:
        case pg_oid::DATE:
        case pg_oid::TIME:
            return date_time_value(type_oid, text);
        default:
            return std::string(text);
    }
}

}  // namespace

// Four spellings count as null, the empty string among them; the comparison is exact, so "Null"
// stays text.
bool is_null_word(std::string_view text) {
    return text.empty() || text == "NULL" || text == "[null]" || text == "null";
}

// The null-word check applies only to string results, so integer 0 or boolean false stay as they
// are, while a text column holding "NULL" or "" becomes JSON null.
zelq::JsonValue config_value_from_text(Oid type_oid, std::string_view text) {
    zelq::JsonValue value = typed_value(type_oid, text);
    if (value.is_string() && is_null_word(value.as_string()))
        return nullptr;
    return value;
}

}  // namespace zelq::bundlesave
