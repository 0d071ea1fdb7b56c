#pragma once

#include "hostlink_texts.h"
#include "postgresql_connection.h"
#include "pq_connect.h"

#include <memory>

namespace zelq::hostlink {

// A handle whose client connection was opened in a cancel group (on a background job's thread),
// so that cancelling or severing the group reaches its statements. The membership is left before
// the handle can close the connection; the handle may outlive it (the long-lived one does).
struct GroupHandle {
    std::shared_ptr<PostgreSQLConnection> handle;
    CancelGroup::Enrolment enrolment;  // declared after the handle: left first

    PostgreSQLConnection* operator->() const { return handle.get(); }
    PostgreSQLConnection& operator*() const { return *handle; }
};

// Opens `params` in `group` and hands the connection to a new handle (the retention repair of a
// managed database runs unless `repair_retention` is false). Throws CancelledError, or ConnectError
// with the text "数据库连接失败: " and the cause.
inline GroupHandle open_handle(const connection_params& params, CancelGroup& group, bool repair_retention = true) {
    GroupConnection opened;
    try {
        opened = open_connection(params, group);
    } catch (const ConnectError& failure) {
        throw ConnectError(texts::CONNECT_FAILED + std::string(failure.what()));
    }
    GroupHandle out;
    out.handle = std::make_shared<PostgreSQLConnection>(params);
    out.enrolment = std::move(opened.enrolment);
    out.handle->adopt(std::move(opened.conn), repair_retention);
    return out;
}

}  // namespace zelq::hostlink
