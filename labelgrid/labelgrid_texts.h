/*
 * Keeps each user-facing string of the tags editor as a UTF-8 constant. Being inline constexpr,
 * each has one definition shared by every file that includes the header. Strings named PREFIX or
 * SUFFIX are pieces joined with other text, as description_text.cpp does with
 * JSON_FORMAT_ERROR_PREFIX and the reader's message.
 */
#pragma once

// The tags editor's own texts (UTF-8), each kept in one place.
namespace zelq::labelgrid::texts {

// Description dialog.
inline constexpr const char* DIALOG_TITLE_PREFIX = "编辑标签描述 - ";
inline constexpr const char* INFO_GROUP = "标签信息";
inline constexpr const char* ID_CAPTION = "标签ID:";
inline constexpr const char* NAME_CAPTION = "标签名:";
inline constexpr const char* DESCRIPTION_GROUP = "描述信息 (JSON格式)";
// Its example object uses the keys desc, unit and range, which also appear in ADD_DESC, ADD_UNIT
// and ADD_RANGE.
inline constexpr const char* EDITOR_PLACEHOLDER =
    "输入JSON格式的描述信息，例如：\n{\n  \"desc\": \"标签描述\",\n  \"unit\": \"℃\",\n  \"range\": \"0-100\"\n}";
inline constexpr const char* ADD_DESC = "添加desc字段";
inline constexpr const char* ADD_UNIT = "添加unit字段";
inline constexpr const char* ADD_RANGE = "添加range字段";
inline constexpr const char* VALIDATE = "验证JSON";
inline constexpr const char* SAVE = "💾 保存";
inline constexpr const char* CANCEL = "❌ 取消";
inline constexpr const char* VALIDATION_TITLE = "验证结果";
// check_json_text shows JSON_EMPTY for blank text and JSON_VALID for text that parses, both as
// non-warnings.
inline constexpr const char* JSON_EMPTY = "JSON为空";
inline constexpr const char* JSON_VALID = "✅ JSON格式正确";
// Ends in a newline so the reader's error message starts on its own line in the box.
inline constexpr const char* JSON_INVALID_PREFIX = "❌ JSON格式错误:\n";
inline constexpr const char* NOT_SAVABLE_PREFIX = "❌ ";
inline constexpr const char* ERROR_TITLE = "错误";
inline constexpr const char* ADD_FIELD_FAILED_PREFIX = "添加字段失败: ";
inline constexpr const char* LOAD_FAILED_PREFIX = "加载描述数据失败: ";
// The object {"desc": ""} written over three lines with a two-space indent.
inline constexpr const char* LOAD_FALLBACK_TEXT = "{\n  \"desc\": \"\"\n}";
// Joined in front of the reader's message when editor text is not valid JSON.
inline constexpr const char* JSON_FORMAT_ERROR_PREFIX = "JSON格式错误: ";
// The display text of a NULL value; stored_description treats a description equal to it as absent.
inline constexpr const char* NULL_DESCRIPTION_TEXT = "[null]";

// Type errors.
inline constexpr const char* NOT_AN_OBJECT_PREFIX = "描述必须是JSON对象，实际为";
// A complete message, unlike NOT_AN_OBJECT_PREFIX, which description_text.cpp completes with a
// kind name.
inline constexpr const char* NEW_DESCRIPTION_ABSENT = "new_description 必须是JSON对象，实际为 null";

// Context menu.
inline constexpr const char* BATCH_MENU_PREFIX = "📋 Tags批量操作 (";
inline constexpr const char* DELETE_ENTRY_PREFIX = "🗑️ 标记删除 (";
inline constexpr const char* RESTORE_ENTRY_PREFIX = "♻️ 恢复标签 (";
inline constexpr const char* TAGS_SUFFIX = " 个标签)";
inline constexpr const char* NOT_DELETED_TAGS_SUFFIX = " 个未删除标签)";
inline constexpr const char* DELETED_TAGS_SUFFIX = " 个已删除标签)";
inline constexpr const char* EDIT_DESCRIPTION_PREFIX = "✏️ 编辑描述 - ";
inline constexpr const char* FALLBACK_NAME_PREFIX = "Tag_";
inline constexpr const char* REFRESH_ENTRY = "🔄 刷新Tags表格";

// Batch operations.
inline constexpr const char* HINT_TITLE = "提示";
inline constexpr const char* NOTHING_TO_DELETE = "没有选中要删除的标签";
inline constexpr const char* NOTHING_TO_RESTORE = "没有选中要恢复的标签";
inline constexpr const char* CONFIRM_DELETE_TITLE = "确认删除";
inline constexpr const char* CONFIRM_RESTORE_TITLE = "确认恢复";
// These PREFIX and SUFFIX pairs carry their own spaces, so a bare count fits between them.
inline constexpr const char* CONFIRM_DELETE_PREFIX = "确定要逻辑删除 ";
inline constexpr const char* CONFIRM_DELETE_SUFFIX =
    " 个选中的标签吗？\n\n这将把 is_deleted 字段设置为 True，标签数据仍会保留。";
inline constexpr const char* CONFIRM_RESTORE_PREFIX = "确定要恢复 ";
inline constexpr const char* CONFIRM_RESTORE_SUFFIX = " 个选中的标签吗？\n\n这将把 is_deleted 字段设置为 False。";
inline constexpr const char* DELETE_DONE_TITLE = "删除成功";
inline constexpr const char* DELETE_DONE_PREFIX = "已成功标记删除 ";
inline constexpr const char* RESTORE_DONE_TITLE = "恢复成功";
inline constexpr const char* RESTORE_DONE_PREFIX = "已成功恢复 ";
inline constexpr const char* DONE_SUFFIX = " 个标签";
inline constexpr const char* DELETE_NONE_TITLE = "未删除任何标签";
inline constexpr const char* RESTORE_NONE_TITLE = "未恢复任何标签";
inline constexpr const char* NONE_CHANGED_PREFIX = "没有标签被修改: 数据库中不存在标签ID ";
inline constexpr const char* OPERATION_FAILED_TITLE = "操作失败";
inline constexpr const char* DELETE_FAILED_PREFIX = "删除操作失败:\n";
inline constexpr const char* RESTORE_FAILED_PREFIX = "恢复操作失败:\n";
inline constexpr const char* UNKNOWN_OPERATION_PREFIX = "未知操作类型: ";
// Plain ASCII keys, unlike the displayed texts around them.
inline constexpr const char* OPERATION_DELETE = "delete";
inline constexpr const char* OPERATION_RESTORE = "restore";

// Description update.
inline constexpr const char* UPDATE_DONE_TITLE = "更新成功";
inline constexpr const char* UPDATE_NONE_TITLE = "未更新描述";
inline constexpr const char* UPDATE_FAILED_TITLE = "更新失败";
inline constexpr const char* UPDATE_FAILED_PREFIX = "更新描述失败:\n";
// TAG_PREFIX ends with a space and both update suffixes begin with one, so the tag placed between
// them stays separated.
inline constexpr const char* TAG_PREFIX = "标签 ";
inline constexpr const char* UPDATE_DONE_SUFFIX = " 的描述已更新";
inline constexpr const char* UPDATE_NONE_SUFFIX = " 在数据库中不存在，描述未更新";

// Console lines.
inline constexpr const char* TAGS_OPERATION_FAILED = "标签操作失败: ";
inline constexpr const char* DESCRIPTION_UPDATE_FAILED = "描述更新失败: ";
inline constexpr const char* LOADED = "✓ Tags表格增强控件导入成功";

}  // namespace zelq::labelgrid::texts
