/*
 * Opens libpq connections through a non-blocking connect that can be abandoned, and lets several
 * connections be cancelled as one group. connect_arguments turns connection_params into the
 * keyword and value lists, and connect_polling drives PQconnectStartParams and PQconnectPoll until
 * the connect succeeds, fails, passes its deadline or sees its stop flag. A CancelGroup shares one
 * CancelGroupState with its Enrolments. The state holds each enrolled connection's cancel handle
 * and a duplicate of its socket. cancel() sends the cancel requests from a detached thread, and
 * sever() also shuts the sockets down. The group form of open_connection has the connect watch the
 * group's cancelled flag, then enrols the new connection, whose Enrolment removes it again when
 * destroyed.
 */
#include "pq_connect.h"

#include "line_sink.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

namespace zelq {

// Shared by the group, its Enrolments and the cancel thread; `mutex` guards `members` only, while
// the three flags are atomics read without it.
struct CancelGroupState {
    // A duplicate of the connection's socket, owned here: libpq may close its own descriptor
    // (a broken connection) and the number be reused by another connection; shutting down the
    // duplicate only ever reaches this connection's socket.
    struct Socket {
        int fd = -1;
        // F_DUPFD_CLOEXEC takes the lowest free descriptor and closes it on exec; when duplication
        // fails fd stays -1 and sever() skips it.
        explicit Socket(int original) : fd(original >= 0 ? ::fcntl(original, F_DUPFD_CLOEXEC, 0) : -1) {}
        ~Socket() {
            if (fd >= 0)
                ::close(fd);
        }
        // A copy would close the same descriptor twice.
        Socket(const Socket&) = delete;
        Socket& operator=(const Socket&) = delete;
    };
    struct Member {
        // Shared so that a cancel thread still holds the handle after an Enrolment has erased the
        // member.
        std::shared_ptr<PGcancel> cancel;
        std::shared_ptr<Socket> socket;
    };
    std::mutex mutex;
    // Keyed by connection; enrolling the same connection again replaces its entry.
    std::map<PGconn*, Member> members;
    std::atomic<bool> cancelled{false};
    std::atomic<bool> severed{false};
    // True while one cancel thread is sending.
    std::atomic<bool> sending{false};
};

namespace {

// Passed to libpq as option strings; the user timeout is in milliseconds.
const char* const kKeepaliveIdleSeconds = "15";
const char* const kKeepaliveIntervalSeconds = "5";
const char* const kKeepaliveCount = "3";
const char* const kTcpUserTimeoutMs = "30000";
// Also bounds how late the stop flag and the deadline are noticed.
constexpr int kPollStepMs = 100;

struct ConninfoDeleter {
    void operator()(PQconninfoOption* options) const { PQconninfoFree(options); }
};

// These come from the fields of connection_params; an entry of `extra` cannot override them.
bool is_login_keyword(const std::string& keyword) {
    return keyword == "host" || keyword == "port" || keyword == "user" || keyword == "password" || keyword == "dbname";
}

// Keyword/value lists for PQconnectStartParams; the strings live in `storage`.
struct ConnectArguments {
    std::vector<std::pair<std::string, std::string>> storage;
    std::vector<const char*> keywords;
    std::vector<const char*> values;
};

// Replacing in place means an `extra` entry such as keepalives_idle overrides the value set above
// instead of appearing twice.
void put(std::vector<std::pair<std::string, std::string>>& list, const std::string& keyword, std::string value) {
    for (auto& entry : list) {
        if (entry.first == keyword) {
            entry.second = std::move(value);
            return;
        }
    }
    list.emplace_back(keyword, std::move(value));
}

ConnectArguments connect_arguments(const connection_params& params) {
    ConnectArguments arguments;
    auto& list = arguments.storage;
    list.emplace_back("host", params.host);
    list.emplace_back("port", std::to_string(params.port));
    list.emplace_back("user", params.user);
    // An empty password is left out rather than passed as empty.
    if (!params.password.empty())
        list.emplace_back("password", params.password);
    list.emplace_back("dbname", params.database);
    if (params.keepalives) {
        list.emplace_back("keepalives", "1");
        list.emplace_back("keepalives_idle", kKeepaliveIdleSeconds);
        list.emplace_back("keepalives_interval", kKeepaliveIntervalSeconds);
        list.emplace_back("keepalives_count", kKeepaliveCount);
        list.emplace_back("tcp_user_timeout", kTcpUserTimeoutMs);
    }
    for (const auto& [keyword, value] : params.extra) {
        if (!is_login_keyword(keyword))
            put(list, keyword, value);
    }
    // The pointers point into the strings in `storage`, so `storage` must not change after this
    // loop.
    for (const auto& [keyword, value] : list) {
        arguments.keywords.push_back(keyword.c_str());
        arguments.values.push_back(value.c_str());
    }
    // The null entries end both lists for libpq.
    arguments.keywords.push_back(nullptr);
    arguments.values.push_back(nullptr);
    return arguments;
}

// A server notice on standard error, where libpq's own processor prints it, but through the
// console write that a standard error without reader cannot end the process with.
void print_notice(void* /*unused*/, const char* message) {
    std::string_view text(message);
    // Server notices end in a line break and print_error_line adds its own, so one is removed
    // here.
    if (!text.empty() && text.back() == '\n')
        text.remove_suffix(1);
    print_error_line(text);
}

// Drives a non-blocking connect to its end, looking at `stop` every 100 ms, so that a connect to
// a server that does not answer can be abandoned at once.
PgConnPtr connect_polling(const connection_params& params, const std::atomic<bool>* stop) {
    const ConnectArguments arguments = connect_arguments(params);
    // The last argument 0 makes libpq take dbname literally, not as a connection string.
    PgConnPtr conn(PQconnectStartParams(arguments.keywords.data(), arguments.values.data(), 0));
    if (!conn)
        throw ConnectError("无法创建数据库连接");
    PQsetNoticeProcessor(conn.get(), &print_notice, nullptr);
    // At least one second: a timeout of 0 or below still gives a one-second deadline.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(std::max(1, params.connect_timeout_seconds));
    // Starting as WRITING makes the first wait be for a writable socket, as libpq expects after a
    // connect start.
    PostgresPollingStatusType status = PGRES_POLLING_WRITING;
    while (PQstatus(conn.get()) != CONNECTION_BAD && status != PGRES_POLLING_OK && status != PGRES_POLLING_FAILED) {
        if (stop != nullptr && stop->load())
            throw CancelledError();
        if (std::chrono::steady_clock::now() >= deadline)
            throw ConnectError("timeout expired");
        pollfd waiter{PQsocket(conn.get()), static_cast<short>(status == PGRES_POLLING_READING ? POLLIN : POLLOUT), 0};
        // Without a socket, or when poll fails (-1), libpq is asked directly; a timeout (0) only
        // loops back to check the stop flag and the deadline.
        const int ready = waiter.fd < 0 ? 1 : ::poll(&waiter, 1, kPollStepMs);
        if (ready != 0)
            status = PQconnectPoll(conn.get());
    }
    // Covers both the FAILED status and a connection gone bad.
    if (PQstatus(conn.get()) != CONNECTION_OK)
        throw ConnectError(error_text(conn.get(), nullptr));
    return conn;
}

}  // namespace

CancelledError::CancelledError() : Error(CANCELLED_TEXT) {}

PgConnPtr open_connection(const connection_params& params) {
    return connect_polling(params, nullptr);
}

connection_params params_of(PGconn* conn) {
    connection_params params;
    // Emptied so that `extra` holds only the options read from this connection.
    params.extra.clear();
    const std::unique_ptr<PQconninfoOption, ConninfoDeleter> options(PQconninfo(conn));
    if (!options)
        return params;
    // The option array ends at the entry whose keyword is null; unset options are skipped.
    for (const PQconninfoOption* option = options.get(); option->keyword != nullptr; ++option) {
        if (option->val == nullptr)
            continue;
        const std::string keyword = option->keyword;
        std::string value = option->val;
        // A list of hosts names the server actually reached: go there.
        const char* reached = keyword == "host"       ? PQhost(conn)
                              : keyword == "port"     ? PQport(conn)
                              : keyword == "hostaddr" ? PQhostaddr(conn)
                                                      : nullptr;
        if (reached != nullptr && *reached != '\0')
            value = reached;
        if (keyword == "host")
            params.host = value;
        else if (keyword == "port")
            params.port = std::atoi(value.c_str());
        else if (keyword == "user")
            params.user = value;
        else if (keyword == "password")
            params.password = value;
        else if (keyword == "dbname")
            params.database = value;
        else if (keyword == "connect_timeout")
            params.connect_timeout_seconds = std::atoi(value.c_str());
        else
            params.extra.emplace_back(keyword, value);
    }
    return params;
}

// ---- CancelGroup ----

CancelGroup::Enrolment::Enrolment(std::shared_ptr<CancelGroupState> state, PGconn* conn)
    : state_(std::move(state)), conn_(conn) {}

// The moved-from Enrolment has a null connection, so its leave() leaves the group untouched.
CancelGroup::Enrolment::Enrolment(Enrolment&& other) noexcept : state_(std::move(other.state_)), conn_(other.conn_) {
    other.conn_ = nullptr;
}

CancelGroup::Enrolment& CancelGroup::Enrolment::operator=(Enrolment&& other) noexcept {
    if (this != &other) {
        // Leaves the current group before taking over the other Enrolment's place.
        leave();
        state_ = std::move(other.state_);
        conn_ = other.conn_;
        other.conn_ = nullptr;
    }
    return *this;
}

CancelGroup::Enrolment::~Enrolment() {
    leave();
}

// Erasing a connection that is no longer a member does nothing.
void CancelGroup::Enrolment::leave() noexcept {
    if (state_ && conn_ != nullptr) {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->members.erase(conn_);
    }
    state_.reset();
    conn_ = nullptr;
}

CancelGroup::CancelGroup() : state_(std::make_shared<CancelGroupState>()) {}

CancelGroup::~CancelGroup() = default;

CancelGroup::Enrolment CancelGroup::enrol(PGconn* conn) {
    throw_if_cancelled();
    CancelGroupState::Member member;
    // PQgetCancel may return null; the deleter allows for that and cancel() skips such members.
    member.cancel = std::shared_ptr<PGcancel>(PQgetCancel(conn), [](PGcancel* cancel) {
        if (cancel != nullptr)
            PQfreeCancel(cancel);
    });
    // Duplicated now, while the descriptor surely belongs to this connection.
    member.socket = std::make_shared<CancelGroupState::Socket>(PQsocket(conn));
    std::lock_guard<std::mutex> lock(state_->mutex);
    // Checked again under the lock: a sever() that ran meanwhile did not see this connection.
    if (state_->cancelled.load())
        throw CancelledError();
    state_->members[conn] = std::move(member);
    return Enrolment(state_, conn);
}

void CancelGroup::cancel() noexcept {
    // Set before anything else so that enrol() and a connect in progress see it even when this
    // call sends nothing.
    state_->cancelled.store(true);
    // One sender at a time: on a server that stopped answering a request may wait for ever,
    // and repeated calls must not pile up threads behind it.
    if (state_->sending.exchange(true))
        return;
    // The handles are copied under the lock and sent outside it, so a PQcancel that blocks does
    // not hold the mutex.
    std::vector<std::shared_ptr<PGcancel>> requests;
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        for (const auto& entry : state_->members) {
            if (entry.second.cancel)
                requests.push_back(entry.second.cancel);
        }
    }
    // With nothing to send, `sending` is reset so a later call can send to members enrolled
    // meanwhile.
    if (requests.empty()) {
        state_->sending.store(false);
        return;
    }
    try {
        // The thread keeps its own reference to the state, so the flags it resets outlive the
        // group; failures reported by PQcancel are ignored.
        std::thread([state = state_, requests = std::move(requests)] {
            char failure[256];
            for (const auto& request : requests)
                PQcancel(request.get(), failure, sizeof failure);
            state->sending.store(false);
        }).detach();
    } catch (...) {
        // Thread creation failed: no request is sent, but `cancelled` stays set.
        state_->sending.store(false);
    }
}

// Shutting the sockets makes blocked reads and writes fail even when the server never acts on the
// cancel; the lock keeps the members alive meanwhile.
void CancelGroup::sever() noexcept {
    state_->severed.store(true);
    cancel();
    std::lock_guard<std::mutex> lock(state_->mutex);
    for (const auto& entry : state_->members) {
        if (entry.second.socket && entry.second.socket->fd >= 0)
            ::shutdown(entry.second.socket->fd, SHUT_RDWR);
    }
}

bool CancelGroup::cancelled() const noexcept {
    return state_->cancelled.load();
}

bool CancelGroup::severed() const noexcept {
    return state_->severed.load();
}

void CancelGroup::throw_if_cancelled() const {
    if (cancelled())
        throw CancelledError();
}

GroupConnection open_connection(const connection_params& params, CancelGroup& group) {
    group.throw_if_cancelled();
    GroupConnection connection;
    // A cancel during the connect ends it with CancelledError.
    connection.conn = connect_polling(params, &group.state_->cancelled);
    // A cancel that lands after the connect makes enrol throw, and PgConnPtr then frees the
    // connection.
    connection.enrolment = group.enrol(connection.conn.get());
    return connection;
}

bool is_cancelled_statement(const std::exception& failure) noexcept {
    const auto* error = dynamic_cast<const Error*>(&failure);
    // 57014 is the SQLSTATE PostgreSQL reports for a statement cancelled by request.
    return error != nullptr && error->sqlstate() == "57014";
}

GroupConnection open_connection(const connection_params& params, CancelGroup* group) {
    if (group != nullptr)
        return open_connection(params, *group);
    // Without a group the enrolment stays empty and the connect cannot be abandoned.
    GroupConnection connection;
    connection.conn = open_connection(params);
    return connection;
}

}  // namespace zelq
