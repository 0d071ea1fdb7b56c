#pragma once

#include "postgresql_connection.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <memory>
#include <thread>

namespace zelq::helmframe {

// Runs the monitor's "SELECT 1" on a shared handle on a thread of its own, so the window never
// waits for a busy or unreachable server; the outcome comes back as the signal `finished` on the
// thread the probe lives in (the GUI thread). The probe takes its turn on the handle's lock
// like every other statement. How long it can wait on a dead peer is bounded by the handle's
// keepalives and TCP user timeout. At most one probe runs at a time; the destructor waits for it.
class ConnectionProbe : public QObject {
    Q_OBJECT

public:
    explicit ConnectionProbe(QObject* parent = nullptr);
    ~ConnectionProbe() override;

    // Starts probing `handle` and returns true; returns false (and starts nothing) while the
    // previous probe is still running. `token` comes back with the outcome.
    bool start(std::shared_ptr<hostlink::PostgreSQLConnection> handle, quint64 token);
    bool running() const { return running_.load(); }

signals:
    // `token` as given to start (the caller tells a result about a handle it has replaced in
    // the meantime by it); `failure` is empty on success.
    void finished(quint64 token, bool ok, const QString& failure);

private:
    std::thread worker_;
    std::atomic<bool> running_{false};
};

// The probe itself, on the calling thread: empty when "SELECT 1" succeeded on the handle's
// client connection, else the failure's text ("数据库未连接" without a client connection).
QString probe_connection(hostlink::PostgreSQLConnection& handle);

}  // namespace zelq::helmframe
