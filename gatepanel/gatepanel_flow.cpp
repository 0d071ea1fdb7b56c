// The login dialog's test and connect runs and their outcomes.
#include "connection_test.h"
#include "gatepanel.h"
#include "line_sink.h"
#include "login_console.h"
#include "login_texts.h"
#include "message_boxes.h"

#include <QLabel>
#include <QLineEdit>

#include <algorithm>

namespace zelq::gatepanel {

// Returns true after showing one warning box and moving focus to the password field, and callers
// stop there. Only emptiness is checked, so a password of spaces passes through to the run.
bool Gatepanel::refuse_empty_password(const zelq::connection_params& params) {
    if (!params.password.empty()) {
        return false;
    }
    loopshim::warning(this, login_texts::INPUT_ERROR_TITLE, login_texts::PASSWORD_MISSING);
    password_edit->setFocus();
    return true;
}

void Gatepanel::test_connection() {
    const zelq::connection_params params = get_connection_params();
    if (refuse_empty_password(params)) {
        return;
    }
    // A test run prints nothing to the console; only test_and_connect does.
    start_run(params, QStringLiteral("正在测试连接..."), &Gatepanel::on_test_completed);
}

void Gatepanel::test_and_connect() {
    // Both console lines are printed before the password check, so even a refused empty-password
    // attempt prints them.
    zelq::print_output_line("🔍 测试连接并尝试连接到数据库...");
    const zelq::connection_params params = get_connection_params();
    zelq::print_output_line("连接参数: " + masked_record_text(params));
    if (refuse_empty_password(params)) {
        return;
    }
    start_run(params, QStringLiteral("正在连接数据库..."), &Gatepanel::on_connect_completed);
}

void Gatepanel::start_run(const zelq::connection_params& params, const QString& loading_message,
                          completion_slot completion) {
    set_loading_state(true, loading_message);
    // Each run raises the generation, and the outcome lambda keeps the value it started with.
    const quint64 generation = ++run_generation_;
    // A newer run severs the earlier one; its outcome is dropped.
    test_job_.start([params](loopshim::JobContext& context) { return run_connection_test(params, context.group()); },
                    [this, generation, completion](const connection_test_outcome& outcome) {
                        // Only the newest run reaches its completion slot. After a test then a
                        // connect, the test's outcome carries an older number and is dropped,
                        // leaving exactly one box.
                        if (generation == run_generation_) {
                            (this->*completion)(outcome.success, outcome.message, outcome.databases);
                        }
                    },
                    [](const loopshim::JobFailure&) {});  // only a severed run fails: it was superseded
}

void Gatepanel::show_failure(const QString& message) {
    // The status label and the critical box carry the same message; only the label gets the
    // failure mark in front.
    show_status(login_texts::FAILURE_MARK + message);
    loopshim::critical(this, login_texts::FAILURE_TITLE, message);
}

void Gatepanel::on_test_completed(bool success, const QString& message, const QStringList&) {
    // Loading ends before any box, so the form is editable again while the box is open.
    set_loading_state(false);
    if (!success) {
        show_failure(message);
        return;
    }
    show_status(login_texts::SUCCESS_MARK + message);
    loopshim::information(this, QStringLiteral("连接测试"), message);
}

void Gatepanel::on_connect_completed(bool success, const QString& message, const QStringList& databases) {
    set_loading_state(false);
    if (!success) {
        show_failure(message);
        return;
    }
    // The record is read again from the fields, which were disabled during the run. It becomes the
    // dialog's result, and the settings are saved before accept.
    connection_params_ = get_connection_params();
    available_databases_ = databases;
    save_settings();
    accept();
}

}  // namespace zelq::gatepanel
