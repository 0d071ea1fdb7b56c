#pragma once

#include "postgresql_connection.h"

#include <QString>

#include <vector>

// What the delete/reset confirmation dialog shows in each of its two modes, and the text of the
// list of sessions it will end. Pure functions, any thread.
namespace zelq::helmframe {

struct DeleteDialogMode {
    bool is_reset = false;
    QString database_name;
    QString window_title;
    QString heading;
    QString heading_style;
    QString accent_colour;
    QString group_title;
    QString keyword;
    QString placeholder;
    QString operation_word;
    QString note;
    QString ok_text;
    QString ok_style;
    QString success_title;
    QString success_text;

    QString instruction() const;
    QString final_question(std::size_t connection_count) const;
    QString keyword_warning() const;
};

// Reset mode exactly when `operation_type` is "reset"; every other value gives delete mode.
DeleteDialogMode delete_dialog_mode(const QString& operation_type, const QString& database_name);

// "当前没有活跃连接", or the header and one five-line block per session.
QString format_connection_info(const std::vector<hostlink::active_connection>& connections);

}  // namespace zelq::helmframe
