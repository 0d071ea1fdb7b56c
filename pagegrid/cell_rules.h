#pragma once

#include "cell_value.h"

#include <QColor>
#include <QString>
#include <Qt>

#include <optional>

// The value display rules of the table views: display text, text and background colours,
// tooltip and alignment of a cell, from its value and the header text of its column.
// Pure functions; every rule is evaluated afresh on each call.
namespace zelq::pagegrid {

// The two parts of a column header "name\n[PK] type": the text before the first line break
// (the whole header when it has none) and the text after it with one leading "[PK] " removed
// (empty when the header has no line break).
struct ColumnHeader {
    QString name;
    QString type;
};
ColumnHeader split_column_header(const QString& header);

inline constexpr const char* NULL_MARKER = "[null]";

// Absent, or the text "[null]".
bool is_null_value(const CellValue& value);
// Text that begins with "{" or "[".
bool is_json_looking(const CellValue& value);

// "[null]"; "%Y-%m-%d %H:%M:%S"; "%.6g"; "true" / "false"; JSON-looking text cut after 80
// code points and other text after 100, with "..." appended when cut; integers in decimal.
QString display_text(const CellValue& value);

// The text colour, by the first rule that applies: null grey; a column whose name ends with
// "_id"; an "ltree" column; an enum column; JSON-looking text; numeric values. Empty when the
// view's own colour applies.
std::optional<QColor> text_colour(const CellValue& value, const QString& header);

// #fafafa behind null values; empty otherwise.
std::optional<QColor> background_colour(const CellValue& value);

// The whole header, then "\n值: NULL", the JSON pretty-printed, the whole long text, or
// "\n值: " and the plain text form.
QString tooltip_text(const CellValue& value, const QString& header);

// Right for numeric values and for texts made only of digits once "." and "-" are removed;
// left otherwise; always vertically centred.
Qt::Alignment cell_alignment(const CellValue& value);

}  // namespace zelq::pagegrid
