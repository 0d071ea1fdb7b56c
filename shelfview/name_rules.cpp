/*
 * Checks for the names of new managed databases and list entries. The name must start with the
 * managed prefix, keep only letters and numbers besides "_" and "-", fit the server's byte limit,
 * and not duplicate an existing name. is_creatable_name combines all of them, and run_import
 * repeats the same checks on the server side.
 */
#include "name_rules.h"

#include "managed_names.h"
#include "shelfview_texts.h"

namespace zelq::shelfview {

QString name_of_entry(const QString& entry_text) {
    // Only one leading marker is removed.
    return entry_text.startsWith(CONNECTED_MARKER) ? entry_text.mid(CONNECTED_MARKER.size()) : entry_text;
}

QString candidate_name(const QString& typed) {
    return typed.trimmed();
}

bool has_managed_prefix(const QString& name) {
    return zelq::has_new_database_prefix(name.toStdString());
}

bool is_duplicate(const QString& name, const QStringList& existing) {
    return existing.contains(name, Qt::CaseSensitive);
}

bool passes_character_rule(const QString& name) {
    QString rest = name;
    // "zelq_测试" leaves "zelq测试", all letters, so it passes. A name made only of "_" and "-" leaves
    // nothing and fails.
    rest.remove(QLatin1Char('_')).remove(QLatin1Char('-'));
    if (rest.isEmpty()) {
        return false;
    }
    // Code points, so that letters outside the basic plane count as one letter.
    for (const uint code : rest.toUcs4()) {
        if (!QChar::isLetterOrNumber(code)) {
            return false;
        }
    }
    return true;
}

bool exceeds_name_limit(const QString& name) {
    // Counted in UTF-8 bytes: 21 Chinese characters (63 bytes) fit, and 22 (66 bytes) exceed the
    // limit.
    return name.toUtf8().size() > MAX_NAME_BYTES;
}

QString name_limit_message(const QString& name) {
    return QStringLiteral("数据库名称过长 (%1 字节, 上限 %2 字节)").arg(name.toUtf8().size()).arg(MAX_NAME_BYTES);
}

bool is_creatable_name(const QString& name, const QStringList& existing) {
    return !name.isEmpty() && has_managed_prefix(name) && !is_duplicate(name, existing) &&
           passes_character_rule(name) && !exceeds_name_limit(name);
}

}  // namespace zelq::shelfview
