/*
 * Checks a handle's client connection by running "SELECT 1" while holding the handle's recursive
 * lock. It returns empty text on success, or the failure's message flattened to one line.
 */
#include "connection_probe.h"

#include "console_line.h"
#include "pq_statement.h"

#include <mutex>
#include <optional>

namespace zelq::helmframe {

QString probe_connection(hostlink::PostgreSQLConnection& handle, CancelGroup* group) {
    try {
        std::lock_guard<std::recursive_mutex> lock(handle.connection_lock);
        if (handle.connection() == nullptr) {
            return QStringLiteral("数据库未连接");
        }
        // The enrolment is declared after the lock, so it ends before the lock is released when
        // the scope exits.
        std::optional<CancelGroup::Enrolment> enrolment;
        if (group != nullptr) {
            enrolment.emplace(group->enrol(handle.connection()));
        }
        run_statement(handle.connection(), "SELECT 1");
        return {};
    } catch (const std::exception& failure) {
        const QString text = single_line(QString::fromUtf8(failure.what()));
        // An exception whose message is empty still yields a non-empty reason.
        return text.isEmpty() ? QStringLiteral("连接已中断") : text;
    }
}

}  // namespace zelq::helmframe
