#pragma once

#include "background_job.h"
#include "connection_params.h"
#include "export_run.h"
#include "import_run.h"

#include <QPoint>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <memory>
#include <optional>

class QLabel;
class QListWidget;
class QListWidgetItem;
class QMenu;
class QPushButton;

namespace zelq::shelfview {

// The list of managed databases on the left of the main window, its context menu and the
// export and create-and-import runs started from it. GUI thread only.
//
// The list refill is a background job of the panel (the window's refill is this one too); the
// export and create-and-import runs are background jobs of the panel (a JobSet: they may
// overlap), each connection of a run enrolled in the run's cancel group. They report to their
// progress dialogs (children of the panel) on the GUI thread, only while a dialog lives.
// stop_background_work() (and the panel's destruction) severs the refill and every run still
// working (each of their waits ends at once) and joins them; wind_down_background_work() severs
// them without waiting (a stopped import still rebuilds the key of tsdata, and the application
// does not quit before it has) and hides the progress dialogs. The lines a stopped run writes
// then go to the console as well.
class Shelfview : public QWidget {
    Q_OBJECT

public:
    Shelfview();
    ~Shelfview() override;

    // Keeps host, port, user and password of `params` (its database is not kept).
    void set_connection_params(const zelq::connection_params& params);
    // The stored login fields, or none before set_connection_params.
    const std::optional<zelq::connection_params>& stored_connection_params() const { return connection_params_; }

    // Replaces the list with the names that begin with "zelq" in any case, in the given order.
    void update_database_list(const std::optional<QStringList>& databases);
    void set_connected_database(const QString& database_name);
    void update_connection_status();
    const std::optional<QString>& current_connected_database() const { return current_connected_database_; }

    // The displayed text of the current item (with the marker), or none.
    std::optional<QString> get_selected_database() const;
    // The names of all items in list order, without marker.
    QStringList get_existing_database_names() const;

    // Starts one export run with its progress dialog; returns at once.
    void start_export(const QString& database_name, const export_params& params);
    // Starts one create-and-import run with its progress dialog; returns at once.
    void start_create_and_import(const import_params& params);

    // The context menu of `item` (nullptr: the empty area), or none while it is refused.
    std::unique_ptr<QMenu> create_context_menu(QListWidgetItem* item);

    // The number of runs whose thread has not ended yet (wound-down ones included).
    int running_runs() const { return runs_.threads(); }
    bool list_refresh_running() const { return list_job_.running(); }
    // Severs the list refill and stops the runs still working (waiting only for them to give up).
    void stop_background_work();
    // Severs the refill and every run, drops their reports and returns at once; the runs end on
    // their own threads.
    void wind_down_background_work();

    QPushButton* refresh_btn = nullptr;
    QLabel* count_label = nullptr;
    QListWidget* database_list = nullptr;
    QLabel* status_label = nullptr;

signals:
    void database_selected(const QString& database_name);
    void create_database_requested(const QString& database_name);
    void delete_database_requested(const QString& database_name);
    void reset_database_requested(const QString& database_name);

public slots:
    void refresh_database_list();
    void show_context_menu(const QPoint& position);
    void switch_to_database(const QString& database_name);
    void show_create_database_dialog();
    void show_delete_database_dialog(const QString& database_name);
    void show_reset_database_dialog(const QString& database_name);
    void show_export_dialog(const QString& database_name);
    void show_create_and_import_dialog();

private:
    void setup_ui();
    // The menu of `item` (nullptr: of the empty area) at a global position.
    void show_menu(QListWidgetItem* item, const QPoint& global_position);
    // The panel's login fields for a run (defaults before set_connection_params).
    zelq::connection_params run_login() const;

    std::optional<QString> current_connected_database_;
    std::optional<zelq::connection_params> connection_params_;
    loopshim::JobSet runs_{this};
    loopshim::BackgroundJob list_job_{this};
};

}  // namespace zelq::shelfview
