// The retention form: filling it from a row, its refusals, and the save path against the
// test cluster (confirmation, upsert, summary).
#include "retention_config_widget.h"
#include "sheafpanel_test_support.h"

#include "console_capture.h"
#include "scripted_dialogs.h"

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>

#include <gtest/gtest.h>

namespace zelq::sheafpanel {
namespace {

using guitesting::ConsoleCapture;
using guitesting::ScriptedDialogs;
using loopshim::BoxIcon;
using testing::connected_handle;

// Both stored columns joined as "months/days", e.g. "0/30", so one string comparison checks the
// whole period.
std::string stored_period(PGconn* conn) {
    return zelq::testing::query_value(
        conn, "SELECT retention_months || '/' || retention_days FROM public.global_retention_config");
}

// A fresh form shows 0 and "-", with months bounded at 1200 and days at 365.
TEST(RetentionForm, StartsEmptyWithItsRanges) {
    RetentionConfigWidget form;
    EXPECT_EQ(form.months_spin->value(), 0);
    EXPECT_EQ(form.months_spin->maximum(), 1200);
    EXPECT_EQ(form.days_spin->maximum(), 365);
    EXPECT_EQ(form.months_spin->suffix(), " 个月");
    EXPECT_EQ(form.days_spin->suffix(), " 天");
    EXPECT_EQ(form.current_info->text(), "-");
    EXPECT_EQ(form.save_btn->text(), "💾 保存策略配置");
}

TEST(RetentionForm, ShowsTheStoredRow) {
    RetentionConfigWidget form;
    // Without column names the row is read by position: cell 1 months (24), cell 2 days (0), cell
    // 3 the last change shown as it is.
    form.set_table_data({{"true", "24", "0", "2024-03-05 06:07:08"}}, true);
    EXPECT_EQ(form.months_spin->value(), 24);
    EXPECT_EQ(form.days_spin->value(), 0);
    EXPECT_EQ(form.current_info->text(), "2024-03-05 06:07:08");
}

TEST(RetentionForm, AnEmptyListKeepsTheValuesAndInvitesASave) {
    RetentionConfigWidget form;
    form.set_table_data({{"true", "5", "6", "T"}});
    // An empty list touches no spin; 5 and 6 stay and only the info text turns into the invitation
    // to save.
    form.set_table_data({});
    EXPECT_EQ(form.months_spin->value(), 5);
    EXPECT_EQ(form.days_spin->value(), 6);
    EXPECT_EQ(form.current_info->text(), "暂无配置——点下方『保存策略配置』即可自动初始化");
}

TEST(RetentionForm, AnUnreadableCellIsReportedAndKeepsTheValues) {
    RetentionConfigWidget form;
    form.set_table_data({{"true", "5", "6", "T"}});
    ConsoleCapture console;
    // "[null]" cannot be parsed as months, so the row is dropped as a whole: not even the readable
    // 9 reaches the days spin, and exactly one console line reports it.
    form.set_table_data({{"true", "[null]", "9", "T2"}});
    EXPECT_EQ(form.months_spin->value(), 5);
    EXPECT_EQ(form.days_spin->value(), 6);
    EXPECT_TRUE(form.current_info->text().startsWith("解析错误: ")) << form.current_info->text().toStdString();
    ASSERT_EQ(console.lines().size(), 1u);
    EXPECT_EQ(console.lines()[0].rfind("解析配置数据失败: ", 0), 0u);
}

TEST(RetentionForm, ColumnsChooseThePositions) {
    RetentionConfigWidget form;
    // With names the positions come from the list: retention_months at index 2 gives 7,
    // retention_days at 1 gives 8, updated_at at 0 gives "T".
    form.set_table_data({{"T", "8", "7"}}, true, QStringList{"updated_at", "retention_days", "retention_months"});
    EXPECT_EQ(form.months_spin->value(), 7);
    EXPECT_EQ(form.days_spin->value(), 8);
    EXPECT_EQ(form.current_info->text(), "T");

    // Without retention_days the lookup stops: days and last change keep positions 2 and 3.
    form.set_table_data({{"x", "3", "4", "T3", "11"}}, true, QStringList{"id", "retention_months", "other"});
    EXPECT_EQ(form.months_spin->value(), 3);
    EXPECT_EQ(form.days_spin->value(), 4);
    EXPECT_EQ(form.current_info->text(), "T3");
}

TEST(RetentionForm, StoredValuesBeyondTheRangesAreShownAsStored) {
    RetentionConfigWidget form;
    // A spin box clamps to its maximum, so showing 1500 and 400 means the limits were widened for
    // this row; after an in-range row they are back at 1200 and 365.
    form.set_table_data({{"true", "1500", "400", "T"}});
    EXPECT_EQ(form.months_spin->value(), 1500);
    EXPECT_EQ(form.days_spin->value(), 400);
    form.set_table_data({{"true", "12", "3", "T"}});
    EXPECT_EQ(form.months_spin->value(), 12);
    EXPECT_EQ(form.months_spin->maximum(), 1200);
    EXPECT_EQ(form.days_spin->maximum(), 365);
}

// A form on a connected scratch database, with the dialogs scripted.
class RetentionSave : public ::testing::Test {
protected:
    // Each test gets its own scratch database, a raw connection for reading the stored row past
    // the form, and a connected handle given to the form.
    void SetUp() override {
        conn = database.connect();
        handle = connected_handle(database.name());
        form.set_shared_connection(handle);
    }

    // Presses the save button and waits for the save to end (when it was sent).
    void press_save() {
        // The spy exists before the click, so a save that ends quickly is still seen.
        QSignalSpy finished(&form, &RetentionConfigWidget::save_finished);
        form.save_btn->click();
        // When no save was started (refused, answered No, or not connected) there is nothing to
        // wait for.
        if (form.is_saving()) {
            ASSERT_TRUE(finished.wait(60000));
        }
    }

    // Declared first, so it is destroyed last, after the connections and the form that use it.
    zelq::testing::ScratchDatabase database;
    PgConnPtr conn;
    std::shared_ptr<hostlink::PostgreSQLConnection> handle;
    RetentionConfigWidget form;
    ScriptedDialogs dialogs;
};

// 0 months + 30 days answered Yes: a question defaulting to No, then one information box
// summarising the policies, the stored "0/30" and one reload request.
TEST_F(RetentionSave, ConfirmsThePeriodThenStoresAndSummarises) {
    form.months_spin->setValue(0);
    form.days_spin->setValue(30);
    QSignalSpy refresh(&form, &RetentionConfigWidget::refresh_requested);
    dialogs.answer_next(QMessageBox::Yes);
    press_save();

    ASSERT_EQ(dialogs.boxes().size(), 2u);
    const auto& question = dialogs.boxes()[0];
    EXPECT_EQ(question.icon, BoxIcon::question);
    EXPECT_EQ(question.title, "确认修改");
    EXPECT_EQ(question.default_button, QMessageBox::No);
    // The question quotes the spin values as "0 个月 + 30 天".
    EXPECT_EQ(question.text.toStdString(),
              "确定要将数据保留策略修改为：\n0 个月 + 30 天 吗？\n\n生效后，超过该期限的【原始数据】和【三个连续聚合】"
              "都会被整块删除（按 chunk 粒度，原始表 tsdata 为 4 小时）。");
    const auto& done = dialogs.boxes()[1];
    EXPECT_EQ(done.icon, BoxIcon::information);
    EXPECT_EQ(done.title, "成功");
    // The summary counts the policies for the period as ready, newly applied and with a missing
    // target.
    EXPECT_EQ(done.text, "保留策略已更新\n保留策略 30 days：已就绪 4 个，新应用 0 个，目标不存在 0 个");
    EXPECT_EQ(stored_period(conn.get()), "0/30");
    EXPECT_EQ(refresh.count(), 1);
}

TEST_F(RetentionSave, BothZeroIsRefusedWithoutAStatement) {
    // The stored row changes to 13 months behind the form, which still shows 0 and 0; the refusal
    // comes first, so "13/0" stays stored.
    zelq::testing::exec(conn.get(), "UPDATE public.global_retention_config SET retention_months = 13");
    press_save();
    ASSERT_EQ(dialogs.boxes().size(), 1u);
    EXPECT_EQ(dialogs.boxes()[0].icon, BoxIcon::warning);
    EXPECT_EQ(dialogs.boxes()[0].title, "无效的保留期");
    EXPECT_EQ(dialogs.boxes()[0].text,
              "月份和天数不能同时为 0。\n\n数据库约束 positive_duration 要求保留期必须大于 0。\n"
              "若想「实际上不删数据」，请把月份设为 1200（100 年）。");
    EXPECT_EQ(stored_period(conn.get()), "13/0");
}

TEST_F(RetentionSave, AnsweringNoSendsNothing) {
    form.months_spin->setValue(6);
    QSignalSpy refresh(&form, &RetentionConfigWidget::refresh_requested);
    dialogs.answer_next(QMessageBox::No);
    press_save();
    ASSERT_EQ(dialogs.boxes().size(), 1u);
    // "1200/0" is the row the scratch database starts with; answering No leaves it and asks for no
    // reload.
    EXPECT_EQ(stored_period(conn.get()), "1200/0");
    EXPECT_EQ(refresh.count(), 0);
}

TEST_F(RetentionSave, WithoutAConnectionNothingIsAsked) {
    // With the handle disconnected the error box is the only box: no confirmation is asked first.
    handle->disconnect();
    form.months_spin->setValue(6);
    press_save();
    ASSERT_EQ(dialogs.boxes().size(), 1u);
    EXPECT_EQ(dialogs.boxes()[0].icon, BoxIcon::critical);
    EXPECT_EQ(dialogs.boxes()[0].title, "错误");
    EXPECT_EQ(dialogs.boxes()[0].text, "数据库未连接");
}

TEST_F(RetentionSave, AnOutOfRangeValueIsWrittenBackAsStored) {
    zelq::testing::exec(conn.get(), "UPDATE public.global_retention_config SET retention_months = 1500");
    // 1500 exceeds the months maximum of 1200, yet it is written back as 1500 and not clamped.
    form.set_table_data({{"true", "1500", "0", "T"}});
    dialogs.answer_next(QMessageBox::Yes);
    press_save();
    EXPECT_EQ(stored_period(conn.get()), "1500/0");
}

TEST_F(RetentionSave, MissingRetentionObjectsAreInstalledAndSaid) {
    // CASCADE also drops what depends on the table; the save installs the table and functions
    // again and says so in the last line of the success text.
    zelq::testing::exec(conn.get(), "DROP TABLE public.global_retention_config CASCADE");
    form.months_spin->setValue(1200);
    dialogs.answer_next(QMessageBox::Yes);
    press_save();
    ASSERT_EQ(dialogs.boxes().size(), 2u);
    EXPECT_EQ(dialogs.boxes()[1].title, "成功");
    EXPECT_TRUE(dialogs.boxes()[1].text.endsWith("\n（已自动初始化保留策略所需的表与函数）"))
        << dialogs.boxes()[1].text.toStdString();
    EXPECT_EQ(stored_period(conn.get()), "1200/0");
}

TEST_F(RetentionSave, ARefusedUpsertIsASaveFailure) {
    // NOT VALID leaves the existing row (1200) unchecked, so only the upsert writing 200 is
    // refused by the server.
    zelq::testing::exec(conn.get(),
                        "ALTER TABLE public.global_retention_config ADD CONSTRAINT short_only"
                        " CHECK (retention_months <> 200) NOT VALID");
    form.months_spin->setValue(200);
    QSignalSpy refresh(&form, &RetentionConfigWidget::refresh_requested);
    dialogs.answer_next(QMessageBox::Yes);
    press_save();
    ASSERT_EQ(dialogs.boxes().size(), 2u);
    EXPECT_EQ(dialogs.boxes()[1].icon, BoxIcon::critical);
    EXPECT_EQ(dialogs.boxes()[1].title, "保存失败");
    EXPECT_TRUE(dialogs.boxes()[1].text.startsWith("更新策略失败: 查询执行失败: "))
        << dialogs.boxes()[1].text.toStdString();
    EXPECT_EQ(refresh.count(), 0);
    // After the failure the spin still holds 200, and no reload was requested.
    EXPECT_EQ(form.months_spin->value(), 200);
}

TEST_F(RetentionSave, AFailedSummaryAfterAStoredUpsertIsNotASaveFailure) {
    // The policy summary reads timescaledb_information.jobs; make that read fail.
    zelq::testing::exec(conn.get(), "ALTER EXTENSION timescaledb DROP VIEW timescaledb_information.jobs");
    zelq::testing::exec(conn.get(), "DROP VIEW timescaledb_information.jobs");
    // Same three columns, but the WHERE divides by zero, so every read of the view fails when it
    // runs.
    zelq::testing::exec(conn.get(),
                        "CREATE VIEW timescaledb_information.jobs AS SELECT 'x'::name AS proc_name,"
                        " 'x'::name AS hypertable_name, '{}'::jsonb AS config WHERE 1 / (SELECT 0) = 1");
    form.months_spin->setValue(36);
    QSignalSpy refresh(&form, &RetentionConfigWidget::refresh_requested);
    dialogs.answer_next(QMessageBox::Yes);
    press_save();
    ASSERT_EQ(dialogs.boxes().size(), 2u);
    // The upsert itself was stored ("36/0") and a reload was requested; only the summary failed,
    // so the box is a warning still titled 成功.
    EXPECT_EQ(dialogs.boxes()[1].icon, BoxIcon::warning);
    EXPECT_EQ(dialogs.boxes()[1].title, "成功");
    EXPECT_TRUE(dialogs.boxes()[1].text.startsWith("保留策略已更新\n⚠ 读取策略摘要失败: "))
        << dialogs.boxes()[1].text.toStdString();
    EXPECT_EQ(stored_period(conn.get()), "36/0");
    EXPECT_EQ(refresh.count(), 1);
}

TEST_F(RetentionSave, AnotherDatabaseClearsTheForm) {
    form.set_table_data({{"true", "24", "5", "T"}});
    zelq::testing::ScratchDatabase other;
    // A handle on a different database clears the form to 0, 0 and "-".
    form.set_shared_connection(connected_handle(other.name()));
    EXPECT_EQ(form.months_spin->value(), 0);
    EXPECT_EQ(form.days_spin->value(), 0);
    EXPECT_EQ(form.current_info->text(), "-");
    // The same database again (a new handle after a reconnect) keeps what is shown.
    form.set_table_data({{"true", "24", "5", "T"}});
    // A new handle on the same database keeps the shown 24.
    form.set_shared_connection(connected_handle(other.name()));
    EXPECT_EQ(form.months_spin->value(), 24);
}

}  // namespace
}  // namespace zelq::sheafpanel
