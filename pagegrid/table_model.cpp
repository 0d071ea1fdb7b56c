/*
 * Serves the rows of one page and the column headers to a Qt view, turning each cell into display
 * text, colours, a tooltip and an alignment through the rules of cell_rules.h. Rows may be shorter
 * than the header list; cell pads them with an empty value, and the column count follows the
 * headers, not the rows. update_data resets the view, while update_values_only keeps selection and
 * scrolling when the row count stays the same.
 */
#include "table_model.h"

#include "cell_rules.h"

#include <QBrush>
#include <QFont>
#include <QGuiApplication>

namespace zelq::pagegrid {

namespace {

const QColor HEADER_BACKGROUND(240, 240, 240);
const QColor HEADER_TEXT(50, 50, 50);
const QColor ROW_NUMBER_BACKGROUND(245, 245, 245);
constexpr int HEADER_POINT_SIZE = 9;
constexpr int ROW_NUMBER_POINT_SIZE = 8;

// An empty QVariant lets the view use its own colour, so cells without a rule keep the style
// sheet's colours.
QVariant colour_or_nothing(const std::optional<QColor>& colour) {
    return colour ? QVariant(*colour) : QVariant();
}

// The application's default font at `point_size`, bold or not.
QFont header_font(bool bold, int point_size) {
    QFont font = QGuiApplication::font();
    font.setBold(bold);
    font.setPointSize(point_size);
    return font;
}

}  // namespace

TableModel::TableModel(Rows data, QStringList headers)
    : QAbstractTableModel(nullptr), _data(std::move(data)), _headers(std::move(headers)) {}

int TableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(_data.size());
}

int TableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : _headers.size();
}

const CellValue& TableModel::cell(int row, int column) const {
    // Static so the returned reference stays valid after the call returns.
    static const CellValue missing_cell{std::string()};
    const Row& cells = _data[static_cast<std::size_t>(row)];
    if (static_cast<std::size_t>(column) < cells.size())
        return cells[static_cast<std::size_t>(column)];
    return missing_cell;
}

QVariant TableModel::data(const QModelIndex& index, int role) const {
    // Any out-of-range index gets an empty string, whatever the role.
    if (!index.isValid() || index.row() >= rowCount() || index.column() >= columnCount())
        return QString();
    const CellValue& value = cell(index.row(), index.column());
    switch (role) {
        case Qt::DisplayRole:
            return display_text(value);
        case Qt::ForegroundRole:
            // The text colour rule sees the column's header text along with the value, as does the
            // tooltip below.
            return colour_or_nothing(text_colour(value, _headers[index.column()]));
        case Qt::BackgroundRole:
            return colour_or_nothing(background_colour(value));
        case Qt::ToolTipRole:
            return tooltip_text(value, _headers[index.column()]);
        case Qt::TextAlignmentRole:
            return static_cast<int>(cell_alignment(value));
        default:
            return QVariant();
    }
}

QVariant TableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation == Qt::Horizontal) {
        switch (role) {
            case Qt::DisplayRole:
                if (section >= 0 && section < _headers.size())
                    return _headers[section];
                // Sections past the header list are named "Col " plus their zero-based number, so
                // the fourth becomes "Col 3".
                return QStringLiteral("Col ") + QString::number(section);
            case Qt::FontRole:
                return header_font(true, HEADER_POINT_SIZE);
            case Qt::BackgroundRole:
                return HEADER_BACKGROUND;
            case Qt::ForegroundRole:
                return HEADER_TEXT;
            default:
                return QVariant();
        }
    }
    switch (role) {
        case Qt::DisplayRole:
            // Row numbers count the model's rows, which are one page, so every page numbers its
            // rows from 1.
            return QString::number(section + 1);
        case Qt::FontRole:
            return header_font(false, ROW_NUMBER_POINT_SIZE);
        case Qt::BackgroundRole:
            return ROW_NUMBER_BACKGROUND;
        default:
            return QVariant();
    }
}

void TableModel::update_data(Rows data) {
    beginResetModel();
    _data = std::move(data);
    endResetModel();
}

void TableModel::update_headers(QStringList new_headers) {
    _headers = std::move(new_headers);
    emit headerDataChanged(Qt::Horizontal, 0, _headers.size() - 1);
}

void TableModel::update_values_only(Rows data) {
    // A different row count cannot be announced as a value change, so it falls back to a full
    // reset.
    if (data.size() != _data.size()) {
        update_data(std::move(data));
        return;
    }
    _data = std::move(data);
    // One dataChanged covers the whole grid; with no rows or no headers there is no valid index,
    // so nothing is emitted.
    if (rowCount() > 0 && columnCount() > 0)
        emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1), {Qt::DisplayRole});
}

}  // namespace zelq::pagegrid
