#pragma once

#include "background_job.h"
#include "postgresql_connection.h"
#include "retention_save.h"
#include "table_data_loader.h"

#include <QStringList>
#include <QWidget>

#include <memory>
#include <optional>

class QLabel;
class QPushButton;
class QSpinBox;

namespace zelq::sheafpanel {

// 全局保留策略配置专用控件: the form of the retention tab.
//
// GUI thread only. The form shows the stored row handed to set_table_data; a save is confirmed
// on the GUI thread and its statements run on a background job of the widget's own (the window
// never waits for the server; the job enrols the shared handle while it holds it, so closing
// severs it), after which the result box is shown. Handing over the
// connection of another database clears the form, so a save never writes values read from the
// previous database. Stored values beyond the spin boxes' usual ranges are shown as stored.
class RetentionConfigWidget : public QWidget {
    Q_OBJECT

public:
    static constexpr int MAX_MONTHS = 1200;
    static constexpr int MAX_DAYS = 365;

    explicit RetentionConfigWidget(QWidget* parent = nullptr);
    // Severs and joins a save still running.
    ~RetentionConfigWidget() override;

    void setup_ui();
    void set_shared_connection(std::shared_ptr<hostlink::PostgreSQLConnection> connection);
    // Fills the form from the first row; keep_page is accepted like the other views and ignored.
    void set_table_data(const TextRows& data, bool keep_page = false,
                        const std::optional<QStringList>& columns = std::nullopt);
    bool is_saving() const { return save_job_.running(); }

    std::shared_ptr<hostlink::PostgreSQLConnection> shared_connection;
    QSpinBox* months_spin = nullptr;
    QSpinBox* days_spin = nullptr;
    QLabel* current_info = nullptr;
    QPushButton* save_btn = nullptr;

signals:
    // After every save whose row was stored, so that the tab reloads it.
    void refresh_requested();
    // After the result box of a save that was sent to the server.
    void save_finished();

public slots:
    void save_policy();

private:
    void clear_form();
    void on_save_done(const retention_save_outcome& outcome);

    loopshim::BackgroundJob save_job_{this};
};

}  // namespace zelq::sheafpanel
