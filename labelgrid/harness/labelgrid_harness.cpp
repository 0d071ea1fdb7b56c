// Developer program: the tags view with sample rows ("view", the default) or the description
// dialog of one tag ("dialog"). No database is needed; operations without one report so.
#include "labelgrid_widget.h"
#include "loopshim.h"
#include "screenshot.h"
#include "tag_description_edit_dialog.h"

#include <QApplication>
#include <QItemSelectionModel>
#include <QTableView>

#include <string>

namespace {

using zelq::pagegrid::CellValue;
using zelq::pagegrid::Row;
using zelq::pagegrid::Rows;

// Parallel arrays indexed by kind: NAMES[k] pairs with UNITS[k].
const char* const NAMES[] = {"温度", "压力", "流量", "液位", "转速", "电流", "电压", "功率"};
const char* const UNITS[] = {"℃", "kPa", "m³/h", "m", "rpm", "A", "V", "kW"};

Rows sample_rows() {
    Rows rows;
    for (int i = 1; i <= 45; ++i) {
        // kind cycles through 0..7, so row i uses the name and unit at (i - 1) % 8 and metric_id
        // 100 + kind.
        const int kind = (i - 1) % 8;
        // Every fifth row (5, 10, ..., 45: nine rows) gets the NULL display text instead of a JSON
        // description.
        const std::string description = i % 5 == 0 ? "[null]"
                                                   : std::string("{\"desc\":\"") + NAMES[kind] + "传感器 " +
                                                         std::to_string(i) + "\",\"unit\":\"" + UNITS[kind] + "\"}";
        // Six cells per row, in the order of the six column headers given to the view. is_deleted
        // is "true" on rows 7, 14, ..., 42.
        rows.push_back(Row{CellValue(std::to_string(i)), CellValue(std::string(NAMES[kind]) + "_" + std::to_string(i)),
                           CellValue(description), CellValue(i % 7 == 0 ? "true" : "false"),
                           CellValue(std::to_string(100 + kind)), CellValue("2025-07-25 08:00:00")});
    }
    return rows;
}

}  // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tags表格测试"));

    // With no argument the program shows the table; only "dialog" opens the description dialog.
    const QString mode = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("view");
    if (mode == QLatin1String("dialog")) {
        // The description goes in as the text alternative of description_value, holding one valid
        // JSON object.
        zelq::labelgrid::TagDescriptionEditDialog dialog(
            3, QStringLiteral("温度_3"),
            zelq::labelgrid::description_value(std::string(R"({"desc":"温度传感器 3","unit":"℃","range":"0-100"})")));
        dialog.show();
        zelq::screenshot::arm_from_environment(&dialog);
        return zelq::loopshim::exec_app(app);
    }

    zelq::labelgrid::LabelgridWidget view(QStringList{"tag_id\n[PK] integer", "tag_name\ntext", "description\njsonb",
                                                      "is_deleted\nboolean", "metric_id\ninteger",
                                                      "created_at\ntimestamptz"});
    view.setWindowTitle(QStringLiteral("🏷️ Tags表格 - 右键菜单批量操作"));
    view.resize(1100, 680);
    view.set_table_data(sample_rows());
    // Selects whole rows 2 and 6 (0-based, so tags 3 and 7). Tag 7 has is_deleted "true", so the
    // selection mixes deleted and kept tags.
    for (int row : {2, 6}) {
        view.table->selectionModel()->select(view.table->model()->index(row, 0),
                                             QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    view.show();
    zelq::screenshot::arm_from_environment(&view);
    return zelq::loopshim::exec_app(app);
}
