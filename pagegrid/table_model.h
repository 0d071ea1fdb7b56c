#pragma once

#include "cell_value.h"

#include <QAbstractTableModel>
#include <QStringList>

namespace zelq::pagegrid {

// The read-only model behind every paginated table view: the rows of the page on screen and
// the column headers, shown by the value display rules (cell_rules.h). GUI thread only.
class TableModel : public QAbstractTableModel {
    Q_OBJECT

public:
    TableModel(Rows data, QStringList headers);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // Replaces all rows with a model reset.
    void update_data(Rows data);
    // Replaces the headers and announces the change of the horizontal header (no reset).
    void update_headers(QStringList new_headers);
    // Replaces the rows in place (selection and scroll position kept) when their number is
    // unchanged; otherwise as update_data.
    void update_values_only(Rows data);
    // Replaces the headers without any signal; the rules use them from their next call on.
    void replace_headers(QStringList new_headers) { _headers = std::move(new_headers); }

    const Rows& rows() const { return _data; }
    const QStringList& headers() const { return _headers; }
    // The cell at (row, column): a missing cell of a short row reads as empty text. The
    // caller keeps row and column within rowCount() and columnCount().
    const CellValue& cell(int row, int column) const;

private:
    Rows _data;
    QStringList _headers;
};

}  // namespace zelq::pagegrid
