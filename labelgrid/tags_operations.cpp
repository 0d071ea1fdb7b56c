/*
 * Turns the tags view's requests into background statements with their questions and result boxes.
 * Batch delete and restore ask for confirmation first; the description edit runs the dialog first.
 * Both report the outcome in a box and then emit refresh_requested. execute_tags_operation and
 * update_tag_description call source_() at request time and start a runner_ job that runs the
 * statement through run_with_connection. The completion later receives a job_outcome. The handle_*
 * slots use the same starts but only print failures to the console.
 */
#include "tags_operations.h"
#include "line_sink.h"

#include "labelgrid_texts.h"
#include "loopshim.h"
#include "message_boxes.h"
#include "tag_description_edit_dialog.h"
#include "text_helpers.h"

namespace zelq::labelgrid {

namespace {

// The const char* overload reads UTF-8 bytes; QString::fromStdString also treats its input as
// UTF-8.
QString text_of(const char* utf8) {
    return QString::fromUtf8(utf8);
}

QString text_of(const std::string& utf8) {
    return QString::fromStdString(utf8);
}

// The texts of one of the two batch operations.
struct batch_texts {
    const char* operation;
    const char* nothing_selected;
    const char* confirm_title;
    const char* confirm_prefix;
    const char* confirm_suffix;
    const char* done_title;
    const char* done_prefix;
    const char* none_title;
    const char* failed_prefix;
};

// Any kind other than delete_tags selects the restore texts. Both tables are function-local
// statics, so a returned reference stays valid after run_batch returns; its completion depends on
// that.
const batch_texts& texts_for(batch_kind kind) {
    static const batch_texts delete_texts{
        texts::OPERATION_DELETE,      texts::NOTHING_TO_DELETE,     texts::CONFIRM_DELETE_TITLE,
        texts::CONFIRM_DELETE_PREFIX, texts::CONFIRM_DELETE_SUFFIX, texts::DELETE_DONE_TITLE,
        texts::DELETE_DONE_PREFIX,    texts::DELETE_NONE_TITLE,     texts::DELETE_FAILED_PREFIX};
    static const batch_texts restore_texts{
        texts::OPERATION_RESTORE,      texts::NOTHING_TO_RESTORE,     texts::CONFIRM_RESTORE_TITLE,
        texts::CONFIRM_RESTORE_PREFIX, texts::CONFIRM_RESTORE_SUFFIX, texts::RESTORE_DONE_TITLE,
        texts::RESTORE_DONE_PREFIX,    texts::RESTORE_NONE_TITLE,     texts::RESTORE_FAILED_PREFIX};
    return kind == batch_kind::delete_tags ? delete_texts : restore_texts;
}

}  // namespace

TagsOperations::TagsOperations(QWidget* view, source_function source)
    : QObject(view), view_(view), source_(std::move(source)) {}

void TagsOperations::batch_logical_delete(const tag_id_list& tag_ids) {
    run_batch(batch_kind::delete_tags, tag_ids);
}

void TagsOperations::batch_logical_restore(const tag_id_list& tag_ids) {
    run_batch(batch_kind::restore_tags, tag_ids);
}

void TagsOperations::run_batch(batch_kind kind, const tag_id_list& tag_ids) {
    const batch_texts& words = texts_for(kind);
    // An empty list only shows a hint, and no job starts.
    if (tag_ids.empty()) {
        loopshim::information(view_, text_of(texts::HINT_TITLE), text_of(words.nothing_selected));
        return;
    }
    // With 3 ids the question reads confirm_prefix + "3" + confirm_suffix. No is the default
    // button, so only an explicit Yes goes on.
    const QString count = QString::number(tag_ids.size());
    const auto answer = loopshim::question(view_, text_of(words.confirm_title),
                                           text_of(words.confirm_prefix) + count + text_of(words.confirm_suffix),
                                           QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer != QMessageBox::Yes) {
        return;
    }
    // words refers to a static table, so capturing it by reference outlives this call. tag_ids is
    // copied so the completion can still list the ids when the job ends.
    execute_tags_operation(words.operation, tag_ids, [this, &words, tag_ids](const job_outcome& outcome) {
        if (!outcome.ok) {
            loopshim::critical(view_, text_of(texts::OPERATION_FAILED_TITLE),
                               text_of(words.failed_prefix) + text_of(outcome.error));
            return;
        }
        // A success with 0 rows gets a warning that lists the ids. Both success branches then
        // request one refresh; a failure requests none.
        if (outcome.affected_rows > 0) {
            loopshim::information(
                view_, text_of(words.done_title),
                text_of(words.done_prefix) + QString::number(outcome.affected_rows) + text_of(texts::DONE_SUFFIX));
        } else {
            loopshim::warning(view_, text_of(words.none_title),
                              text_of(texts::NONE_CHANGED_PREFIX) + text_of(tag_ids_text(tag_ids)));
        }
        emit refresh_requested();
    });
}

void TagsOperations::execute_tags_operation(const std::string& operation, const tag_id_list& tag_ids, completion done) {
    runner_.start(
        [source = source_(), operation, tag_ids](loopshim::JobContext& context) {
            // The returned row count becomes outcome.affected_rows.
            return run_with_connection(source, context, [&](hostlink::PostgreSQLConnection& handle) {
                return run_tags_operation(handle, operation, tag_ids);
            });
        },
        std::move(done));
}

void TagsOperations::edit_tag_description(std::int64_t tag_id, const QString& tag_name,
                                          const std::optional<description_value>& current_description) {
    TagDescriptionEditDialog dialog(tag_id, tag_name, current_description, view_);
    // Any result other than Accepted, such as Cancel, ends without a job or a box.
    if (loopshim::exec_dialog(dialog) != QDialog::Accepted) {
        return;
    }
    std::optional<JsonObject> description;
    // A format error shows its own message; any other exception gets the update-failed prefix. A
    // nullopt result (editor text null) is passed on and is refused by update_tag_description.
    try {
        description = dialog.get_description_data();
    } catch (const DescriptionFormatError& failure) {
        loopshim::critical(view_, text_of(texts::UPDATE_FAILED_TITLE), QString::fromUtf8(failure.what()));
        return;
    } catch (const std::exception& failure) {
        loopshim::critical(view_, text_of(texts::UPDATE_FAILED_TITLE),
                           text_of(texts::UPDATE_FAILED_PREFIX) + QString::fromUtf8(failure.what()));
        return;
    }
    // tag_name is copied into the completion because the boxes show it after this function has
    // returned.
    update_tag_description(tag_id, description, [this, tag_name](const job_outcome& outcome) {
        if (!outcome.ok) {
            loopshim::critical(view_, text_of(texts::UPDATE_FAILED_TITLE),
                               text_of(texts::UPDATE_FAILED_PREFIX) + text_of(outcome.error));
            return;
        }
        if (outcome.affected_rows > 0) {
            loopshim::information(view_, text_of(texts::UPDATE_DONE_TITLE),
                                  text_of(texts::TAG_PREFIX) + tag_name + text_of(texts::UPDATE_DONE_SUFFIX));
        } else {
            loopshim::warning(view_, text_of(texts::UPDATE_NONE_TITLE),
                              text_of(texts::TAG_PREFIX) + tag_name + text_of(texts::UPDATE_NONE_SUFFIX));
        }
        emit refresh_requested();
    });
}

void TagsOperations::update_tag_description(std::int64_t tag_id, const std::optional<JsonObject>& new_description,
                                            completion done) {
    // refused keeps ok false and 0 rows. Here done runs before this call returns, not later on a
    // job.
    if (!new_description) {
        job_outcome refused;
        refused.error = texts::NEW_DESCRIPTION_ABSENT;
        done(refused);
        return;
    }
    runner_.start(
        [source = source_(), tag_id, description = *new_description](loopshim::JobContext& context) {
            return run_with_connection(source, context, [&](hostlink::PostgreSQLConnection& handle) {
                return run_description_update(handle, tag_id, description);
            });
        },
        std::move(done));
}

void TagsOperations::handle_tags_operation(const QString& operation, const tag_id_list& tag_ids) {
    // Console only: there is no box and no refresh_requested, whatever the outcome.
    execute_tags_operation(operation.toStdString(), tag_ids, [](const job_outcome& outcome) {
        if (!outcome.ok) {
            zelq::print_output_line(texts::TAGS_OPERATION_FAILED + zelq::single_line_text(outcome.error));
        }
    });
}

void TagsOperations::handle_description_update(std::int64_t tag_id, const JsonObject& description) {
    update_tag_description(tag_id, description, [](const job_outcome& outcome) {
        if (!outcome.ok) {
            zelq::print_output_line(texts::DESCRIPTION_UPDATE_FAILED + zelq::single_line_text(outcome.error));
        }
    });
}

}  // namespace zelq::labelgrid
