/*
 * Checks the dialog's rules that need no server: how a stored port value is read, how a saved
 * login is read from and written to a settings file, how a connection record is shown with its
 * password masked, and the lines the test harness prints before and after a run. The file tests
 * use a QSettings on an INI file inside a temporary folder, so the user's real login store is
 * never touched.
 */
#include "harness_report.h"
#include "login_console.h"
#include "login_settings.h"

#include <QSettings>
#include <QTemporaryDir>
#include <QVariant>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using namespace zelq::gatepanel;

// One stored value and the port that saved_port must make of it.
struct PortCase {
    QVariant stored;
    int expected;
};

TEST(LoginRules, SavedPortIsClampedToTheNearerBoundAndANonNumberIsTheDefault) {
    // Numbers are clamped into 1..65535 (0 and -5 become 1, 65536 and a twenty-digit string become
    // 65535). Text with blanks or a leading plus still counts as a number. Fractions, trailing
    // letters, empty text, a null variant and a list fall back to 22400.
    const PortCase cases[] = {
        {22400, 22400},
        {5432, 5432},
        {QString("6543"), 6543},
        {QString(" 6543 "), 6543},
        {QString("+6543"), 6543},
        {1, 1},
        {65535, 65535},
        {0, 1},
        {-5, 1},
        {QString("-5"), 1},
        {65536, 65535},
        {QString("70000"), 65535},
        {QString("99999999999999999999"), 65535},
        {QString("-99999999999999999999"), 1},
        {QString("abc"), 22400},
        {QString("6543abc"), 22400},
        {QString(""), 22400},
        {QString("54.3"), 22400},
        {54.3, 22400},
        {QVariant(), 22400},
        {QStringList{"1", "2"}, 22400},
    };
    for (const PortCase& c : cases) {
        EXPECT_EQ(saved_port(c.stored), c.expected) << c.stored.toString().toStdString();
    }
}

// Each test gets a fresh temporary folder, so its login.ini starts empty.
class StoreFile : public ::testing::Test {
protected:
    QTemporaryDir folder;
    QSettings settings{folder.filePath("login.ini"), QSettings::IniFormat};
};

TEST_F(StoreFile, NoHostMeansNoSavedLogin) {
    // Without a host there is no saved login, even when port and user are present.
    EXPECT_FALSE(read_saved_login(settings).has_value());
    settings.setValue("port", 6000);
    settings.setValue("user", "admin");
    EXPECT_FALSE(read_saved_login(settings).has_value());
}

TEST_F(StoreFile, MissingKeysReadAsDefaults) {
    settings.setValue("host", "db1");
    const auto login = read_saved_login(settings);
    ASSERT_TRUE(login.has_value());
    EXPECT_EQ(login->host, "db1");
    EXPECT_EQ(login->port, 22400);
    EXPECT_EQ(login->user, "postgres");
    EXPECT_TRUE(login->remember);
    EXPECT_FALSE(login->auto_connect);
}

TEST_F(StoreFile, WrittenLoginReadsBackAsTypedWithoutAnyPassword) {
    // The record reads as host, port, user, remember, auto_connect, here with remember false and
    // auto_connect true.
    write_saved_login(settings, {" db1 ", 6000, " admin ", false, true});
    // A second QSettings on the same file name reads what was written, with the blanks around host
    // and user kept.
    QSettings reread(settings.fileName(), QSettings::IniFormat);
    QStringList keys = reread.allKeys();
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys, (QStringList{"auto_connect", "host", "port", "remember", "user"}));
    const auto login = read_saved_login(reread);
    ASSERT_TRUE(login.has_value());
    EXPECT_EQ(login->host, " db1 ");
    EXPECT_EQ(login->port, 6000);
    EXPECT_EQ(login->user, " admin ");
    EXPECT_TRUE(login->remember);  // written as true whatever the record says
    EXPECT_TRUE(login->auto_connect);
}

TEST(LoginRules, RecordTextMasksEveryPasswordAlike) {
    // Four passwords of different lengths, the empty one included, must give the same text, so the
    // mask reveals no length.
    for (const std::string password : {"", "!", "wq9!", "a much longer secret with blanks  "}) {
        zelq::connection_params params{"db1", 22400, "postgres", password, "postgres"};
        const std::string text = masked_record_text(params);
        EXPECT_EQ(text,
                  "{'host': 'db1', 'port': 22400, 'user': 'postgres', 'password': '****', 'database': 'postgres'}");
        // The search is skipped for the empty password, since find("") returns 0 rather than npos.
        if (!password.empty()) {
            EXPECT_EQ(text.find(password), std::string::npos);
        }
    }
}

TEST(HarnessReport, OpeningLines) {
    const std::vector<std::string> lines = harness_opening_lines();
    // Nine opening lines: the title, a rule of 50 '=' characters, and at the end the prompt, which
    // starts with a newline.
    ASSERT_EQ(lines.size(), 9u);
    EXPECT_EQ(lines[0], "🧪 数据库登录对话框测试");
    EXPECT_EQ(lines[1], std::string(50, '='));
    EXPECT_EQ(lines[8], "\n请在弹出的对话框中输入数据库连接信息...");
}

TEST(HarnessReport, RejectedRun) {
    const std::string rule(50, '=');
    // A rejected run prints seven lines and reports the return value as None with an empty list.
    EXPECT_EQ(harness_result_lines(false, std::nullopt, {}),
              (std::vector<std::string>{"\n" + rule, "📋 测试结果:", rule, "❌ 用户点击了'取消'按钮或关闭了对话框",
                                        "返回值: None, []", rule, "🔚 测试结束"}));
}

TEST(HarnessReport, AcceptedRunListsTheDatabasesAndMasksThePassword) {
    const std::string rule(50, '=');
    const zelq::connection_params params{"db1", 6000, "admin", "pw12", "postgres"};
    // The databases are numbered from 1 in the order given, so zelq_a stays before ZELQ_b even
    // though byte order would put the uppercase name first.
    const std::vector<std::string> lines = harness_result_lines(true, params, {"zelq_a", "ZELQ_b"});
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "\n" + rule,
                         "📋 测试结果:",
                         rule,
                         "✅ 用户点击了'连接'按钮",
                         "\n📡 连接参数:",
                         "  服务器地址: db1",
                         "  端口号: 6000",
                         "  用户名: admin",
                         "  密码: ****",
                         "  默认数据库: postgres",
                         "\n🗄️ 发现的ZELQ数据库 (2 个):",
                         "  1. zelq_a",
                         "  2. ZELQ_b",
                         "\n📊 返回值类型检查:",
                         "  connection_params 类型: zelq::connection_params",
                         "  databases 类型: QStringList",
                         "  connection_params 键: ['host', 'port', 'user', 'password', 'database']",
                         "\n✅ 测试成功完成！",
                         rule,
                         "🔚 测试结束",
                     }));
    for (const std::string& line : lines) {
        // The password "pw12" appears in no line, only its mask does.
        EXPECT_EQ(line.find("pw12"), std::string::npos) << line;
    }
}

TEST(HarnessReport, AcceptedRunWithoutDatabases) {
    const zelq::connection_params params{"db1", 22400, "postgres", "", "postgres"};
    const std::vector<std::string> lines = harness_result_lines(true, params, {});
    // With no databases, the count line says 0 and the line right after it is the not-found note.
    const auto count = std::find(lines.begin(), lines.end(), "\n🗄️ 发现的ZELQ数据库 (0 个):");
    ASSERT_NE(count, lines.end());
    EXPECT_EQ(*(count + 1), "  (未找到ZELQ数据库)");
    EXPECT_NE(std::find(lines.begin(), lines.end(), "  密码: ****"), lines.end());
}

}  // namespace
