#pragma once

#include "gatepanel.h"

#include <QMap>
#include <QString>
#include <QVariant>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

namespace zelq::gatepanel::testing {

// Empties the login store.
void clear_login_store();
// Writes the given keys into the login store.
void fill_login_store(const QMap<QString, QVariant>& values);
// Every key of the login store with its value as text.
QMap<QString, QString> login_store();

// Waits (running the event loop) until `done` holds, at most 30 s; returns whether it held.
bool wait_for(const std::function<bool()>& done);

// A local TCP port on which nothing listens.
int closed_local_port();

// Fills the four fields.
void fill_fields(Gatepanel& dialog, const QString& host, int port, const QString& user, const QString& password);

// Whether the form is in the editing state (fields and test/connect buttons enabled, bar hidden).
bool is_editing(const Gatepanel& dialog);

// The dialog's design width: messages in the status label never widen it beyond this.
inline constexpr int DESIGN_WIDTH = 300;

// Once the pending layout work is done: the dialog is at most DESIGN_WIDTH wide, the status
// label, inside it, is tall enough for its whole text wrapped to its width, and the fields
// keep their natural height.
::testing::AssertionResult status_fits_the_dialog(Gatepanel& dialog);

// A local port that accepts connections, says nothing and closes each one after `hold_ms`:
// a server that keeps a login waiting for a moment, then fails it.
class SilentListener {
public:
    explicit SilentListener(int hold_ms);
    ~SilentListener();
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;

    int port() const { return port_; }
    int accepted() const { return accepted_.load(); }

private:
    int socket_ = -1;
    int port_ = 0;
    int hold_ms_;
    std::atomic<bool> stop_{false};
    std::atomic<int> accepted_{0};
    std::thread thread_;
};

}  // namespace zelq::gatepanel::testing
