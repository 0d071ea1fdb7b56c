/*
 * Pure helpers that turn a tags row's display texts into values and plan the batch submenu. They
 * build no widgets. The widget passes the results on to its menu.
 */
#include "tag_menu_plan.h"

#include "labelgrid_texts.h"

namespace zelq::labelgrid {

namespace {

QString text_of(const char* utf8) {
    return QString::fromUtf8(utf8);
}

// counted gives the prefix, the decimal count and the suffix in that order; a count of 3 puts "3"
// between the two texts.
QString counted(const char* prefix, std::size_t count, const char* suffix) {
    return text_of(prefix) + QString::number(count) + text_of(suffix);
}

}  // namespace

bool parse_deleted_state(const QString& display_text) {
    const QString state = display_text.trimmed().toLower();
    return state == QLatin1String("true") || state == QLatin1String("1") || state == QLatin1String("yes");
}

std::optional<std::int64_t> parse_tag_id(const QString& display_text) {
    const QString trimmed = display_text.trimmed();
    // One leading sign is skipped before the digit check; toLongLong still reads the full trimmed
    // text, sign included.
    const int digits_from = trimmed.startsWith('+') || trimmed.startsWith('-') ? 1 : 0;
    // A text of "", "+" or "-" has no digits and gives none.
    if (trimmed.size() <= digits_from) {
        return std::nullopt;
    }
    // Only ASCII digits may follow the sign, so "1e3", "12 3" and "0x1F" give none.
    for (int i = digits_from; i < trimmed.size(); ++i) {
        if (trimmed[i] < '0' || trimmed[i] > '9') {
            return std::nullopt;
        }
    }
    bool ok = false;
    // toLongLong fails on overflow, so "9223372036854775808" gives none, while "-0" gives 0.
    const qlonglong value = trimmed.toLongLong(&ok);
    if (!ok) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(value);
}

batch_menu_plan plan_batch_menu(const std::vector<tag_info>& tag_infos) {
    batch_menu_plan plan;
    plan.title = counted(texts::BATCH_MENU_PREFIX, tag_infos.size(), texts::TAGS_SUFFIX);
    tag_id_list not_deleted;
    tag_id_list deleted;
    for (const tag_info& info : tag_infos) {
        (info.deleted ? deleted : not_deleted).push_back(info.tag_id);
    }
    // An empty input leaves both lists empty and takes this branch, producing a delete entry with
    // zero ids. With 2 undeleted and 1 deleted row, the last branch gives a delete entry for 2 and
    // then a restore entry for 1.
    if (deleted.empty()) {
        plan.entries.push_back({batch_kind::delete_tags,
                                counted(texts::DELETE_ENTRY_PREFIX, not_deleted.size(), texts::TAGS_SUFFIX),
                                not_deleted});
    } else if (not_deleted.empty()) {
        plan.entries.push_back({batch_kind::restore_tags,
                                counted(texts::RESTORE_ENTRY_PREFIX, deleted.size(), texts::TAGS_SUFFIX), deleted});
    } else {
        plan.entries.push_back({batch_kind::delete_tags,
                                counted(texts::DELETE_ENTRY_PREFIX, not_deleted.size(), texts::NOT_DELETED_TAGS_SUFFIX),
                                not_deleted});
        plan.entries.push_back({batch_kind::restore_tags,
                                counted(texts::RESTORE_ENTRY_PREFIX, deleted.size(), texts::DELETED_TAGS_SUFFIX),
                                deleted});
    }
    return plan;
}

QString description_tag_name(const QString& name_text, std::int64_t tag_id) {
    // The emptiness check is on the text as given, so a name of only blanks is kept unchanged.
    if (name_text.isEmpty()) {
        return text_of(texts::FALLBACK_NAME_PREFIX) + QString::number(tag_id);
    }
    return name_text;
}

QString description_entry_text(const QString& tag_name) {
    return text_of(texts::EDIT_DESCRIPTION_PREFIX) + tag_name;
}

}  // namespace zelq::labelgrid
