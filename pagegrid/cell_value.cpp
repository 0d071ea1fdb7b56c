/*
 * Converts the database's string rows into CellValue rows and renders any CellValue as the plain
 * text form used by the clipboard and the detail dialog.
 */
#include "cell_value.h"

#include <utility>

namespace zelq::pagegrid {

// The parameter is taken by value so callers can move their rows in, and each string is then moved
// into its cell.
Rows rows_from_texts(std::vector<std::vector<std::string>> texts) {
    Rows rows;
    rows.reserve(texts.size());
    for (auto& text_row : texts) {
        Row& row = rows.emplace_back();
        row.reserve(text_row.size());
        for (auto& text : text_row)
            row.emplace_back(std::move(text));
    }
    return rows;
}

std::string plain_text_form(const CellValue& value) {
    switch (value.kind()) {
        case CellValue::Kind::absent:
            return "[null]";
        case CellValue::Kind::text:
            return value.text();
        case CellValue::Kind::integer:
            return std::to_string(value.integer());
        case CellValue::Kind::real:
            return floating_form(value.real());
        case CellValue::Kind::boolean:
            // Capitalised here, unlike the "true" / "false" of display_text.
            return value.boolean() ? "True" : "False";
        case CellValue::Kind::date_time: {
            DateTime wall_clock = value.date_time();
            // The offset is cleared on a copy, so the stored value keeps it.
            wall_clock.offset_seconds.reset();
            return display_form(wall_clock);
        }
    }
    // Every enumerator returns above; this runs only for a kind value outside them.
    return {};
}

QString plain_text(const CellValue& value) {
    return QString::fromStdString(plain_text_form(value));
}

}  // namespace zelq::pagegrid
