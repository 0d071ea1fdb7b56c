#pragma once

#include "description_text.h"
#include "tag_connection.h"
#include "tag_menu_plan.h"
#include "tag_statements.h"
#include "tags_job_runner.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace zelq::labelgrid {

// The tags view's database operations with their questions, boxes and console lines: batch
// logical delete and restore, and the description edit. Each statement runs on a worker
// (TagsJobRunner) on the connection chosen there from the source taken when the request is
// made, so neither a temporary connect nor a wait for the shared handle blocks the GUI thread.
// The outcome is reported on the GUI thread; after every statement that ran, `refresh_requested`
// is emitted once. Lives on the GUI thread as a child of the view whose boxes it shows.
class TagsOperations : public QObject {
    Q_OBJECT

public:
    using source_function = std::function<connection_source()>;
    using completion = TagsJobRunner::completion;

    TagsOperations(QWidget* view, source_function source);

    void batch_logical_delete(const tag_id_list& tag_ids);
    void batch_logical_restore(const tag_id_list& tag_ids);
    // Runs the description dialog; on Save writes the description and reports the outcome.
    void edit_tag_description(std::int64_t tag_id, const QString& tag_name,
                              const std::optional<description_value>& current_description = std::nullopt);

    // Starts the statement; `done` receives the outcome on the GUI thread.
    void execute_tags_operation(const std::string& operation, const tag_id_list& tag_ids, completion done);
    // Starts the update; an absent description fails at once without a statement.
    void update_tag_description(std::int64_t tag_id, const std::optional<JsonObject>& new_description, completion done);

    // The request slots: failures only go to the console, no box, no reload.
    void handle_tags_operation(const QString& operation, const tag_id_list& tag_ids);
    void handle_description_update(std::int64_t tag_id, const JsonObject& description);

    TagsJobRunner& jobs() { return runner_; }

signals:
    void refresh_requested();

private:
    void run_batch(batch_kind kind, const tag_id_list& tag_ids);

    QPointer<QWidget> view_;
    source_function source_;
    TagsJobRunner runner_;
};

}  // namespace zelq::labelgrid
