/*
 * Builds every text, keyword and style the delete/reset confirmation dialog shows, and formats the
 * list of sessions a drop will end. delete_dialog_mode picks one of two fixed text sets by
 * operation type and stores it in a DeleteDialogMode. The mode's instruction, keyword_warning and
 * final_question methods then build further sentences from its keyword, operation word and
 * database name. The derived fields are computed once after the branch, so both modes share one
 * formula. Nothing here touches widgets or the server.
 */
#include "delete_dialog_mode.h"

namespace zelq::helmframe {

namespace {

// Converts the std::string fields of a session row to QString, read as UTF-8, for the listing.
QString text_of(const std::string& value) {
    return QString::fromStdString(value);
}

}  // namespace

// The two modes differ here only in keyword and operation_word, e.g. delete mode builds the
// sentence around 'DELETE' and 删除.
QString DeleteDialogMode::instruction() const {
    return QStringLiteral("请输入 '") + keyword + QStringLiteral("' 以确认") + operation_word +
           QStringLiteral("操作（区分大小写）：");
}

QString DeleteDialogMode::keyword_warning() const {
    return QStringLiteral("请准确输入 '") + keyword + QStringLiteral("' 以确认") + operation_word +
           QStringLiteral("操作");
}

// The count passed in is printed as it is, so 0 still yields a sentence about ending 0
// connections; the reset branch adds the paragraph about re-creation from the template.
QString DeleteDialogMode::final_question(std::size_t connection_count) const {
    const QString count = QString::number(connection_count);
    const QString& name = database_name;
    if (is_reset) {
        return QStringLiteral("确定要重置数据库 '") + name + QStringLiteral("' 吗？\n此操作将断开 ") + count +
               QStringLiteral(
                   " 个连接并永久删除数据库。\n\n重置操作将删除当前数据库并从模板重新创建。\n所有数据将永久丢失！\n\n"
                   "这个操作不可撤销！");
    }
    return QStringLiteral("确定要删除数据库 '") + name + QStringLiteral("' 吗？\n此操作将断开 ") + count +
           QStringLiteral(" 个连接并永久删除数据库。\n\n所有数据将永久丢失！\n\n这个操作不可撤销！");
}

DeleteDialogMode delete_dialog_mode(const QString& operation_type, const QString& database_name) {
    DeleteDialogMode mode;
    // The comparison is exact and case-sensitive: "Reset", "RESET" or an empty type all give
    // delete mode.
    mode.is_reset = operation_type == QLatin1String("reset");
    mode.database_name = database_name;
    if (mode.is_reset) {
        mode.window_title = QStringLiteral("重置数据库 - ") + database_name;
        mode.heading = QStringLiteral("🔄 重置数据库操作");
        mode.accent_colour = QStringLiteral("#fd7e14");
        mode.group_title = QStringLiteral("确认重置");
        mode.keyword = QStringLiteral("RESET");
        mode.operation_word = QStringLiteral("重置");
        mode.note = QStringLiteral(
            "⚠️ 重要提醒：\n• 重置操作不可恢复\n• 将断开所有活跃连接\n• "
            "数据库中的所有数据将永久丢失\n• "
            "数据库将恢复到模板状态");
        mode.ok_text = QStringLiteral("重置数据库");
        mode.success_title = QStringLiteral("重置完成");
        mode.success_text =
            QStringLiteral("数据库 '") + database_name + QStringLiteral("' 已成功重置！\n\n数据库已恢复到初始状态。");
    } else {
        mode.window_title = QStringLiteral("删除数据库 - ") + database_name;
        mode.heading = QStringLiteral("⚠️ 危险操作：删除数据库");
        mode.accent_colour = QStringLiteral("#d63384");
        mode.group_title = QStringLiteral("确认删除");
        mode.keyword = QStringLiteral("DELETE");
        mode.operation_word = QStringLiteral("删除");
        mode.note = QStringLiteral("注意：\n• 删除操作不可恢复\n• 将断开所有活跃连接\n• 数据库中的所有数据将永久丢失");
        mode.ok_text = QStringLiteral("删除数据库");
        mode.success_title = QStringLiteral("删除成功");
        mode.success_text = QStringLiteral("数据库 '") + database_name + QStringLiteral("' 已成功删除！");
    }
    // These are derived after the branch from the chosen accent colour and keyword, e.g. delete
    // mode gets the placeholder "请输入 DELETE" and an Ok button painted in its accent colour.
    mode.heading_style =
        QStringLiteral("color: ") + mode.accent_colour + QStringLiteral("; font-weight: bold; font-size: 14px;");
    mode.placeholder = QStringLiteral("请输入 ") + mode.keyword;
    mode.ok_style =
        QStringLiteral("QPushButton { background-color: ") + mode.accent_colour + QStringLiteral("; color: white; }");
    return mode;
}

// Sessions are numbered from 1 in the order given; a missing usename prints N/A, while the other
// fields are printed as they come, even when empty.
QString format_connection_info(const std::vector<hostlink::active_connection>& connections) {
    if (connections.empty()) {
        return QStringLiteral("当前没有活跃连接");
    }
    QString text = QStringLiteral("发现 ") + QString::number(connections.size()) + QStringLiteral(" 个活跃连接：\n\n");
    int counter = 1;
    for (const hostlink::active_connection& entry : connections) {
        text += QString::number(counter++) + QStringLiteral(". PID: ") + QString::number(entry.pid) + "\n";
        text += QStringLiteral("   用户: ") + (entry.usename ? text_of(*entry.usename) : QStringLiteral("N/A")) + "\n";
        text += QStringLiteral("   客户端地址: ") + text_of(entry.client_addr) + "\n";
        text += QStringLiteral("   应用程序: ") + text_of(entry.application_name) + "\n";
        text += QStringLiteral("   状态: ") + text_of(entry.state) + "\n\n";
    }
    return text;
}

}  // namespace zelq::helmframe
