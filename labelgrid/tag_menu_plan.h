#pragma once

#include "tag_statements.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

// What the tags view's context menu offers for a selection, as plain values. No widgets.
namespace zelq::labelgrid {

// Cell positions of a tags row.
inline constexpr int TAG_ID_COLUMN = 0;
inline constexpr int TAG_NAME_COLUMN = 1;
inline constexpr int DESCRIPTION_COLUMN = 2;
inline constexpr int IS_DELETED_COLUMN = 3;

// One selected row: its tag id and whether it is marked deleted.
struct tag_info {
    std::int64_t tag_id = 0;
    bool deleted = false;
};

// Deleted when the text, trimmed and in lower case, is "true", "1" or "yes"; "[null]",
// "false", "t", "on" and everything else count as not deleted.
bool parse_deleted_state(const QString& display_text);

// The tag id of a decimal text (blanks around and a sign allowed); none for other text.
std::optional<std::int64_t> parse_tag_id(const QString& display_text);

enum class batch_kind { delete_tags, restore_tags };

struct batch_entry {
    batch_kind kind = batch_kind::delete_tags;
    QString text;
    tag_id_list tag_ids;  // in selection order
};

// The batch submenu: its title and its one or two entries.
struct batch_menu_plan {
    QString title;
    std::vector<batch_entry> entries;
};

// The submenu for a non-empty selection: only delete when none is deleted, only restore when
// all are, else delete the undeleted ones then restore the deleted ones.
batch_menu_plan plan_batch_menu(const std::vector<tag_info>& tag_infos);

// The name the description editor shows: the name cell, or "Tag_<id>" when it is empty.
QString description_tag_name(const QString& name_text, std::int64_t tag_id);

// "✏️ 编辑描述 - <name>".
QString description_entry_text(const QString& tag_name);

}  // namespace zelq::labelgrid
