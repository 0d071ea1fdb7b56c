#pragma once

#include "connection_params.h"
#include "connection_probe.h"
#include "postgresql_connection.h"

#include <QMainWindow>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class QCloseEvent;
class QLabel;
class QTimer;

namespace zelq::shelfview {
class Shelfview;
}
namespace zelq::sheafpanel {
class ZELQMultiTableWidget;
}

namespace zelq::helmframe {

// The application's main window: the database list on the left, the workspace of the open
// database on the right, a status bar; the one long-lived connection to the open database and
// the 90-second monitor that keeps it alive; the create, delete and reset requests of the list.
//
// GUI thread only. The monitor's probe runs on a thread of its own (ConnectionProbe); a probe
// result about a handle that has been replaced since is dropped. Connecting, creating and the
// list refill run on the GUI thread and block it (each connect at most 10 s).
class HelmframeWindow : public QMainWindow {
    Q_OBJECT

public:
    HelmframeWindow(const ::zelq::connection_params& params, const QStringList& databases);
    ~HelmframeWindow() override;

    // False when the set-up of the first connection failed (the window has then asked to
    // close and must not be shown).
    bool initialized() const { return initialized_; }

    void setup_ui();
    void setup_status_bar();
    void initialize_database_connection();
    void refresh_database_list();
    // Opens a handle on `params`' database; only when it is connected does it replace (and
    // disconnect) the one held. Prints and rethrows a failure, leaving the held one in place.
    void establish_long_connection(const ::zelq::connection_params& params);
    void start_connection_monitor();
    void update_global_status(const QString& message);

    const ::zelq::connection_params connection_params;
    const QStringList available_databases;
    // The database the long-lived connection and the workspace are on (none before the first
    // successful switch).
    std::optional<QString> current_database;
    std::shared_ptr<hostlink::PostgreSQLConnection> pg_connection;
    std::unique_ptr<QTimer> connection_timer;
    shelfview::Shelfview* shelfview = nullptr;
    sheafpanel::ZELQMultiTableWidget* multi_table_widget = nullptr;
    QLabel* status_database_label = nullptr;
    QLabel* status_loading_label = nullptr;

public slots:
    void on_database_selected(const QString& database_name);
    void on_create_database_requested(const QString& database_name);
    void on_delete_database_requested(const QString& database_name);
    void on_reset_database_requested(const QString& database_name);
    void check_connection_status();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    // The login record with `database` replaced.
    ::zelq::connection_params params_for(const QString& database_name) const;
    // "host:port" of the login record.
    QString server_address() const;
    void on_probe_finished(quint64 token, bool ok, const QString& failure);
    // Delete and reset share everything but their texts.
    void run_drop_request(const QString& database_name, bool is_reset);
    // The right-hand status text, cleared after `clear_after_ms`.
    void show_status_for(const QString& text, int clear_after_ms);

    ConnectionProbe probe_;
    // Counts the handles opened; a probe result carries the count of the handle it probed.
    quint64 handle_generation_ = 0;
    bool initialized_ = true;
};

}  // namespace zelq::helmframe
