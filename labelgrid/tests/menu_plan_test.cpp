/*
 * Tests the pure menu-planning helpers with no database or widgets. They cover reading a deleted
 * flag and a tag id from cell text, splitting a selection into batch delete and restore entries,
 * and building the description entry's label.
 */
#include "tag_menu_plan.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace zelq::labelgrid {
namespace {

// The flag is true only for the whole text "true", "1" or "yes", in any letter case, after
// surrounding whitespace is trimmed. Any other text reads as not deleted, including empty text,
// "t", "Y", "on" and "truely".
TEST(MenuPlan, DeletedStateReadsTrueOneAndYesOnly) {
    struct Case {
        const char* text;
        bool deleted;
    };
    const std::vector<Case> cases = {
        {"true", true}, {"True", true},   {"  TRUE \n", true}, {"1", true},   {"yes", true},
        {"YES", true},  {"false", false}, {"[null]", false},   {"", false},   {"t", false},
        {"on", false},  {"Y", false},     {"0", false},        {"no", false}, {"truely", false},
    };
    for (const Case& c : cases) {
        // The quoted text printed with a failure names the case that broke.
        EXPECT_EQ(parse_deleted_state(QString::fromUtf8(c.text)), c.deleted) << '"' << c.text << '"';
    }
}

// Ids are plain decimal with optional surrounding spaces and a leading minus. The int64 maximum
// parses, but a 20-digit value gives nullopt instead of wrapping.
TEST(MenuPlan, TagIdsAreDecimalIntegers) {
    EXPECT_EQ(parse_tag_id(QStringLiteral("42")), std::optional<std::int64_t>(42));
    EXPECT_EQ(parse_tag_id(QStringLiteral(" 7 ")), std::optional<std::int64_t>(7));
    EXPECT_EQ(parse_tag_id(QStringLiteral("-3")), std::optional<std::int64_t>(-3));
    EXPECT_EQ(parse_tag_id(QStringLiteral("9223372036854775807")), std::optional<std::int64_t>(9223372036854775807LL));
    // Fractions, exponents, hex, a lone sign and non-numeric text all yield nullopt.
    for (const char* text : {"", "[null]", "4.5", "1e3", "0x10", "abc", "+", "99999999999999999999"}) {
        EXPECT_EQ(parse_tag_id(QString::fromUtf8(text)), std::nullopt) << text;
    }
}

struct PlanCase {
    const char* name;
    std::vector<tag_info> selection;
    const char* title;
    std::vector<batch_entry> entries;
};

// The title always counts the whole selection. A selection of one kind gives a single entry
// labelled with the plain count. In a mixed selection the delete entry comes first and holds only
// the undeleted ids, and the restore entry holds the deleted ones in selection order, so {11, 12,
// 10} gives {12} and {11, 10}.
TEST(MenuPlan, BatchSubmenuForUndeletedDeletedAndMixedSelections) {
    const std::vector<PlanCase> cases = {
        {"none deleted",
         {{8, false}, {3, false}, {5, false}},
         "📋 Tags批量操作 (3 个标签)",
         {{batch_kind::delete_tags, QStringLiteral("🗑️ 标记删除 (3 个标签)"), {8, 3, 5}}}},
        {"all deleted",
         {{2, true}, {9, true}, {4, true}},
         "📋 Tags批量操作 (3 个标签)",
         {{batch_kind::restore_tags, QStringLiteral("♻️ 恢复标签 (3 个标签)"), {2, 9, 4}}}},
        {"mixed",
         {{11, true}, {12, false}, {10, true}},
         "📋 Tags批量操作 (3 个标签)",
         {{batch_kind::delete_tags, QStringLiteral("🗑️ 标记删除 (1 个未删除标签)"), {12}},
          {batch_kind::restore_tags, QStringLiteral("♻️ 恢复标签 (2 个已删除标签)"), {11, 10}}}},
        {"one row",
         {{42, false}},
         "📋 Tags批量操作 (1 个标签)",
         {{batch_kind::delete_tags, QStringLiteral("🗑️ 标记删除 (1 个标签)"), {42}}}},
    };
    for (const PlanCase& c : cases) {
        const batch_menu_plan plan = plan_batch_menu(c.selection);
        EXPECT_EQ(plan.title, QString::fromUtf8(c.title)) << c.name;
        // ASSERT ends this case before the loop could index entries that do not exist.
        ASSERT_EQ(plan.entries.size(), c.entries.size()) << c.name;
        for (std::size_t i = 0; i < c.entries.size(); ++i) {
            EXPECT_EQ(plan.entries[i].kind, c.entries[i].kind) << c.name;
            EXPECT_EQ(plan.entries[i].text, c.entries[i].text) << c.name;
            EXPECT_EQ(plan.entries[i].tag_ids, c.entries[i].tag_ids) << c.name;
        }
    }
}

// An empty name falls back to "Tag_" followed by the id, so id 7 gives "Tag_7". The entry text
// adds that name after the edit label.
TEST(MenuPlan, DescriptionEntryNamesTheTagOrFallsBackToItsId) {
    EXPECT_EQ(description_entry_text(description_tag_name(QStringLiteral("温度"), 3)),
              QStringLiteral("✏️ 编辑描述 - 温度"));
    EXPECT_EQ(description_tag_name(QString(), 7), QStringLiteral("Tag_7"));
    EXPECT_EQ(description_entry_text(description_tag_name(QString(), 7)),
              QStringLiteral("✏️ 编辑描述 - Tag_7"));
}

}  // namespace
}  // namespace zelq::labelgrid
