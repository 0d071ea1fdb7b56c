#pragma once

#include "background_job.h"
#include "connection_params.h"
#include "postgresql_connection.h"

#include <memory>
#include <mutex>
#include <optional>

// Which handle one tags operation runs on, taken as values so that the choice can be made on a
// worker thread: the shared long-lived handle when it is connected, else a temporary handle
// opened from the database's parameters for this one operation.
namespace zelq::labelgrid {

struct connection_source {
    std::shared_ptr<hostlink::PostgreSQLConnection> shared_connection;
    std::optional<zelq::connection_params> params;
};

// The connection pair: the handle to use (null when there is none) and whether it was opened
// for this operation and must be closed after it; the handle's membership in the job's group.
struct chosen_connection {
    std::shared_ptr<hostlink::PostgreSQLConnection> handle;
    bool should_disconnect = false;
    CancelGroup::Enrolment enrolment;
};

// On a background job's thread: the shared handle when it reports connected; else, with
// parameters, a new handle opened in the job's group (a failed connect throws and leaves nothing
// open); else no handle.
chosen_connection choose_connection(const connection_source& source, loopshim::JobContext& context);

// Runs `operation(handle)` on the chosen handle and returns its result. Without a handle it
// throws LabelgridError("无可用的数据库连接") and runs nothing. A failure of the operation prints
// "数据库操作失败: <message>" and passes on unchanged. A temporary handle is closed on every path.
template <class Operation>
auto run_with_connection(const chosen_connection& chosen, Operation&& operation)
    -> decltype(operation(std::declval<hostlink::PostgreSQLConnection&>()));

// choose_connection, then run_with_connection; a borrowed shared handle is enrolled in the job's
// group while the operation holds it, so that severing the job reaches its statement.
template <class Operation>
auto run_with_connection(const connection_source& source, loopshim::JobContext& context, Operation&& operation)
    -> decltype(operation(std::declval<hostlink::PostgreSQLConnection&>())) {
    return run_with_connection(choose_connection(source, context), [&](hostlink::PostgreSQLConnection& handle) {
        std::lock_guard<std::recursive_mutex> lock(handle.connection_lock);
        std::optional<CancelGroup::Enrolment> borrowed;
        if (handle.connection() != nullptr) {
            borrowed.emplace(context.enrol(handle.connection()));
        }
        return operation(handle);
    });
}

namespace detail {
[[noreturn]] void throw_no_connection();
void print_operation_failure(const char* message);
}  // namespace detail

template <class Operation>
auto run_with_connection(const chosen_connection& chosen, Operation&& operation)
    -> decltype(operation(std::declval<hostlink::PostgreSQLConnection&>())) {
    if (!chosen.handle) {
        detail::throw_no_connection();
    }
    struct CloseTemporary {
        const chosen_connection& chosen;
        ~CloseTemporary() {
            if (chosen.should_disconnect) {
                chosen.handle->disconnect();
            }
        }
    } close_temporary{chosen};
    try {
        return operation(*chosen.handle);
    } catch (const std::exception& failure) {
        detail::print_operation_failure(failure.what());
        throw;
    }
}

}  // namespace zelq::labelgrid
