#pragma once

#include "connection_params.h"
#include "postgresql_connection.h"
#include "tag_description_edit_dialog.h"
#include "test_server.h"

#include <QApplication>
#include <QSignalSpy>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

// Shared pieces of the tags editor's tests: a scratch database with a few tags, its
// parameters, the sessions open on it, and a way to act in the description dialog.
namespace zelq::labelgrid::test_support {

// A scratch database whose tags table holds 3 温度 (NULL description), 5 压力 and 6 流量
// (deleted).
class TagsDatabase {
public:
    TagsDatabase() : admin_(database_.connect()) {
        zelq::testing::exec(admin_.get(),
                            "INSERT INTO public.tags (tag_id, tag_name, description, is_deleted) VALUES "
                            "(3, '温度', NULL, false), (5, '压力', '{\"desc\": \"p\"}', false), "
                            "(6, '流量', NULL, true)");
    }

    zelq::connection_params params() const {
        const auto& server = zelq::testing::test_server();
        zelq::connection_params p;
        p.host = server.host;
        p.port = server.port;
        p.user = server.user;
        p.password = server.password;
        p.database = database_.name();
        return p;
    }

    PGconn* admin() const { return admin_.get(); }

    std::string value(const std::string& sql) const { return zelq::testing::query_value(admin_.get(), sql); }

    std::string is_deleted(int tag_id) const {
        return value("SELECT coalesce(is_deleted::text, 'null') FROM public.tags WHERE tag_id = " +
                     std::to_string(tag_id));
    }

    // Client sessions on the database other than the test's own (a TimescaleDB job scheduler
    // or a parallel worker is none), once closing ones have gone (a backend leaves
    // pg_stat_activity shortly after its client disconnects): polled until it is at most
    // `expected`, within a bound.
    int other_sessions(int expected = 0) const {
        const std::string sql =
            "SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() "
            "AND backend_type = 'client backend' AND pid <> pg_backend_pid()";
        int count = std::stoi(value(sql));
        for (int attempt = 0; count > expected && attempt < 200; ++attempt) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            count = std::stoi(value(sql));
        }
        return count;
    }

private:
    zelq::testing::ScratchDatabase database_;
    PgConnPtr admin_;
};

// A connected handle on the database, for the shared-connection cases.
inline std::shared_ptr<hostlink::PostgreSQLConnection> connected_handle(const zelq::connection_params& params) {
    auto handle = std::make_shared<hostlink::PostgreSQLConnection>(params);
    ::testing::internal::CaptureStdout();
    handle->connect();
    ::testing::internal::GetCapturedStdout();
    return handle;
}

// Waits (bounded) until `object` emits `signal` once more; false when it did not.
template <class Object, class Signal>
bool wait_for(Object* object, Signal signal, int timeout_ms = 30000) {
    QSignalSpy spy(object, signal);
    return spy.wait(timeout_ms);
}

// Serves events until `condition` holds (at most 30 s); whether it did.
inline bool eventually(const std::function<bool()>& condition) {
    for (int attempt = 0; attempt < 1500 && !condition(); ++attempt) {
        QSignalSpy idle(QCoreApplication::instance(), &QObject::destroyed);
        idle.wait(20);
    }
    return condition();
}

// Calls `act` with the description dialog once it is shown modally.
inline void when_dialog_opens(std::function<void(TagDescriptionEditDialog&)> act) {
    QTimer::singleShot(0, [act = std::move(act)] {
        for (QWidget* window : QApplication::topLevelWidgets()) {
            auto* dialog = qobject_cast<TagDescriptionEditDialog*>(window);
            if (dialog != nullptr && dialog->isVisible()) {
                act(*dialog);
                return;
            }
        }
        ADD_FAILURE() << "no description dialog is shown";
    });
}

}  // namespace zelq::labelgrid::test_support
