#pragma once

#include "connection_params.h"
#include "table_data_loader.h"
#include "table_headers.h"

#include <QString>
#include <QStringList>
#include <QWidget>

#include <optional>

class QLabel;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace zelq::pagegrid {
class PaginatedTableWidget;
}

namespace zelq::sheafpanel {

class RetentionConfigWidget;

// 单个表格Tab页控件: the page of one tab — title, status, reload buttons, busy bar and the
// view chosen by the tab key (the tags editor, the retention form or the paginated view).
// Runs no SQL and starts no thread. GUI thread only.
class TableTabWidget : public QWidget {
    Q_OBJECT

public:
    explicit TableTabWidget(QString table_name, QWidget* parent = nullptr);

    void setup_ui();
    void create_table_widget();

    std::optional<QStringList> get_table_headers() const;
    QStringList get_column_names() const;
    void set_connection_params(const zelq::connection_params& params);
    void set_loading(bool is_loading);
    void update_status(const QString& message);
    void set_tab_data(const TextRows& data, const QStringList& columns, const QStringList& column_types,
                      const std::optional<zelq::connection_params>& connection_params = std::nullopt);
    // Empties the view (rows of an earlier database that a failed load must not leave shown).
    void clear_tab_data();

    bool is_time_series() const { return is_time_series_table(table_name.toStdString()); }
    // The view as a paginated table (every page but the retention page), or nullptr.
    pagegrid::PaginatedTableWidget* paginated_view() const;
    // The view as the retention form (the retention page only), or nullptr.
    RetentionConfigWidget* retention_view() const;

    const QString table_name;
    QWidget* table_widget = nullptr;
    std::optional<zelq::connection_params> connection_params;
    QLabel* table_label = nullptr;
    QLabel* status_label = nullptr;
    QPushButton* refresh_new_btn = nullptr;
    QPushButton* refresh_old_btn = nullptr;
    QPushButton* refresh_btn = nullptr;
    QProgressBar* progress_bar = nullptr;
    QWidget* table_container = nullptr;
    QVBoxLayout* table_layout = nullptr;
    QLabel* placeholder = nullptr;

signals:
    void refresh_requested(const QString& table_name);
    void refresh_with_order_requested(const QString& table_name, bool desc_order);

public slots:
    void request_refresh();
    void request_refresh_with_order(bool desc_order);
    // "❌ 加载失败" on the page and, with `show_box`, the message in a box.
    void show_error(const QString& error_msg, bool show_box = true);
};

}  // namespace zelq::sheafpanel
