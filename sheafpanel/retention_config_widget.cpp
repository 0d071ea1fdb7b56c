/*
 * Edits the retention period in months and days. set_table_data shows the first row it is given.
 * set_shared_connection stores the connection and blanks the form when the host, port or database
 * change. Saving first asks for confirmation, then runs save_retention_period as a background job
 * that holds the connection's lock. on_save_done re-enables the button, reports the outcome, and
 * asks for a refresh when the period was stored.
 */
#include "retention_config_widget.h"
#include "line_sink.h"

#include "message_boxes.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <tuple>

namespace zelq::sheafpanel {

namespace {

constexpr const char* NO_CONFIG_TEXT = "暂无配置——点下方『保存策略配置』即可自动初始化";
constexpr const char* INSTALLED_LINE = "\n（已自动初始化保留策略所需的表与函数）";

// Accepts only a decimal integer, with surrounding whitespace trimmed: " 12 " gives 12. "1.5" or
// "" throws invalid_argument, which set_table_data turns into the parse-error text.
int integer_cell(const std::string& text) {
    bool ok = false;
    const int value = QString::fromStdString(text).trimmed().toInt(&ok, 10);
    if (!ok) {
        throw std::invalid_argument("不是整数: " + text);
    }
    return value;
}

// Shows `value` as stored: the usual range, widened when the value lies outside it.
void show_stored(QSpinBox* spin, int value, int usual_max) {
    // For example, with a usual maximum of 120, a stored 150 gives the range 0..150 and a stored
    // -3 gives -3..120. Either way the spin box shows the value without clamping it.
    spin->setRange(std::min(0, value), std::max(usual_max, value));
    spin->setValue(value);
}

// A null handle has the identity ("", 0, ""), so moving from no connection to a real one clears
// the form.
auto identity_of(const std::shared_ptr<hostlink::PostgreSQLConnection>& handle) {
    return handle ? std::make_tuple(handle->host, handle->port, handle->database)
                  : std::make_tuple(std::string(), 0, std::string());
}

}  // namespace

RetentionConfigWidget::RetentionConfigWidget(QWidget* parent) : QWidget(parent) {
    setup_ui();
}

RetentionConfigWidget::~RetentionConfigWidget() = default;

void RetentionConfigWidget::setup_ui() {
    auto* layout = new QVBoxLayout(this);
    layout->setAlignment(Qt::AlignTop);

    auto* description = new QLabel(
        "设置数据在数据库中保留的最长时间。\n超过此时间的数据块将被自动删除。\n(设置为 0 表示不使用该单位)", this);
    description->setStyleSheet("color: #7f8c8d; font-style: italic; margin-bottom: 10px;");
    layout->addWidget(description);

    auto* group = new QGroupBox("数据自动清理策略", this);
    group->setStyleSheet(
        "QGroupBox { font-weight: bold; border: 1px solid #bdc3c7; border-radius: 5px; margin-top: 10px;"
        " padding-top: 15px; }"
        " QGroupBox::title { subcontrol-origin: margin; subcontrol-position: top left; padding: 0 5px;"
        " color: #2c3e50; }");
    auto* form = new QFormLayout(group);
    form->setLabelAlignment(Qt::AlignRight);
    form->setFormAlignment(Qt::AlignLeft | Qt::AlignTop);

    months_spin = new QSpinBox(group);
    months_spin->setRange(0, MAX_MONTHS);
    months_spin->setSuffix(" 个月");
    months_spin->setMinimumWidth(150);
    form->addRow("保留月份 (Months):", months_spin);

    days_spin = new QSpinBox(group);
    days_spin->setRange(0, MAX_DAYS);
    days_spin->setSuffix(" 天");
    days_spin->setMinimumWidth(150);
    form->addRow("保留天数 (Days):", days_spin);

    current_info = new QLabel("-", group);
    form->addRow("上次更新:", current_info);
    layout->addWidget(group);

    auto* button_row = new QHBoxLayout();
    button_row->addStretch();
    save_btn = new QPushButton("💾 保存策略配置", this);
    save_btn->setMinimumHeight(35);
    save_btn->setStyleSheet(
        "QPushButton { background-color: #e74c3c; color: white; font-weight: bold; border-radius: 4px;"
        " padding: 5px 15px; }"
        " QPushButton:hover { background-color: #c0392b; }");
    connect(save_btn, &QPushButton::clicked, this, &RetentionConfigWidget::save_policy);
    button_row->addWidget(save_btn);
    layout->addLayout(button_row);
    layout->addStretch();
}

void RetentionConfigWidget::set_shared_connection(std::shared_ptr<hostlink::PostgreSQLConnection> connection) {
    // A connection to the same host, port and database keeps the values on show; only a change of
    // identity blanks them.
    if (identity_of(connection) != identity_of(shared_connection)) {
        clear_form();
    }
    shared_connection = std::move(connection);
}

// Restores the usual ranges, undoing any widening done by show_stored.
void RetentionConfigWidget::clear_form() {
    months_spin->setRange(0, MAX_MONTHS);
    months_spin->setValue(0);
    days_spin->setRange(0, MAX_DAYS);
    days_spin->setValue(0);
    current_info->setText("-");
}

void RetentionConfigWidget::set_table_data(const TextRows& data, bool /*keep_page*/,
                                           const std::optional<QStringList>& columns) {
    // With no row, the spin boxes keep whatever they show and only the label changes.
    if (data.empty()) {
        current_info->setText(NO_CONFIG_TEXT);
        return;
    }
    const std::vector<std::string>& row = data.front();
    try {
        // These defaults apply when no column names are given, and they leave column 0 unread.
        int positions[3] = {1, 2, 3};
        if (columns && !columns->isEmpty()) {
            const char* names[3] = {"retention_months", "retention_days", "updated_at"};
            for (int i = 0; i < 3; ++i) {
                const int found = static_cast<int>(columns->indexOf(names[i]));
                // The first missing name stops the lookup. Names found before it use their found
                // index, and the rest keep their defaults: with "retention_days" absent, days is
                // read from column 2 and updated_at from column 3.
                if (found < 0) {
                    break;
                }
                positions[i] = found;
            }
        }
        // Positions past the end of the row are skipped, so a short row updates only the fields it
        // reaches.
        const auto inside = [&row](int position) { return position >= 0 && position < static_cast<int>(row.size()); };
        if (inside(positions[0])) {
            show_stored(months_spin, integer_cell(row[positions[0]]), MAX_MONTHS);
        }
        if (inside(positions[1])) {
            show_stored(days_spin, integer_cell(row[positions[1]]), MAX_DAYS);
        }
        if (inside(positions[2])) {
            current_info->setText(QString::fromStdString(row[positions[2]]));
        }
    } catch (const std::exception& failure) {
        zelq::print_output_line(std::string("解析配置数据失败: ") + failure.what());
        current_info->setText(QString("解析错误: ") + QString::fromUtf8(failure.what()));
    }
}

void RetentionConfigWidget::save_policy() {
    // Ignored while is_saving() is true, so a second click cannot start another job.
    if (is_saving()) {
        return;
    }
    if (!shared_connection || !shared_connection->is_connected()) {
        loopshim::critical(this, "错误", "数据库未连接");
        return;
    }
    const int months = months_spin->value();
    const int days = days_spin->value();
    // Both zero is refused here, before reaching the server, whose positive_duration constraint
    // the message names.
    if (months == 0 && days == 0) {
        loopshim::warning(this, "无效的保留期",
                          "月份和天数不能同时为 0。\n\n数据库约束 positive_duration 要求保留期必须大于 0。\n"
                          "若想「实际上不删数据」，请把月份设为 1200（100 年）。");
        return;
    }
    const QString question = "确定要将数据保留策略修改为：\n" + QString::number(months) + " 个月 + " +
                             QString::number(days) +
                             " 天 吗？\n\n生效后，超过该期限的【原始数据】和【三个连续聚合】都会被整块删除"
                             "（按 chunk 粒度，原始表 tsdata 为 4 小时）。";
    if (loopshim::question(this, "确认修改", question, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) !=
        QMessageBox::Yes) {
        return;
    }

    // The button stays disabled until on_save_done, which both the result and the failure
    // callbacks reach.
    save_btn->setEnabled(false);
    save_job_.start(
        [handle = shared_connection, months, days](loopshim::JobContext& context) {
            // The lambda holds its own copy of the shared pointer, so the handle stays valid for
            // the job even if the widget switches connections. The lock is held for the whole
            // save.
            std::lock_guard<std::recursive_mutex> lock(handle->connection_lock);
            std::optional<CancelGroup::Enrolment> borrowed;
            if (handle->connection() != nullptr) {
                // A live connection is enrolled with the job context. The optional releases the
                // enrolment when the lambda returns.
                borrowed.emplace(context.enrol(handle->connection()));
            }
            return save_retention_period(*handle, months, days);
        },
        [this](const retention_save_outcome& outcome) { on_save_done(outcome); },
        [this](const loopshim::JobFailure& failure) {
            // A failed job becomes an outcome that carries only the message, so both endings share
            // one report path.
            retention_save_outcome outcome;
            outcome.error = failure.message.toStdString();
            on_save_done(outcome);
        });
}

void RetentionConfigWidget::on_save_done(const retention_save_outcome& outcome) {
    save_btn->setEnabled(true);

    const QString installed = outcome.installed ? QString(INSTALLED_LINE) : QString();
    // Three cases. Not stored gives an error box. Stored with an error gives a warning: the period
    // was saved, but reading its summary failed. Otherwise an information box shows the summary.
    // The "installed" line is added in both stored cases.
    if (!outcome.stored) {
        loopshim::critical(this, "保存失败", "更新策略失败: " + QString::fromStdString(outcome.error));
    } else if (!outcome.error.empty()) {
        loopshim::warning(this, "成功",
                          "保留策略已更新\n⚠ 读取策略摘要失败: " + QString::fromStdString(outcome.error) + installed);
    } else {
        loopshim::information(this, "成功", "保留策略已更新\n" + QString::fromStdString(outcome.summary) + installed);
    }
    // A refresh is requested only after a store, while save_finished is emitted every time.
    if (outcome.stored) {
        emit refresh_requested();
    }
    emit save_finished();
}

}  // namespace zelq::sheafpanel
