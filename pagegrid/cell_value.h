#pragma once

#include "text_forms.h"

#include <QMetaType>
#include <QString>

#include <cstdint>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

namespace zelq::pagegrid {

// One cell of a table view: absent, text (UTF-8), integer, floating-point number, boolean or
// date-time. Rows from the database are display strings, so most cells are text; the other
// kinds come from programs that build rows themselves.
class CellValue {
public:
    enum class Kind { absent, text, integer, real, boolean, date_time };

    CellValue() = default;  // absent
    CellValue(std::string text) : value_(std::move(text)) {}
    CellValue(const char* text) : value_(std::string(text)) {}
    CellValue(const QString& text) : value_(text.toStdString()) {}
    template <class T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>, int> = 0>
    CellValue(T integer) : value_(static_cast<std::int64_t>(integer)) {}
    CellValue(double real) : value_(real) {}
    CellValue(bool boolean) : value_(boolean) {}
    CellValue(DateTime date_time) : value_(std::move(date_time)) {}

    Kind kind() const { return static_cast<Kind>(value_.index()); }
    bool is_absent() const { return kind() == Kind::absent; }
    bool is_text() const { return kind() == Kind::text; }
    // An integer, a floating-point number or a boolean.
    bool is_numeric() const { return kind() == Kind::integer || kind() == Kind::real || kind() == Kind::boolean; }

    // Each reads the value of its own kind; reading another kind throws std::bad_variant_access.
    const std::string& text() const { return std::get<std::string>(value_); }
    std::int64_t integer() const { return std::get<std::int64_t>(value_); }
    double real() const { return std::get<double>(value_); }
    bool boolean() const { return std::get<bool>(value_); }
    const DateTime& date_time() const { return std::get<DateTime>(value_); }

    bool operator==(const CellValue& other) const { return value_ == other.value_; }
    bool operator!=(const CellValue& other) const { return !(*this == other); }

private:
    // Alternatives in the order of Kind.
    std::variant<std::monostate, std::string, std::int64_t, double, bool, DateTime> value_;
};

using Row = std::vector<CellValue>;
using Rows = std::vector<Row>;

// Rows of display strings (as the database layer returns them) as table rows; the strings
// are moved, not copied.
Rows rows_from_texts(std::vector<std::vector<std::string>> texts);

// The plain text form of a value (what the clipboard and the detail dialog receive): text
// unchanged; an integer in decimal; a floating-point number in its shortest round-trip form
// with ".0" for whole numbers and exponent form outside 1e-4 .. 1e16 ("3.0", "1e+16");
// a boolean as "True" / "False"; a date-time as "YYYY-MM-DD HH:MM:SS" with ".ffffff" when the
// microseconds are not zero. An absent value reads "[null]", as the table shows it.
std::string plain_text_form(const CellValue& value);
QString plain_text(const CellValue& value);

}  // namespace zelq::pagegrid

Q_DECLARE_METATYPE(zelq::pagegrid::CellValue)
Q_DECLARE_METATYPE(zelq::pagegrid::Row)
