// One tab page: buttons by kind, title, busy state, rows and errors.
#include "table_tab_widget.h"

#include "console_capture.h"
#include "labelgrid_widget.h"
#include "paginated_table_widget.h"
#include "retention_config_widget.h"
#include "scripted_dialogs.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>

#include <gtest/gtest.h>

namespace zelq::sheafpanel {
namespace {

using guitesting::ConsoleCapture;
using guitesting::ScriptedDialogs;

// A time-series page gets the newer and older buttons and leaves refresh_btn null. Other pages get
// only refresh_btn, with the two direction pointers null. Code reaching these members must check
// for null by page kind.
TEST(TableTabPage, TimeSeriesPagesHaveTheTwoDirectionButtons) {
    TableTabWidget tsdata("tsdata");
    ASSERT_NE(tsdata.refresh_new_btn, nullptr);
    ASSERT_NE(tsdata.refresh_old_btn, nullptr);
    EXPECT_EQ(tsdata.refresh_btn, nullptr);
    EXPECT_EQ(tsdata.refresh_new_btn->text(), "📈 新100条");
    EXPECT_EQ(tsdata.refresh_old_btn->text(), "📉 旧100条");

    TableTabWidget units("units");
    EXPECT_EQ(units.refresh_new_btn, nullptr);
    EXPECT_EQ(units.refresh_old_btn, nullptr);
    ASSERT_NE(units.refresh_btn, nullptr);
    EXPECT_EQ(units.refresh_btn->text(), "🔄 刷新");
}

// The label is built from title_form of the key. The placeholder stays null when headers exist,
// and the view starts with one column per header: 6 for the minutely view.
TEST(TableTabPage, TitleViewAndStatusAfterConstruction) {
    TableTabWidget minutely("tsdata_minutely");
    EXPECT_EQ(minutely.table_label->text(), "🪢 Tsdata_Minutely 表");
    EXPECT_EQ(minutely.status_label->text(), "表格已就绪，等待数据库连接...");
    EXPECT_EQ(minutely.placeholder, nullptr);
    ASSERT_NE(minutely.paginated_view(), nullptr);
    EXPECT_EQ(minutely.paginated_view()->get_headers().size(), 6);
    EXPECT_TRUE(minutely.progress_bar->isHidden());

    TableTabWidget overview("database_overview");
    EXPECT_EQ(overview.table_label->text(), "🪢 Database_Overview 表");

    // The retention key gets the retention form instead of a paginated view, so paginated_view()
    // is null for it.
    TableTabWidget retention("global_retention_config");
    EXPECT_NE(retention.retention_view(), nullptr);
    EXPECT_EQ(retention.paginated_view(), nullptr);

    TableTabWidget tags("tags");
    ASSERT_NE(tags.paginated_view(), nullptr);
    // Column names come back in header order, so the tags key column comes first.
    EXPECT_EQ(tags.get_column_names().front(), "tag_id");
}

// The tags page's view is the labelgrid editor. set_connection_params is called twice, yet one
// editor refresh signal yields exactly one refresh_requested carrying "tags". Repeating the call
// must not add a second forwarding.
TEST(TableTabPage, TheTagsPageIsTheTagsEditorAndForwardsItsReloadOnce) {
    TableTabWidget tags("tags");
    auto* editor = qobject_cast<labelgrid::LabelgridWidget*>(tags.paginated_view());
    ASSERT_NE(editor, nullptr);
    zelq::connection_params params;
    params.database = "zelq_a";
    tags.set_connection_params(params);
    tags.set_connection_params(params);
    QSignalSpy reloads(&tags, &TableTabWidget::refresh_requested);
    emit editor->refresh_requested();
    ASSERT_EQ(reloads.count(), 1);
    EXPECT_EQ(reloads.at(0).at(0).toString(), "tags");
}

// An unknown key raises one box during construction and leaves table_widget null. Data passed in
// later only changes the status text.
TEST(TableTabPage, AKeyWithoutHeadersWarnsAndHasNoView) {
    ScriptedDialogs dialogs;
    TableTabWidget page("orders");
    ASSERT_EQ(dialogs.boxes().size(), 1u);
    EXPECT_EQ(dialogs.boxes()[0].title, "表头未定义");
    EXPECT_EQ(dialogs.boxes()[0].text, "orders 表的默认表头未定义，请检查代码。");
    EXPECT_EQ(page.table_widget, nullptr);
    page.set_tab_data({{"1"}}, {"a"}, {"integer"});
    EXPECT_EQ(page.status_label->text(), "❌ 表格控件未初始化");
}

// Busy state shows the progress bar with a maximum of 0, so it runs with no set end, and disables
// both direction buttons. Data set while busy is reported once loading ends: 0 rows and 4 header
// names give "0 条记录，4 个字段", and an empty type list is allowed.
TEST(TableTabPage, BusyStateDisablesTheButtonsAndKeepsTheLoadedStatus) {
    TableTabWidget page("tsdata_hourly");
    page.set_loading(true);
    EXPECT_FALSE(page.progress_bar->isHidden());
    EXPECT_EQ(page.progress_bar->maximum(), 0);
    EXPECT_FALSE(page.refresh_new_btn->isEnabled());
    EXPECT_FALSE(page.refresh_old_btn->isEnabled());
    EXPECT_EQ(page.status_label->text(), "正在加载...");
    page.set_tab_data({}, {"a", "b", "c", "d"}, {});
    page.set_loading(false);
    EXPECT_TRUE(page.progress_bar->isHidden());
    EXPECT_TRUE(page.refresh_new_btn->isEnabled());
    EXPECT_TRUE(page.refresh_old_btn->isEnabled());
    EXPECT_EQ(page.status_label->text(), "✅ 0 条记录，4 个字段");
}

// Reloading the same 45 rows after moving to page 2 keeps the view on page 2 instead of resetting
// it. The status counts rows and header names.
TEST(TableTabPage, RowsReachTheViewOnTheKeptPage) {
    TableTabWidget page("units");
    TextRows rows;
    for (int i = 0; i < 45; ++i) {
        rows.push_back({std::to_string(i), "u", "单位", "{}", "2024-01-01 00:00:00", "2024-01-01 00:00:00"});
    }
    page.set_tab_data(rows, {"unit_id", "unit_name", "unit_name_zh", "description", "created_at", "updated_at"}, {});
    page.paginated_view()->goto_page(2);
    page.set_tab_data(rows, {"unit_id", "unit_name", "unit_name_zh", "description", "created_at", "updated_at"}, {});
    EXPECT_EQ(page.paginated_view()->get_current_page(), 2);
    EXPECT_EQ(page.paginated_view()->get_table_data().size(), 45u);
    EXPECT_EQ(page.status_label->text(), "✅ 45 条记录，6 个字段");
}

// Column 1 of the single row feeds the months box, and the updated_at text is shown unchanged.
TEST(TableTabPage, TheRetentionPageFillsItsForm) {
    TableTabWidget page("global_retention_config");
    page.set_tab_data({{"true", "24", "0", "2024-03-05 06:07:08"}},
                      {"id", "retention_months", "retention_days", "updated_at"}, {});
    EXPECT_EQ(page.retention_view()->months_spin->value(), 24);
    EXPECT_EQ(page.retention_view()->current_info->text(), "2024-03-05 06:07:08");
}

// The boolean is true for the newer button and false for the older one, and the key travels as the
// first argument.
TEST(TableTabPage, SignalsCarryTheKeyAndDirection) {
    TableTabWidget daily("tsdata_daily");
    QSignalSpy ordered(&daily, &TableTabWidget::refresh_with_order_requested);
    daily.refresh_new_btn->click();
    daily.refresh_old_btn->click();
    ASSERT_EQ(ordered.count(), 2);
    EXPECT_EQ(ordered[0][0].toString(), "tsdata_daily");
    EXPECT_TRUE(ordered[0][1].toBool());
    EXPECT_FALSE(ordered[1][1].toBool());

    TableTabWidget units("units");
    QSignalSpy plain(&units, &TableTabWidget::refresh_requested);
    units.refresh_btn->click();
    ASSERT_EQ(plain.count(), 1);
    EXPECT_EQ(plain[0][0].toString(), "units");
}

// The parameters are kept on the page, the status changes, and exactly one console line names the
// key.
TEST(TableTabPage, ConnectionParametersAreStoredAndAnnounced) {
    TableTabWidget page("metrics");
    ConsoleCapture console;
    zelq::connection_params params;
    params.database = "zelq_x";
    page.set_connection_params(params);
    EXPECT_EQ(page.connection_params->database, "zelq_x");
    EXPECT_EQ(page.status_label->text(), "已连接数据库，可以开始加载数据");
    EXPECT_EQ(console.lines(), std::vector<std::string>{"✓ metrics 表已设置连接参数"});
}

// The box is a critical one parented to the page. Its title is the key followed by a fixed suffix,
// and its text is passed through unchanged.
TEST(TableTabPage, AnErrorIsShownInAModalBox) {
    ScriptedDialogs dialogs;
    TableTabWidget page("chunks");
    page.show_error("chunks 表数据加载失败: 查询执行失败: x");
    EXPECT_EQ(page.status_label->text(), "❌ 加载失败");
    ASSERT_EQ(dialogs.boxes().size(), 1u);
    EXPECT_EQ(dialogs.boxes()[0].icon, loopshim::BoxIcon::critical);
    EXPECT_EQ(dialogs.boxes()[0].parent, &page);
    EXPECT_EQ(dialogs.boxes()[0].title, "chunks 表错误");
    EXPECT_EQ(dialogs.boxes()[0].text, "chunks 表数据加载失败: 查询执行失败: x");
}

}  // namespace
}  // namespace zelq::sheafpanel
