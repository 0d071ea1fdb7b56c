#include "connection_probe.h"

#include "pq_statement.h"

#include <QMetaObject>

#include <mutex>

namespace zelq::helmframe {

QString probe_connection(hostlink::PostgreSQLConnection& handle) {
    try {
        std::lock_guard<std::recursive_mutex> lock(handle.connection_lock);
        if (handle.connection() == nullptr) {
            return QStringLiteral("数据库未连接");
        }
        run_statement(handle.connection(), "SELECT 1");
        return {};
    } catch (const std::exception& failure) {
        const QString text = QString::fromUtf8(failure.what()).trimmed();
        return text.isEmpty() ? QStringLiteral("连接已中断") : text;
    }
}

ConnectionProbe::ConnectionProbe(QObject* parent) : QObject(parent) {}

ConnectionProbe::~ConnectionProbe() {
    if (worker_.joinable()) {
        worker_.join();
    }
}

bool ConnectionProbe::start(std::shared_ptr<hostlink::PostgreSQLConnection> handle, quint64 token) {
    if (running_.load()) {
        return false;
    }
    if (worker_.joinable()) {
        worker_.join();  // finished already: returns at once
    }
    running_ = true;
    worker_ = std::thread([this, token, handle = std::move(handle)] {
        const QString failure = probe_connection(*handle);
        // Queued to this object's thread; the destructor joins this thread before the object goes.
        QMetaObject::invokeMethod(
            this,
            [this, token, failure] {
                running_ = false;
                emit finished(token, failure.isEmpty(), failure);
            },
            Qt::QueuedConnection);
    });
    return true;
}

}  // namespace zelq::helmframe
