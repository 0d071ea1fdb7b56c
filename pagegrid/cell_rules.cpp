/*
 * Implements the table's display rules from a cell value and its column header text. display_text,
 * text_colour, background_colour and tooltip_text each check is_null_value first. Absent cells and
 * the text "[null]" therefore get the null treatment before any other rule. text_colour and
 * tooltip_text apply ordered rules where the first match wins. Display text is cut by code points,
 * not bytes, and reals are formatted without the locale.
 */
#include "cell_rules.h"

#include "json_value.h"
#include "utf8_text.h"

#include <charconv>
#include <string_view>

namespace zelq::pagegrid {

namespace {

// Limits count code points; JSON-looking text is cut shorter than other text.
constexpr std::size_t JSON_DISPLAY_LIMIT = 80;
constexpr std::size_t TEXT_DISPLAY_LIMIT = 100;
// Non-JSON text longer than this gets its whole content in the tooltip under "完整内容".
constexpr std::size_t TOOLTIP_WHOLE_TEXT_LIMIT = 50;
const char* const PRIMARY_KEY_MARK = "[PK] ";

const QColor NULL_TEXT_COLOUR(128, 128, 128);
const QColor ID_COLUMN_COLOUR(0, 100, 200);
const QColor LTREE_COLUMN_COLOUR(255, 140, 0);
const QColor ENUM_COLUMN_COLOUR(138, 43, 226);
const QColor JSON_TEXT_COLOUR(0, 120, 0);
const QColor NUMERIC_COLOUR(128, 0, 128);
const QColor NULL_BACKGROUND_COLOUR(250, 250, 250);

QString utf8(std::string_view text) {
    // Passing the length keeps the view's exact bytes, including embedded NULs, and needs no
    // terminator.
    return QString::fromUtf8(text.data(), static_cast<int>(text.size()));
}

// The C conversion %.6g, independent of the locale.
std::string six_significant_digits(double value) {
    char buffer[64];
    // to_chars ignores the locale; general format at precision 6 turns 1234567.0 into
    // "1.23457e+06", and 64 bytes is ample at that precision.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 6);
    return std::string(buffer, result.ptr);
}

QString cut_text(const std::string& text, std::size_t limit) {
    // Counting code points keeps multibyte characters whole: a text of 101 Chinese characters is
    // cut to 100 plus "...", though it spans over 300 bytes.
    if (code_point_count(text) <= limit)
        return QString::fromStdString(text);
    return utf8(first_code_points(text, limit)) + QStringLiteral("...");
}

// Any mix of digits, '.' and '-' with at least one digit passes, so "-1.5" and "2024-01-01" do;
// "", "-" and "." do not.
bool is_digit_text(const std::string& text) {
    bool any_digit = false;
    for (const char c : text) {
        if (c == '.' || c == '-')
            continue;
        if (c < '0' || c > '9')
            return false;
        any_digit = true;
    }
    return any_digit;
}

}  // namespace

ColumnHeader split_column_header(const QString& header) {
    // Only the first line break splits: "a\nb\nc" gives name "a" and type "b\nc".
    const int line_break = header.indexOf(QLatin1Char('\n'));
    if (line_break < 0)
        return {header, QString()};
    QString type = header.mid(line_break + 1);
    // One mark is removed, and only when it directly follows the break.
    if (type.startsWith(QLatin1String(PRIMARY_KEY_MARK)))
        type.remove(0, static_cast<int>(std::char_traits<char>::length(PRIMARY_KEY_MARK)));
    return {header.left(line_break), type};
}

bool is_null_value(const CellValue& value) {
    // A text value that is exactly "[null]" is also treated as null.
    return value.is_absent() || (value.is_text() && value.text() == NULL_MARKER);
}

bool is_json_looking(const CellValue& value) {
    if (!value.is_text() || value.text().empty())
        return false;
    // Leading blanks are not skipped, so " {" is not JSON-looking.
    const char first = value.text().front();
    return first == '{' || first == '[';
}

QString display_text(const CellValue& value) {
    if (is_null_value(value))
        return QString::fromLatin1(NULL_MARKER);
    switch (value.kind()) {
        case CellValue::Kind::date_time:
            return QString::fromStdString(seconds_form(value.date_time()));
        case CellValue::Kind::real:
            return QString::fromStdString(six_significant_digits(value.real()));
        case CellValue::Kind::boolean:
            return value.boolean() ? QStringLiteral("true") : QStringLiteral("false");
        case CellValue::Kind::text:
            return cut_text(value.text(), is_json_looking(value) ? JSON_DISPLAY_LIMIT : TEXT_DISPLAY_LIMIT);
        default:
            // Only integers reach here, since absent values were handled as null above.
            return plain_text(value);
    }
}

std::optional<QColor> text_colour(const CellValue& value, const QString& header) {
    if (is_null_value(value))
        return NULL_TEXT_COLOUR;
    // Name rules come before type rules and both before value rules, so an "_id" column keeps its
    // colour even for JSON-looking or numeric values.
    const ColumnHeader column = split_column_header(header);
    if (column.name.endsWith(QLatin1String("_id")))
        return ID_COLUMN_COLOUR;
    if (column.type == QLatin1String("ltree"))
        return LTREE_COLUMN_COLOUR;
    // Case-insensitive, so a type such as "MyEnum" matches too.
    if (column.type.toLower().contains(QLatin1String("enum")))
        return ENUM_COLUMN_COLOUR;
    if (is_json_looking(value))
        return JSON_TEXT_COLOUR;
    // Booleans count as numeric here.
    if (value.is_numeric())
        return NUMERIC_COLOUR;
    return std::nullopt;
}

std::optional<QColor> background_colour(const CellValue& value) {
    if (is_null_value(value))
        return NULL_BACKGROUND_COLOUR;
    return std::nullopt;
}

QString tooltip_text(const CellValue& value, const QString& header) {
    if (is_null_value(value))
        return header + QStringLiteral("\n值: NULL");
    if (is_json_looking(value)) {
        try {
            // Any std::exception while parsing or writing falls back to the raw text under a
            // different caption.
            const std::string document = write_json_document(parse_json(value.text()));
            return header + QStringLiteral("\nJSON内容:\n") + QString::fromStdString(document);
        } catch (const std::exception&) {
            return header + QStringLiteral("\n内容:\n") + QString::fromStdString(value.text());
        }
    }
    // Only long non-JSON text is shown whole here; shorter text uses the plain form below.
    if (value.is_text() && code_point_count(value.text()) > TOOLTIP_WHOLE_TEXT_LIMIT)
        return header + QStringLiteral("\n完整内容:\n") + QString::fromStdString(value.text());
    return header + QStringLiteral("\n值: ") + plain_text(value);
}

Qt::Alignment cell_alignment(const CellValue& value) {
    // Booleans are numeric, so they are right-aligned too.
    const bool right = value.is_numeric() || (value.is_text() && is_digit_text(value.text()));
    return (right ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter;
}

}  // namespace zelq::pagegrid
