#pragma once

#include "connection_params.h"
#include "pq_handles.h"
#include "zelq_error.h"

#include <libpq-fe.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>

// Opening client connections (the only place that calls PQconnectdbParams) and cancel groups:
// every connection a run or a job opens is enrolled in the run's group, so that one call stops
// all of them at once, library pools and readers included.
namespace zelq {

// A connection that could not be opened. what() is libpq's text, the password never in it.
class ConnectError : public Error {
public:
    using Error::Error;
};

// A run that was cancelled through its group. what() is "操作已取消".
class CancelledError : public Error {
public:
    CancelledError();
};

inline constexpr const char* CANCELLED_TEXT = "操作已取消";

// Opens an autocommit client connection. Throws ConnectError.
PgConnPtr open_connection(const connection_params& params);

// The parameters libpq used for `conn` (host and port the ones it reached), password included, so
// that open_connection() reaches the same server as the same user. Other keywords go to `extra`.
connection_params params_of(PGconn* conn);

// The connections of one run. Thread-safe: connections enrol and leave from their own threads;
// cancel() and sever() may be called from any thread (the GUI thread included) and never block on
// the network.
class CancelGroup {
public:
    // A connection's membership; leaving the group when destroyed. Destroy it before the
    // connection is closed (GroupConnection keeps that order).
    class Enrolment {
    public:
        Enrolment() = default;
        Enrolment(Enrolment&& other) noexcept;
        Enrolment& operator=(Enrolment&& other) noexcept;
        Enrolment(const Enrolment&) = delete;
        Enrolment& operator=(const Enrolment&) = delete;
        ~Enrolment();

    private:
        friend class CancelGroup;
        Enrolment(std::shared_ptr<struct CancelGroupState> state, PGconn* conn);
        void leave() noexcept;
        std::shared_ptr<struct CancelGroupState> state_;
        PGconn* conn_ = nullptr;
    };

    CancelGroup();
    ~CancelGroup();
    CancelGroup(const CancelGroup&) = delete;
    CancelGroup& operator=(const CancelGroup&) = delete;

    // Enrols an open connection (its cancel key is read here, on the connection's thread).
    // Throws CancelledError when the group was cancelled already.
    Enrolment enrol(PGconn* conn);

    // Marks the group cancelled and asks the server to cancel the statement that each enrolled
    // connection runs now (the requests go out from a background thread). The connections stay
    // usable; a statement started afterwards is not reached, so the run checks cancelled()
    // between its steps, or the caller calls cancel() again (it is cheap) until the run ends.
    void cancel() noexcept;

    // cancel(), and shuts the enrolled connections' sockets: every wait on them ends at once (also
    // on a server that stopped answering) and they are unusable afterwards. Connections enrolled
    // later are refused. For a run that is being stopped for good.
    void sever() noexcept;

    bool cancelled() const noexcept;
    bool severed() const noexcept;

    // Throws CancelledError when the group was cancelled.
    void throw_if_cancelled() const;

private:
    friend struct GroupConnection open_connection(const connection_params& params, CancelGroup& group);
    std::shared_ptr<struct CancelGroupState> state_;
};

// A connection with its membership, released in the right order.
struct GroupConnection {
    PgConnPtr conn;
    CancelGroup::Enrolment enrolment;  // declared after conn: left before the connection closes

    PGconn* get() const { return conn.get(); }
    explicit operator bool() const { return static_cast<bool>(conn); }
};

// open_connection() enrolled in `group`. Throws CancelledError when the group was cancelled
// (before or during the connect), ConnectError when the connect fails.
GroupConnection open_connection(const connection_params& params, CancelGroup& group);

// The same for callers whose group is optional: nullptr opens a connection in no group.
GroupConnection open_connection(const connection_params& params, CancelGroup* group);

// Throws CancelledError when `group` is set and was cancelled.
inline void throw_if_cancelled(const CancelGroup* group) {
    if (group != nullptr)
        group->throw_if_cancelled();
}

// Whether `failure` is a statement that was cancelled (SQLSTATE 57014): then trying the same
// work another way (a fallback path) makes no sense, the run is being stopped.
bool is_cancelled_statement(const std::exception& failure) noexcept;

// Whether `group` is set and was cancelled.
inline bool is_cancelled(const CancelGroup* group) noexcept {
    return group != nullptr && group->cancelled();
}

}  // namespace zelq
