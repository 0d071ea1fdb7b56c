/*
 * Builds the panel that lists a server's managed databases and turns its context menu into signals
 * and dialog flows. setup_ui starts with the list hidden and refresh disabled;
 * refresh_database_list fetches the names on a background job, and update_database_list fills the
 * list and enables refresh, which create_context_menu reads as "a list has arrived".
 * update_connection_status rewrites each entry's text, font, background and tooltip from
 * current_connected_database_, so the connected entry's text carries CONNECTED_MARKER and the name
 * readers here strip it with name_of_entry. Creating, deleting, resetting and switching are only
 * requested through signals.
 */
#include "shelfview.h"
#include "line_sink.h"

#include "export_progress_dialog.h"
#include "import_progress_dialog.h"

#include "managed_names.h"

#include "create_database_dialog.h"
#include "group_handle.h"
#include "loopshim.h"
#include "message_boxes.h"
#include "name_rules.h"
#include "postgresql_connection.h"
#include "shelfview_texts.h"
#include "text_helpers.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>

namespace zelq::shelfview {

namespace {

const QString kItemTooltip = QStringLiteral("右键点击查看操作菜单: ");
const QString kConnectedTooltip = QStringLiteral("当前已连接: ");
const QColor kConnectedBackground(144, 238, 144);
// Set only on the refill's own copy of the login, so the stored parameters and the logins of the
// runs keep whatever limit they had.
constexpr int kRefreshTimeoutSeconds = 5;

// Compared in any case: "ZELQ_Default" lowers to "zelq_default" and so gets a reset entry in the
// menu instead of a delete entry.
bool is_reset_only(const QString& name) {
    const QString lower = name.toLower();
    return lower == QLatin1String("zelq_default") || lower == QLatin1String("zelq_simulation");
}

}  // namespace

Shelfview::Shelfview() : QWidget(nullptr) {
    setup_ui();
}

// Joining here keeps the refill and the runs from reporting to widgets that the base destructor is
// about to delete.
Shelfview::~Shelfview() {
    stop_background_work();
}

void Shelfview::stop_background_work() {
    list_job_.stop();
    runs_.stop();
}

void Shelfview::wind_down_background_work() {
    list_job_.wind_down();
    runs_.wind_down();
    // Their runs report nothing more: the dialogs go with the window.
    for (QDialog* dialog : findChildren<QDialog*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (qobject_cast<ExportProgressDialog*>(dialog) != nullptr ||
            qobject_cast<ImportProgressDialog*>(dialog) != nullptr) {
            dialog->hide();
        }
    }
}

void Shelfview::setup_ui() {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* group = new QGroupBox(QStringLiteral("ZELQ数据库列表"), this);
    auto* group_layout = new QVBoxLayout(group);
    layout->addWidget(group);

    auto* header = new QHBoxLayout;
    refresh_btn = new QPushButton(QStringLiteral("刷新"), group);
    refresh_btn->setMaximumWidth(60);
    connect(refresh_btn, &QPushButton::clicked, this, &Shelfview::refresh_database_list);
    count_label = new QLabel(QStringLiteral("0 个ZELQ数据库"), group);
    count_label->setStyleSheet(QStringLiteral("color: #666; font-size: 11px;"));
    header->addWidget(refresh_btn);
    header->addStretch();
    header->addWidget(count_label);
    group_layout->addLayout(header);

    database_list = new QListWidget(group);
    database_list->setAlternatingRowColors(true);
    database_list->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(database_list, &QListWidget::customContextMenuRequested, this, &Shelfview::show_context_menu);
    group_layout->addWidget(database_list);

    status_label = new QLabel(QStringLiteral("请先连接数据库服务器"), group);
    status_label->setAlignment(Qt::AlignCenter);
    status_label->setStyleSheet(QStringLiteral("QLabel { color: #999; font-style: italic; padding: 20px; }"));
    // While the list is hidden the label stands in for its empty area.
    status_label->setContextMenuPolicy(Qt::CustomContextMenu);
    // A null item makes show_menu offer the empty-area entries (create, create and import) over
    // the label as well.
    connect(status_label, &QLabel::customContextMenuRequested, this,
            [this](const QPoint& position) { show_menu(nullptr, status_label->mapToGlobal(position)); });
    group_layout->addWidget(status_label);

    // The disabled refresh button is also the flag that makes create_context_menu refuse every
    // menu until update_database_list has run once.
    database_list->hide();
    refresh_btn->setEnabled(false);
}

// Only the login fields are copied; the database is always MAINTENANCE_DATABASE, the one the
// refill connects to, and each export replaces it with its target through with_database.
void Shelfview::set_connection_params(const zelq::connection_params& params) {
    zelq::connection_params stored;
    stored.host = params.host;
    stored.port = params.port;
    stored.user = params.user;
    stored.password = params.password;
    stored.database = MAINTENANCE_DATABASE;
    connection_params_ = stored;
}

void Shelfview::update_database_list(const std::optional<QStringList>& databases) {
    database_list->clear();
    // Any list from the server keeps refresh and the empty-area menu available, also one without
    // a managed database, so that the first one can still be created.
    refresh_btn->setEnabled(true);
    const auto show_empty = [this](const QString& text) {
        database_list->hide();
        status_label->setText(text);
        status_label->show();
        count_label->setText(QStringLiteral("0 个数据库"));
    };
    // A missing list and an empty one both end here with the not-found text, but refresh stays
    // enabled.
    if (!databases || databases->isEmpty()) {
        show_empty(QStringLiteral("未找到ZELQ数据库"));
        return;
    }
    QStringList managed;
    for (const QString& name : *databases) {
        // The server's order is kept; only names that is_managed_database_name accepts are shown
        // and counted.
        if (zelq::is_managed_database_name(name.toStdString())) {
            managed.append(name);
        }
    }
    if (managed.isEmpty()) {
        show_empty(QStringLiteral("未找到以'zelq'开头的数据库"));
        return;
    }
    for (const QString& name : managed) {
        auto* item = new QListWidgetItem(name, database_list);
        item->setToolTip(kItemTooltip + name);
        item->setForeground(QBrush(Qt::darkBlue));
    }
    // Called before the list is shown so the connected entry already carries its marker and
    // highlight when it appears.
    update_connection_status();
    database_list->show();
    status_label->hide();
    count_label->setText(QStringLiteral("%1 个ZELQ数据库").arg(managed.size()));
    // Selecting row 0 gives get_selected_database a value right after each refill.
    database_list->setCurrentRow(0);
}

void Shelfview::set_connected_database(const QString& database_name) {
    current_connected_database_ = database_name;
    update_connection_status();
}

void Shelfview::update_connection_status() {
    for (int row = 0; row < database_list->count(); ++row) {
        QListWidgetItem* item = database_list->item(row);
        // The text may already carry the marker from an earlier call, so the plain name is taken
        // back first; repeated calls never stack markers. E.g. connected "zelq_a" becomes
        // CONNECTED_MARKER + "zelq_a", and on the next call is stripped back to "zelq_a" before
        // being marked again.
        const QString name = name_of_entry(item->text());
        // With no connected database every entry is reset to the plain look.
        const bool connected = current_connected_database_ && name == *current_connected_database_;
        QFont font = item->font();
        font.setBold(connected);
        item->setFont(font);
        item->setBackground(connected ? QBrush(kConnectedBackground) : QBrush());
        item->setToolTip((connected ? kConnectedTooltip : kItemTooltip) + name);
        item->setText(connected ? CONNECTED_MARKER + name : name);
    }
}

void Shelfview::refresh_database_list() {
    // Without stored parameters nothing is started and the user is told why.
    if (!connection_params_) {
        loopshim::information(this, QStringLiteral("无法刷新"), QStringLiteral("尚未设置数据库服务器连接参数"));
        return;
    }
    zelq::connection_params admin = *connection_params_;
    admin.connect_timeout_seconds = kRefreshTimeoutSeconds;
    list_job_.start(
        [admin](loopshim::JobContext& context) {
            hostlink::GroupHandle handle = hostlink::open_handle(admin, context.group());
            std::vector<std::string> names = handle->get_database_list();
            // The handle is disconnected before the names are handed back, so the line printed
            // afterwards holds on success.
            handle->disconnect();
            return names;
        },
        [this](const std::vector<std::string>& names) {
            QStringList list;
            for (const std::string& name : names) {
                list.append(QString::fromStdString(name));
            }
            update_database_list(list);
            zelq::print_output_line("✓ 管理员连接已关闭");
        },
        [](const loopshim::JobFailure& failure) {
            // A cancelled refill comes from stop or wind-down; it leaves the list as it was and
            // prints nothing.
            if (failure.cancelled) {
                return;
            }
            // The failure text is flattened to one line before it is printed.
            zelq::print_output_line("✗ 刷新数据库列表失败: " + zelq::single_line_text(failure.message.toStdString()));
            zelq::print_output_line("✓ 管理员连接已关闭");
        });
}

std::optional<QString> Shelfview::get_selected_database() const {
    const QListWidgetItem* item = database_list->currentItem();
    // The text is returned as displayed, marker included; none when the list has no current item.
    return item != nullptr ? std::optional<QString>(item->text()) : std::nullopt;
}

QStringList Shelfview::get_existing_database_names() const {
    QStringList names;
    for (int row = 0; row < database_list->count(); ++row) {
        names.append(name_of_entry(database_list->item(row)->text()));
    }
    return names;
}

void Shelfview::show_context_menu(const QPoint& position) {
    show_menu(database_list->itemAt(position), database_list->mapToGlobal(position));
}

void Shelfview::show_menu(QListWidgetItem* item, const QPoint& global_position) {
    // The menu is deleted when this function returns, after exec_menu has finished; a refused menu
    // is null and nothing is shown.
    const std::unique_ptr<QMenu> menu = create_context_menu(item);
    if (menu) {
        loopshim::exec_menu(*menu, global_position);
    }
}

std::unique_ptr<QMenu> Shelfview::create_context_menu(QListWidgetItem* item) {
    // No menu before the panel was given a list from the server.
    if (!refresh_btn->isEnabled()) {
        return nullptr;
    }
    // Every action is parented to the menu, so all of them go with it when the unique_ptr is
    // released.
    auto owned_menu = std::make_unique<QMenu>(this);
    QMenu& menu = *owned_menu;
    if (item == nullptr) {
        auto* create = new QAction(QStringLiteral("新建数据库"), &menu);
        connect(create, &QAction::triggered, this, &Shelfview::show_create_database_dialog);
        auto* create_and_import = new QAction(QStringLiteral("新建数据库并导入"), &menu);
        connect(create_and_import, &QAction::triggered, this, &Shelfview::show_create_and_import_dialog);
        menu.addAction(create);
        menu.addAction(create_and_import);
    } else {
        const QString name = name_of_entry(item->text());
        const bool connected = current_connected_database_ && name == *current_connected_database_;
        // Each entry captures its slot and a copy of the name by value, so the action still
        // carries the right name while the menu is open.
        const auto add_entry = [this, &menu](const QString& text, auto slot, const QString& argument) {
            auto* action = new QAction(text, &menu);
            connect(action, &QAction::triggered, this, [this, slot, argument] { (this->*slot)(argument); });
            menu.addAction(action);
        };
        // The connected database gets a disabled line instead of a switch entry, and export is
        // only offered for it.
        if (!connected) {
            add_entry(QStringLiteral("🔗 切换到 '") + name + QLatin1Char('\''), &Shelfview::switch_to_database, name);
        } else {
            auto* current = new QAction(QStringLiteral("✓ 当前已连接到 '") + name + QLatin1Char('\''), &menu);
            current->setEnabled(false);
            menu.addAction(current);
        }
        menu.addSeparator();
        if (is_reset_only(name)) {
            add_entry(QStringLiteral("🔄 重置数据库 '") + name + QLatin1Char('\''),
                      &Shelfview::show_reset_database_dialog, name);
        } else {
            add_entry(QStringLiteral("🗑️ 删除数据库 '") + name + QLatin1Char('\''),
                      &Shelfview::show_delete_database_dialog, name);
        }
        if (connected) {
            menu.addSeparator();
            add_entry(QStringLiteral("📦 导出数据库 '") + name + QLatin1Char('\''), &Shelfview::show_export_dialog,
                      name);
        }
    }
    return owned_menu;
}

void Shelfview::switch_to_database(const QString& database_name) {
    // The panel does not switch itself; whoever receives the signal connects and later calls
    // set_connected_database.
    emit database_selected(database_name);
}

void Shelfview::show_create_database_dialog() {
    // Plain names are passed so the dialog can refuse duplicates; an empty result is not emitted.
    CreateDatabaseDialog dialog(get_existing_database_names(), this);
    if (loopshim::exec_dialog(dialog) != QDialog::Accepted) {
        return;
    }
    const QString name = dialog.get_database_name();
    if (!name.isEmpty()) {
        emit create_database_requested(name);
    }
}

void Shelfview::show_delete_database_dialog(const QString& database_name) {
    emit delete_database_requested(database_name);
}

void Shelfview::show_reset_database_dialog(const QString& database_name) {
    emit reset_database_requested(database_name);
}

}  // namespace zelq::shelfview
