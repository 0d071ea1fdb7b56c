/*
 * Pins TableModel's per-role rules by reading single cells through data() and headerData(), as a
 * view would. Display text covers the null marker, date-times without the fraction, six
 * significant digits for reals, and truncation with an ellipsis counted in code points. Foreground
 * colours come from the header's name and type lines, with a fixed precedence. A light background
 * marks nulls only, tooltips pretty-print JSON, and number-like text is right-aligned. The update
 * tests check which signals update_headers, update_values_only and replace_headers emit and
 * whether a view keeps its current row.
 */
#include "table_model.h"

#include <QFont>
#include <QGuiApplication>
#include <QItemSelectionModel>
#include <QSignalSpy>
#include <QTableView>

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace zelq::pagegrid {
namespace {

// U+1F600 and U+20000 (a CJK extension B character): one code point, two UTF-16 units each.
const std::string emoji = "\xF0\x9F\x98\x80";
const std::string cjk_b = "\xF0\xA0\x80\x80";

std::string repeat(const std::string& unit, int count) {
    std::string text;
    for (int i = 0; i < count; ++i)
        text += unit;
    return text;
}

QString q(const std::string& text) {
    return QString::fromStdString(text);
}

// One cell under one header, read through the model as a view reads it.
QVariant role_of(const CellValue& value, const QString& header, int role) {
    // A fresh model per call keeps each case independent. The header matters only for the roles
    // that look at the column, such as foreground and tooltip.
    TableModel model(Rows{Row{value}}, QStringList{header});
    return model.data(model.index(0, 0), role);
}

struct DisplayCase {
    const char* what;
    CellValue value;
    std::string expected;
};

TEST(TableModelRules, DisplayText) {
    // Limits count code points, not bytes or UTF-16 units. json80 is two brackets plus 78 repeated
    // units, 80 code points in all, so it stays whole.
    const std::string json80 = "[" + repeat(emoji, 78) + "]";
    // json81 has 81 code points. Past the limit, the first 80 are kept and "..." is appended. It
    // is cut at the shorter limit although it is not valid JSON.
    const std::string json81 = "{" + repeat(cjk_b, 80);
    // text100 is 50 pairs, which makes 100 code points. One more ASCII letter crosses the
    // plain-text limit of 100.
    const std::string text100 = repeat(emoji + cjk_b, 50);
    const std::string text101 = text100 + "x";
    DateTime moment{2024, 5, 1, 13, 45, 9, 123456, std::nullopt};
    // Reals follow %.6g. 1234567.0 needs seven digits, so it turns into exponent form 1.23457e+06,
    // while 2.0 loses its fraction.
    const DisplayCase cases[] = {
        {"absent", CellValue(), "[null]"},
        {"null marker", CellValue("[null]"), "[null]"},
        {"date-time drops the fraction", CellValue(moment), "2024-05-01 13:45:09"},
        {"%.6g", CellValue(3.14159265), "3.14159"},
        {"%.6g large", CellValue(1234567.0), "1.23457e+06"},
        {"%.6g small", CellValue(0.00001), "1e-05"},
        {"%.6g whole", CellValue(2.0), "2"},
        {"true", CellValue(true), "true"},
        {"false", CellValue(false), "false"},
        {"integer", CellValue(-42), "-42"},
        {"JSON of 80 code points whole", CellValue(json80), json80},
        {"JSON of 81 code points cut", CellValue(json81), "{" + repeat(cjk_b, 79) + "..."},
        {"text of 100 code points whole", CellValue(text100), text100},
        {"text of 101 code points cut", CellValue(text101), text100 + "..."},
        {"a date-time display string unchanged", CellValue("2024-05-01 13:45:09"), "2024-05-01 13:45:09"},
        {"empty text", CellValue(""), ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(role_of(c.value, "c", Qt::DisplayRole).toString(), q(c.expected)) << c.what;
    // 80 code points but 158 UTF-16 units: still whole.
    EXPECT_EQ(q(json80).size(), 158);
}

struct ColourCase {
    const char* what;
    CellValue value;
    QString header;
    std::optional<QColor> expected;
};

TEST(TableModelRules, TextColoursAndTheirPrecedence) {
    const QColor grey(128, 128, 128), blue(0, 100, 200), orange(255, 140, 0), violet(138, 43, 226), green(0, 120, 0),
        purple(128, 0, 128);
    // The cases fix this precedence: null grey beats every column rule, and an id name such as
    // tag_id or unit_id beats jsonb. A bare ID is not an id column. The type line decides ltree
    // and enum, regardless of case or a leading [PK]. Only the first header line is read as the
    // name. Digit text is not coloured like a number.
    const ColourCase cases[] = {
        {"null before the id column", CellValue("[null]"), "tag_id\n[PK] integer", grey},
        {"absent", CellValue(), "name\ntext", grey},
        {"id column", CellValue("17"), "tag_id\n[PK] integer", blue},
        {"id column before JSON", CellValue("{}"), "unit_id\njsonb", blue},
        {"ltree column", CellValue("a.b"), "path\nltree", orange},
        {"[PK] ltree", CellValue("a.b"), "path\n[PK] ltree", orange},
        {"enum column", CellValue("ok"), "status\nstatus_enum", violet},
        {"enum in capitals", CellValue("tcp"), "protocol\nProtocol_ENUM", violet},
        {"JSON text", CellValue("[1, 2]"), "description\njsonb", green},
        {"number", CellValue(1.5), "value\ndouble precision", purple},
        {"boolean", CellValue(true), "flag", purple},
        {"integer", CellValue(3), "ID", purple},
        {"digit text keeps the view's colour", CellValue("12345"), "count\nbigint", std::nullopt},
        {"plain text", CellValue("温度"), "name\ntext", std::nullopt},
        {"the name is the first line only", CellValue("x"), "name\nx_id", std::nullopt},
    };
    for (const auto& c : cases) {
        const QVariant colour = role_of(c.value, c.header, Qt::ForegroundRole);
        if (c.expected) {
            EXPECT_EQ(colour.value<QColor>(), *c.expected) << c.what;
        } else {
            // An invalid QVariant means the model leaves the colour to the view.
            EXPECT_FALSE(colour.isValid()) << c.what;
        }
    }
}

// The background marks only nulls: both an absent value and the literal [null] text. A zero is not
// null.
TEST(TableModelRules, NullBackgroundOnly) {
    EXPECT_EQ(role_of(CellValue(), "c", Qt::BackgroundRole).value<QColor>(), QColor(250, 250, 250));
    EXPECT_EQ(role_of(CellValue("[null]"), "c", Qt::BackgroundRole).value<QColor>(), QColor(250, 250, 250));
    EXPECT_FALSE(role_of(CellValue("x"), "c", Qt::BackgroundRole).isValid());
    EXPECT_FALSE(role_of(CellValue(0), "c", Qt::BackgroundRole).isValid());
}

struct TooltipCase {
    const char* what;
    CellValue value;
    QString header;
    std::string expected;
};

TEST(TableModelRules, Tooltips) {
    // fifty is 49 repeated units plus "x", 50 code points. fifty_one adds one more and so crosses
    // into the long-text tooltip form.
    const std::string fifty = repeat(emoji, 49) + "x";
    const std::string fifty_one = fifty + cjk_b;
    // Tooltips start with the full header text. Nulls give "值: NULL". Valid JSON is re-indented by
    // two spaces, keeping key order and non-ASCII text. Text that does not parse goes under "内容:".
    // Booleans appear as True, reals in shortest form with ".0", and date-times with six fraction
    // digits.
    const TooltipCase cases[] = {
        {"NULL: three lines", CellValue("[null]"), "description\njsonb", "description\njsonb\n值: NULL"},
        {"absent", CellValue(), "c", "c\n值: NULL"},
        {"JSON in key order, Chinese kept", CellValue(R"({"unit":"℃","desc":"温度","n":[1,2.5]})"), "d",
         "d\nJSON内容:\n{\n  \"unit\": \"℃\",\n  \"desc\": \"温度\",\n  \"n\": [\n    1,\n    2.5\n  ]\n}"},
        {"JSON of one empty member", CellValue(R"({"desc":""})"), "d", "d\nJSON内容:\n{\n  \"desc\": \"\"\n}"},
        {"not JSON", CellValue("['a', 'b']"), "d", "d\n内容:\n['a', 'b']"},
        {"50 code points", CellValue(fifty), "c", "c\n值: " + fifty},
        {"51 code points", CellValue(fifty_one), "c", "c\n完整内容:\n" + fifty_one},
        {"boolean", CellValue(true), "c", "c\n值: True"},
        {"float in shortest form", CellValue(1234567.0), "c", "c\n值: 1234567.0"},
        {"date-time with microseconds", CellValue(DateTime{2024, 1, 2, 3, 4, 5, 60, std::nullopt}), "c",
         "c\n值: 2024-01-02 03:04:05.000060"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(role_of(c.value, c.header, Qt::ToolTipRole).toString(), q(c.expected)) << c.what;
}

struct AlignmentCase {
    CellValue value;
    bool right;
};

TEST(TableModelRules, Alignment) {
    // The cases show numbers, booleans, and text of digits, dots and hyphens going right. A lone
    // hyphen, empty text, an exponent, a colon, a space, or a null stay left.
    const AlignmentCase cases[] = {
        {CellValue("-12.5"), true},
        {CellValue("1.2.3"), true},
        {CellValue("2024-01-01"), true},
        {CellValue(7), true},
        {CellValue(0.5), true},
        {CellValue(false), true},
        {CellValue(""), false},
        {CellValue("-"), false},
        {CellValue("1e5"), false},
        {CellValue("12:30"), false},
        {CellValue("[null]"), false},
        {CellValue(), false},
        {CellValue("2024-05-01 13:45:09"), false},
    };
    for (const auto& c : cases) {
        const int expected = static_cast<int>((c.right ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
        // The display text is streamed on failure so that the message names the failing case.
        EXPECT_EQ(role_of(c.value, "c", Qt::TextAlignmentRole).toInt(), expected)
            << role_of(c.value, "c", Qt::DisplayRole).toString().toStdString();
    }
}

// The row has no cell for column 1. That cell displays as empty text, gets no null colours, and
// its tooltip ends in an empty value rather than NULL. EditRole yields nothing even for a real
// cell.
TEST(TableModelRules, MissingCellIsEmptyTextNotNull) {
    TableModel model(Rows{Row{CellValue(1)}}, QStringList{"ID", "name\ntext"});
    const QModelIndex missing = model.index(0, 1);
    EXPECT_EQ(model.data(missing, Qt::DisplayRole).toString(), QString());
    EXPECT_FALSE(model.data(missing, Qt::BackgroundRole).isValid());
    EXPECT_FALSE(model.data(missing, Qt::ForegroundRole).isValid());
    EXPECT_EQ(model.data(missing, Qt::ToolTipRole).toString(), QStringLiteral("name\ntext\n值: "));
    EXPECT_FALSE(model.data(model.index(0, 0), Qt::EditRole).isValid());
}

TEST(TableModelRules, CellsBeyondTheHeadersAreNotShown) {
    TableModel model(Rows{Row{CellValue(1), CellValue(2), CellValue(3)}}, QStringList{"a", "b"});
    EXPECT_EQ(model.columnCount(), 2);
    EXPECT_EQ(model.rowCount(), 1);
}

TEST(TableModelRules, Headers) {
    // Twenty rows let the vertical header be read up to section 19, where it shows 20, since
    // numbering starts at 1.
    TableModel model(Rows(20, Row{CellValue(1)}), QStringList{"time_stamp\n[PK] timestamptz", "v"});
    EXPECT_EQ(model.headerData(0, Qt::Horizontal).toString(), QStringLiteral("time_stamp\n[PK] timestamptz"));
    // A section without header text falls back to "Col " plus its zero-based index.
    EXPECT_EQ(model.headerData(7, Qt::Horizontal).toString(), QStringLiteral("Col 7"));
    const QFont bold = model.headerData(0, Qt::Horizontal, Qt::FontRole).value<QFont>();
    EXPECT_TRUE(bold.bold());
    EXPECT_EQ(bold.pointSize(), 9);
    EXPECT_EQ(model.headerData(0, Qt::Horizontal, Qt::BackgroundRole).value<QColor>(), QColor(240, 240, 240));
    EXPECT_EQ(model.headerData(0, Qt::Horizontal, Qt::ForegroundRole).value<QColor>(), QColor(50, 50, 50));
    EXPECT_EQ(model.headerData(0, Qt::Vertical).toString(), QStringLiteral("1"));
    EXPECT_EQ(model.headerData(19, Qt::Vertical).toString(), QStringLiteral("20"));
    const QFont row_number = model.headerData(0, Qt::Vertical, Qt::FontRole).value<QFont>();
    EXPECT_FALSE(row_number.bold());
    EXPECT_EQ(row_number.pointSize(), 8);
    EXPECT_EQ(model.headerData(0, Qt::Vertical, Qt::BackgroundRole).value<QColor>(), QColor(245, 245, 245));
    EXPECT_FALSE(model.headerData(0, Qt::Vertical, Qt::ForegroundRole).isValid());
}

TEST(TableModelUpdates, UpdateHeadersAnnouncesTheHorizontalSections) {
    // Registration lets QSignalSpy store the Qt::Orientation argument of headerDataChanged.
    qRegisterMetaType<Qt::Orientation>();
    TableModel model(Rows(), QStringList{"a"});
    QSignalSpy spy(&model, &QAbstractItemModel::headerDataChanged);
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    model.update_headers(QStringList{"x", "y", "z"});
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy[0][0].value<Qt::Orientation>(), Qt::Horizontal);
    // The announced range runs from 0 to the new count minus one, so three headers give sections 0
    // to 2.
    EXPECT_EQ(spy[0][1].toInt(), 0);
    EXPECT_EQ(spy[0][2].toInt(), 2);
    model.update_headers(QStringList());
    // An empty list reports a last section of -1. Neither call resets the model.
    EXPECT_EQ(spy[1][2].toInt(), -1);
    EXPECT_EQ(resets.count(), 0);
}

TEST(TableModelUpdates, ValuesOnlyKeepsTheCurrentRowWhenTheCountIsUnchanged) {
    TableModel model(Rows(5, Row{CellValue("a"), CellValue("b")}), QStringList{"c1", "c2"});
    QTableView view;
    view.setModel(&model);
    view.setSelectionBehavior(QAbstractItemView::SelectRows);
    view.selectRow(3);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);

    // With the same row count, a single dataChanged covers the whole grid, (0,0) to (4,1), for
    // DisplayRole only. The view therefore keeps its current row and selection.
    model.update_values_only(Rows(5, Row{CellValue("new"), CellValue("b")}));
    EXPECT_EQ(view.currentIndex().row(), 3);
    EXPECT_TRUE(view.selectionModel()->isRowSelected(3, QModelIndex()));
    EXPECT_EQ(model.data(model.index(3, 0)).toString(), QStringLiteral("new"));
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed[0][0].toModelIndex(), model.index(0, 0));
    EXPECT_EQ(changed[0][1].toModelIndex(), model.index(4, 1));
    EXPECT_EQ(changed[0][2].value<QVector<int>>(), QVector<int>{Qt::DisplayRole});
    EXPECT_EQ(resets.count(), 0);

    // A different row count falls back to a model reset, which drops the view's current index and
    // selection.
    model.update_values_only(Rows(4, Row{CellValue("x")}));
    EXPECT_EQ(resets.count(), 1);
    EXPECT_FALSE(view.currentIndex().isValid());
    EXPECT_FALSE(view.selectionModel()->hasSelection());
}

TEST(TableModelUpdates, DirectHeaderReplacementTakesEffectWithoutASignal) {
    TableModel model(Rows{Row{CellValue("1")}}, QStringList{"name"});
    QSignalSpy spy(&model, &QAbstractItemModel::headerDataChanged);
    // replace_headers emits nothing, yet data() reads the new header at once: the tag_id name
    // turns the cell blue.
    model.replace_headers(QStringList{"tag_id\ninteger"});
    EXPECT_EQ(spy.count(), 0);
    EXPECT_EQ(model.data(model.index(0, 0), Qt::ForegroundRole).value<QColor>(), QColor(0, 100, 200));
}

}  // namespace
}  // namespace zelq::pagegrid
