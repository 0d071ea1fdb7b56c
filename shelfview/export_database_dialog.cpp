/*
 * Builds the export dialog: a start and end time that default to the last seven days, an output
 * folder with a browse button, and an optional name prefix. validate_and_accept only checks that
 * the range runs forward. get_params reads the widgets into an export_params, filling in the
 * default folder and passing the name through _sanitize_name. _sanitize_name is static and uses no
 * widget state.
 */
#include "export_database_dialog.h"

#include "message_boxes.h"
#include "placeholder_font.h"

#include <QDateTimeEdit>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>

namespace zelq::shelfview {

namespace {
// Used when the output field is empty or only white space. As a relative path it resolves against
// the process's working directory.
constexpr const char* kDefaultOutputDir = "zelq_complete_exports";
}  // namespace

ExportDatabaseDialog::ExportDatabaseDialog(QString database_name, QWidget* parent)
    : QDialog(parent), database_name(std::move(database_name)) {
    setup_ui();
}

void ExportDatabaseDialog::setup_ui() {
    setWindowTitle(QStringLiteral("导出数据库 - ") + database_name);
    resize(480, 260);
    auto* layout = new QFormLayout(this);

    const QDateTime now = QDateTime::currentDateTime();
    start_edit = new QDateTimeEdit(this);
    start_edit->setCalendarPopup(true);
    // Keeps the current time of day, so the range spans exactly seven days: 14:05 now gives a
    // start of 14:05 seven days earlier.
    start_edit->setDateTime(QDateTime(now.date().addDays(-7), now.time()));
    end_edit = new QDateTimeEdit(this);
    end_edit->setCalendarPopup(true);
    end_edit->setDateTime(now);
    layout->addRow(QStringLiteral("开始时间:"), start_edit);
    layout->addRow(QStringLiteral("结束时间:"), end_edit);

    auto* output_row = new QWidget(this);
    auto* output_layout = new QHBoxLayout(output_row);
    output_layout->setContentsMargins(0, 0, 0, 0);
    output_edit = new QLineEdit(output_row);
    output_edit->setPlaceholderText(QStringLiteral("选择输出目录 (默认: zelq_complete_exports)"));
    fit_font_to_placeholder(*output_edit);
    auto* browse_button = new QPushButton(QStringLiteral("浏览..."), output_row);
    connect(browse_button, &QPushButton::clicked, this, &ExportDatabaseDialog::browse_dir);
    output_layout->addWidget(output_edit);
    output_layout->addWidget(browse_button);
    layout->addRow(QStringLiteral("输出目录:"), output_row);

    name_edit = new QLineEdit(this);
    name_edit->setPlaceholderText(QStringLiteral("可选: 自定义导出文件名前缀"));
    fit_font_to_placeholder(*name_edit);
    layout->addRow(QStringLiteral("导出名称:"), name_edit);

    info_label = new QLabel(QStringLiteral("提示: 数据将导出为ZIP文件, 包含配置与tsdata分chunk的NPZ文件。"), this);
    info_label->setWordWrap(true);
    layout->addRow(info_label);

    buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("导出"));
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("取消"));
    connect(buttons, &QDialogButtonBox::accepted, this, &ExportDatabaseDialog::validate_and_accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addRow(buttons);
}

void ExportDatabaseDialog::browse_dir() {
    // An empty result, as when the picker is cancelled, leaves the current text as it was.
    const QString chosen = loopshim::get_existing_directory(this, QStringLiteral("选择输出目录"), QString());
    if (!chosen.isEmpty()) {
        output_edit->setText(chosen);
    }
}

void ExportDatabaseDialog::validate_and_accept() {
    // Equal times are rejected as well as a reversed range, and the dialog stays open.
    if (end_edit->dateTime() <= start_edit->dateTime()) {
        loopshim::warning(this, QStringLiteral("时间范围错误"), QStringLiteral("结束时间必须晚于开始时间"));
        return;
    }
    accept();
}

export_params ExportDatabaseDialog::get_params() const {
    export_params params;
    params.start = start_edit->dateTime();
    params.end = end_edit->dateTime();
    const QString output = output_edit->text().trimmed();
    params.output_dir = output.isEmpty() ? QString::fromLatin1(kDefaultOutputDir) : output;
    const QString name = name_edit->text().trimmed();
    // A whitespace-only name and a name that sanitises to nothing both give none, so the run then
    // picks a free default name.
    params.export_name = name.isEmpty() ? std::nullopt : _sanitize_name(name);
    return params;
}

std::optional<QString> ExportDatabaseDialog::_sanitize_name(const QString& name) {
    // The patterns are compiled once and reused. They run in this order: tabs and line breaks,
    // runs of white space, forbidden file-name characters, then runs of underscores collapsed into
    // one.
    static const QRegularExpression control_characters(QStringLiteral("[\\r\\n\\t]"));
    static const QRegularExpression white_space(QStringLiteral("\\s+"), QRegularExpression::UseUnicodePropertiesOption);
    static const QRegularExpression forbidden(QStringLiteral("[<>:\\\\/*?\"'|]"));
    static const QRegularExpression underscores(QStringLiteral("_+"));
    const QString underscore = QStringLiteral("_");
    QString safe = name;
    safe.replace(control_characters, underscore);
    // With Unicode properties, \s also matches non-ASCII spaces such as the ideographic space.
    safe.replace(white_space, underscore);
    safe.replace(forbidden, underscore);
    // Also collapses underscores the user typed. Example: "  my:report\t v2 " becomes
    // "_my_report__v2_" after the first three passes, then "_my_report_v2_", and "my_report_v2"
    // after the trimming below.
    safe.replace(underscores, underscore);
    // Only underscores are trimmed from the ends; any other character stays where it is.
    while (safe.startsWith(QLatin1Char('_'))) {
        safe.remove(0, 1);
    }
    while (safe.endsWith(QLatin1Char('_'))) {
        safe.chop(1);
    }
    if (safe.isEmpty()) {
        return std::nullopt;
    }
    return safe;
}

}  // namespace zelq::shelfview
