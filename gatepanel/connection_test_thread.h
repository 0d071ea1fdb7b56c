#pragma once

#include "connection_params.h"

#include <QString>
#include <QStringList>
#include <QThread>

// 连接测试线程: one login test on a worker thread, with a connection of its own.
//
// Created on the GUI thread without a Qt parent, started once, never restarted. run() touches
// no widget; its only way back is test_completed, emitted exactly once per run from the worker
// thread (queued to the receiver). The client connection is closed before the signal. The run
// is bounded by the 10-second connect timeout; the two catalogue queries are short.
namespace zelq::gatepanel {

class ConnectionTestThread : public QThread {
    Q_OBJECT

public:
    static constexpr double CONNECT_TIMEOUT_SECONDS = 10.0;

    explicit ConnectionTestThread(zelq::connection_params params);

    const zelq::connection_params& params() const { return connection_params_; }

signals:
    // success: the text "连接成功！\n数据库版本: …\n找到 N 个ZELQ数据库" and the managed
    // databases in the server's order; failure: "连接失败:\n" and the cause, no names.
    void test_completed(bool success, const QString& message, const QStringList& databases);

protected:
    void run() override;

private:
    const zelq::connection_params connection_params_;
};

// The databases that are no templates, ordered by name (a fixed statement, nothing pasted into
// it); the managed ones among them are kept by zelq::is_managed_database_name.
extern const char* const MANAGED_DATABASES_QUERY;

}  // namespace zelq::gatepanel
