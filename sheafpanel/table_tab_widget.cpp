/*
 * One tab of the workspace: a title row with a status line and refresh buttons, a progress bar
 * hidden until a load, and a container whose placeholder is replaced by the view for the key,
 * which is the tags view, the retention form or a paginated table. The buttons only emit
 * refresh_requested or refresh_with_order_requested with the table name; the tab is then updated
 * through set_loading, set_tab_data, update_status and show_error. The constructor needs setup_ui
 * before create_table_widget, which uses the layout, placeholder and status label that setup_ui
 * makes.
 */
#include "table_tab_widget.h"
#include "line_sink.h"

#include "message_boxes.h"
#include "paginated_table_widget.h"
#include "retention_config_widget.h"
#include "tags_view_factory.h"

#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace zelq::sheafpanel {

namespace {

QString title_text(const QString& table_name) {
    return QString::fromStdString(title_form(table_name.toStdString()));
}

// QString::arg with four arguments fills %1 to %4 in number order, so background, hover, padding
// and font size land where the template names them, whatever their order in the text.
QPushButton* styled_button(const QString& text, const char* background, const char* hover, const char* padding,
                           const char* font_size, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setStyleSheet(QString("QPushButton { background-color: %1; color: white; border: none; padding: %3;"
                                  " border-radius: 3px; font-size: %4; }"
                                  " QPushButton:hover { background-color: %2; }")
                              .arg(background, hover, padding, font_size));
    return button;
}

}  // namespace

TableTabWidget::TableTabWidget(QString table_name_, QWidget* parent)
    : QWidget(parent), table_name(std::move(table_name_)) {
    setup_ui();
    create_table_widget();
}

void TableTabWidget::setup_ui() {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(5, 5, 5, 5);

    auto* title_row = new QHBoxLayout();
    table_label = new QLabel("🪢 " + title_text(table_name) + " 表", this);
    QFont title_font;
    title_font.setPointSize(10);
    title_font.setBold(true);
    table_label->setFont(title_font);
    table_label->setStyleSheet("color: #2c3e50; padding: 5px;");
    title_row->addWidget(table_label);

    status_label = new QLabel("等待加载...", this);
    status_label->setStyleSheet("color: #7f8c8d; font-style: italic;");
    title_row->addWidget(status_label);
    title_row->addStretch();

    // Time-series tabs get two buttons asking for the newest or oldest rows (descending or
    // ascending order); other tabs get one plain refresh. Buttons that are not made stay null,
    // which set_loading relies on.
    if (is_time_series()) {
        refresh_new_btn = styled_button("📈 新100条", "#27ae60", "#229954", "5px 10px", "12px", this);
        connect(refresh_new_btn, &QPushButton::clicked, this, [this] { request_refresh_with_order(true); });
        title_row->addWidget(refresh_new_btn);
        refresh_old_btn = styled_button("📉 旧100条", "#e67e22", "#d35400", "5px 10px", "12px", this);
        connect(refresh_old_btn, &QPushButton::clicked, this, [this] { request_refresh_with_order(false); });
        title_row->addWidget(refresh_old_btn);
    } else {
        refresh_btn = styled_button("🔄 刷新", "#3498db", "#2980b9", "5px 5px", "13px", this);
        connect(refresh_btn, &QPushButton::clicked, this, &TableTabWidget::request_refresh);
        title_row->addWidget(refresh_btn);
    }
    layout->addLayout(title_row);

    progress_bar = new QProgressBar(this);
    progress_bar->setStyleSheet(
        "QProgressBar { border: 1px solid #bdc3c7; border-radius: 3px; text-align: center; height: 18px; }"
        " QProgressBar::chunk { background-color: #3498db; border-radius: 2px; }");
    progress_bar->hide();
    layout->addWidget(progress_bar);

    table_container = new QWidget(this);
    table_layout = new QVBoxLayout(table_container);
    table_layout->setContentsMargins(0, 0, 0, 0);
    placeholder = new QLabel("📋 " + title_text(table_name) + " 表\n正在初始化表格控件...", table_container);
    placeholder->setAlignment(Qt::AlignCenter);
    placeholder->setStyleSheet(
        "QLabel { background-color: #f8f9fa; padding: 50px; border-radius: 8px; font-size: 14px;"
        " color: #95a5a6; border: 2px dashed #dee2e6; }");
    table_layout->addWidget(placeholder);
    layout->addWidget(table_container);
}

void TableTabWidget::create_table_widget() {
    // The placeholder is removed first, even when the headers turn out to be missing below, so a
    // key without headers leaves an empty container behind the warning box.
    if (placeholder != nullptr) {
        table_layout->removeWidget(placeholder);
        placeholder->deleteLater();
        placeholder = nullptr;
    }
    const std::optional<QStringList> headers = get_table_headers();
    if (!headers || headers->isEmpty()) {
        loopshim::warning(this, "表头未定义", table_name + " 表的默认表头未定义，请检查代码。");
        return;
    }
    if (table_name == "tags") {
        table_widget = create_tags_view(*headers, table_container);
    } else if (table_name == "global_retention_config") {
        // The form's refresh_requested is relayed as this tab's refresh_requested, carrying the
        // table name.
        auto* form = new RetentionConfigWidget(table_container);
        connect(form, &RetentionConfigWidget::refresh_requested, this, [this] { emit refresh_requested(table_name); });
        table_widget = form;
    } else {
        table_widget = new pagegrid::PaginatedTableWidget(*headers, table_container);
    }
    table_layout->addWidget(table_widget);
    status_label->setText("表格已就绪，等待数据库连接...");
}

std::optional<QStringList> TableTabWidget::get_table_headers() const {
    const std::optional<HeaderList> headers = table_headers_of(table_name.toStdString());
    if (!headers) {
        return std::nullopt;
    }
    QStringList out;
    for (const std::string& header : *headers) {
        out.push_back(QString::fromStdString(header));
    }
    return out;
}

QStringList TableTabWidget::get_column_names() const {
    QStringList names;
    // Takes the text before the first line feed of each header, like header_column_name; an
    // unknown key gives an empty list.
    for (const QString& header : get_table_headers().value_or(QStringList())) {
        names.push_back(header.section('\n', 0, 0));
    }
    return names;
}

pagegrid::PaginatedTableWidget* TableTabWidget::paginated_view() const {
    // Null when the tab holds the retention form, any other kind of view, or no view at all.
    return qobject_cast<pagegrid::PaginatedTableWidget*>(table_widget);
}

RetentionConfigWidget* TableTabWidget::retention_view() const {
    return qobject_cast<RetentionConfigWidget*>(table_widget);
}

void TableTabWidget::set_connection_params(const zelq::connection_params& params) {
    connection_params = params;
    // Only the tags tab passes the parameters on, and only when its view is a paginated table;
    // other tabs just keep them.
    if (table_name == "tags" && paginated_view() != nullptr) {
        paginated_view()->set_connection_params(params);
        forward_tags_refresh(paginated_view(), this, [this] { emit refresh_requested(table_name); });
    }
    status_label->setText("已连接数据库，可以开始加载数据");
    zelq::print_output_line("✓ " + table_name.toStdString() + " 表已设置连接参数");
}

void TableTabWidget::request_refresh() {
    emit refresh_requested(table_name);
}

void TableTabWidget::request_refresh_with_order(bool desc_order) {
    emit refresh_with_order_requested(table_name, desc_order);
}

void TableTabWidget::set_loading(bool is_loading) {
    progress_bar->setVisible(is_loading);
    if (is_loading) {
        // A range of 0 to 0 shows a busy indicator instead of a percentage.
        progress_bar->setRange(0, 0);
    }
    for (QPushButton* button : {refresh_new_btn, refresh_old_btn, refresh_btn}) {
        if (button != nullptr) {
            button->setEnabled(!is_loading);
        }
    }
    // Ending a load leaves the status text unchanged.
    if (is_loading) {
        status_label->setText("正在加载...");
    }
}

void TableTabWidget::update_status(const QString& message) {
    status_label->setText(message);
}

void TableTabWidget::set_tab_data(const TextRows& data, const QStringList& columns, const QStringList& /*column_types*/,
                                  const std::optional<zelq::connection_params>& /*connection_params*/) {
    if (table_widget == nullptr) {
        status_label->setText("❌ 表格控件未初始化");
        return;
    }
    try {
        // The form gets the rows directly, while a paginated view gets them converted by
        // rows_from_texts; any other view receives nothing, yet the status still reports the
        // counts.
        if (RetentionConfigWidget* form = retention_view()) {
            form->set_table_data(data, true);
        } else if (pagegrid::PaginatedTableWidget* view = paginated_view()) {
            view->set_table_data(pagegrid::rows_from_texts(data), true);
        }
        // The field count comes from the columns passed in, not from the fixed headers; for
        // example, 100 rows of tsdata with four columns read 100 条记录，4 个字段.
        status_label->setText("✅ " + QString::number(data.size()) + " 条记录，" + QString::number(columns.size()) +
                              " 个字段");
    } catch (const std::exception& failure) {
        // Only std::exception is caught; its message goes to both the status line and the console.
        status_label->setText(QString("❌ 更新数据失败: ") + QString::fromUtf8(failure.what()));
        zelq::print_output_line(std::string("更新数据失败: ") + failure.what());
    }
}

void TableTabWidget::clear_tab_data() {
    // Only a paginated view is emptied; the retention form keeps its values.
    if (pagegrid::PaginatedTableWidget* view = paginated_view()) {
        view->set_table_data({}, false);
    }
}

void TableTabWidget::show_error(const QString& error_msg, bool show_box) {
    status_label->setText("❌ 加载失败");
    // The status line changes either way; the box appears only when asked for.
    if (show_box) {
        loopshim::critical(this, table_name + " 表错误", error_msg);
    }
}

}  // namespace zelq::sheafpanel
