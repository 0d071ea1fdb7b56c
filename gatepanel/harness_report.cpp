/*
 * Builds the lines the harness prints before and after the dialog. The opening list is fixed. The
 * result list places either an accepted block or a rejected block between the same 50-character
 * rules. The accepted block shows the record with the password as the mask and a numbered database
 * list.
 */
#include "harness_report.h"

#include "login_texts.h"

namespace zelq::gatepanel {

namespace {
// One rule of 50 '=' characters, shared by both lists.
const std::string kRule(50, '=');
}

std::vector<std::string> harness_opening_lines() {
    return {"🧪 数据库登录对话框测试",
            kRule,
            "功能测试:",
            "  🔐 登录界面显示",
            "  🔍 连接测试功能",
            "  💾 设置保存功能",
            "  📊 返回值获取",
            kRule,
            "\n请在弹出的对话框中输入数据库连接信息..."};
}

std::vector<std::string> harness_result_lines(bool accepted, const std::optional<zelq::connection_params>& params,
                                              const QStringList& databases) {
    std::vector<std::string> lines = {"\n" + kRule, "📋 测试结果:", kRule};
    // The accepted block needs both an accepted dialog and a record; an accepted dialog without
    // params prints the cancel block.
    if (accepted && params) {
        lines.insert(lines.end(),
                     {"✅ 用户点击了'连接'按钮", "\n📡 连接参数:", "  服务器地址: " + params->host,
                      "  端口号: " + std::to_string(params->port), "  用户名: " + params->user,
                      std::string("  密码: ") + login_texts::PASSWORD_MASK, "  默认数据库: " + params->database,
                      "\n🗄️ 发现的ZELQ数据库 (" + std::to_string(databases.size()) + " 个):"});
        // Numbering starts at 1: for databases "a" and "b" this adds "  1. a" and "  2. b".
        for (int i = 0; i < databases.size(); ++i) {
            lines.push_back("  " + std::to_string(i + 1) + ". " + databases.at(i).toStdString());
        }
        // An empty list still gets its "(0 个)" header, followed by this placeholder line.
        if (databases.isEmpty()) {
            lines.push_back("  (未找到ZELQ数据库)");
        }
        lines.insert(lines.end(), {"\n📊 返回值类型检查:", "  connection_params 类型: zelq::connection_params",
                                   "  databases 类型: QStringList",
                                   "  connection_params 键: ['host', 'port', 'user', 'password', 'database']",
                                   "\n✅ 测试成功完成！"});
    } else {
        lines.insert(lines.end(), {"❌ 用户点击了'取消'按钮或关闭了对话框", "返回值: None, []"});
    }
    lines.insert(lines.end(), {kRule, "🔚 测试结束"});
    return lines;
}

}  // namespace zelq::gatepanel
