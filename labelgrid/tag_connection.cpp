/*
 * Chooses the database handle a tags job runs on, and holds the two out-of-line helpers that the
 * run_with_connection templates call.
 */
#include "tag_connection.h"
#include "line_sink.h"

#include "group_handle.h"
#include "pagegrid_texts.h"
#include "tag_statements.h"

namespace zelq::labelgrid {

// A connected shared handle is borrowed with should_disconnect false, so running the operation
// never closes it.
chosen_connection choose_connection(const connection_source& source, loopshim::JobContext& context) {
    if (source.shared_connection && source.shared_connection->is_connected()) {
        return {source.shared_connection, false, {}};
    }
    if (!source.params) {
        // An empty result has a null handle, which run_with_connection turns into the
        // no-connection error.
        return {};
    }
    // The enrolment is moved into the result, so the handle stays in the job's group as long as
    // the chosen_connection lives.
    hostlink::GroupHandle opened = hostlink::open_handle(*source.params, context.group());
    return {std::move(opened.handle), true, std::move(opened.enrolment)};
}

namespace detail {

void throw_no_connection() {
    throw LabelgridError(pagegrid::texts::NO_CONNECTION);
}

void print_operation_failure(const char* message) {
    zelq::print_output_line(std::string(pagegrid::texts::OPERATION_FAILED_LINE) + message);
}

}  // namespace detail

}  // namespace zelq::labelgrid
