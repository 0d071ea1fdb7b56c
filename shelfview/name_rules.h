#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// The rules for names of new managed databases and for list entries. Pure functions, any
// thread.
namespace zelq::shelfview {

// The longest name the server keeps, in UTF-8 bytes; a Chinese character takes three.
inline constexpr int MAX_NAME_BYTES = 63;

// The name of a list entry: its text with one leading connected marker removed.
QString name_of_entry(const QString& entry_text);

// The text with white space removed at both ends.
QString candidate_name(const QString& typed);

// The lower-case form starts with "zelq_" (the name keeps its own case).
bool has_managed_prefix(const QString& name);

// Equals one of `existing` exactly (case-sensitive).
bool is_duplicate(const QString& name, const QStringList& existing);

// Without "_" and "-" the rest is not empty and only Unicode letters and numbers.
bool passes_character_rule(const QString& name);

// Longer than the server keeps (MAX_NAME_BYTES of UTF-8).
bool exceeds_name_limit(const QString& name);

// "数据库名称过长 (N 字节, 上限 63 字节)".
QString name_limit_message(const QString& name);

// What the create dialog's live check says: usable or not.
bool is_creatable_name(const QString& name, const QStringList& existing);

}  // namespace zelq::shelfview
