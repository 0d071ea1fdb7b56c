/*
 * Provides helpers for the login dialog tests, covering the dialog's settings store, the form's
 * fields and state, local TCP ports with nothing or a silent server behind them, and a layout
 * check of the status label. Store helpers call sync() after each change, so a dialog built right
 * afterwards reads the state they left. bound_socket is shared by closed_local_port, which closes
 * the socket at once, and SilentListener, which listens on it. A background thread accepts
 * connections and closes them after hold_ms. The destructor stops and joins that thread before it
 * closes the listening socket.
 */
#include "gatepanel_test_support.h"

#include "login_texts.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <vector>

namespace zelq::gatepanel::testing {

namespace {

// The organization and application names come from login_texts, so these helpers read and write
// the store the tests check against the dialog.
QSettings store() {
    return QSettings(login_texts::SETTINGS_ORGANIZATION, login_texts::SETTINGS_APPLICATION);
}

// A TCP socket bound to 127.0.0.1 on a port of the system's choosing.
int bound_socket(int* port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
        throw std::runtime_error("socket() failed");
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free port; getsockname then reads back the port it chose,
    // converted from network order.
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        throw std::runtime_error("bind() failed");
    }
    *port = ntohs(address.sin_port);
    return fd;
}

}  // namespace

void clear_login_store() {
    QSettings settings = store();
    // clear() removes every key; sync() writes the empty state out before the next dialog reads
    // it.
    settings.clear();
    settings.sync();
}

void fill_login_store(const QMap<QString, QVariant>& values) {
    QSettings settings = store();
    // Each key is written as its QVariant, so a test can store an int port or a bool flag and the
    // dialog sees that type.
    for (auto it = values.begin(); it != values.end(); ++it) {
        settings.setValue(it.key(), it.value());
    }
    settings.sync();
}

QMap<QString, QString> login_store() {
    QSettings settings = store();
    QMap<QString, QString> values;
    for (const QString& key : settings.allKeys()) {
        // toString() turns stored bools into "true"/"false" and numbers into digits, which is how
        // the tests compare them.
        values.insert(key, settings.value(key).toString());
    }
    return values;
}

bool wait_for(const std::function<bool()>& done) {
    return QTest::qWaitFor(done, 30000);
}

int closed_local_port() {
    int port = 0;
    ::close(bound_socket(&port));
    return port;
}

void fill_fields(Gatepanel& dialog, const QString& host, int port, const QString& user, const QString& password) {
    dialog.host_edit->setText(host);
    dialog.port_spin->setValue(port);
    dialog.user_edit->setText(user);
    dialog.password_edit->setText(password);
}

bool is_editing(const Gatepanel& dialog) {
    return dialog.host_edit->isEnabled() && dialog.port_spin->isEnabled() && dialog.user_edit->isEnabled() &&
           dialog.password_edit->isEnabled() && dialog.test_btn->isEnabled() && dialog.connect_btn->isEnabled() &&
           dialog.progress_bar->isHidden();
}

// The socket is bound before listen(); a backlog of 8 lets several logins queue while the thread
// accepts them.
SilentListener::SilentListener(int hold_ms) : hold_ms_(hold_ms) {
    socket_ = bound_socket(&port_);
    if (::listen(socket_, 8) != 0) {
        ::close(socket_);
        throw std::runtime_error("listen() failed");
    }
    // poll waits at most 20 ms, so stop_ is checked about that often even when no client arrives.
    // Each accepted client is held with its arrival time and closed once hold_ms_ has passed,
    // without anything ever being sent to it.
    thread_ = std::thread([this] {
        std::vector<std::pair<int, std::chrono::steady_clock::time_point>> held;
        while (!stop_.load()) {
            pollfd waiting{socket_, POLLIN, 0};
            if (::poll(&waiting, 1, 20) > 0) {
                const int client = ::accept(socket_, nullptr, nullptr);
                if (client >= 0) {
                    ++accepted_;
                    held.emplace_back(client, std::chrono::steady_clock::now());
                }
            }
            const auto now = std::chrono::steady_clock::now();
            for (auto it = held.begin(); it != held.end();) {
                // With hold_ms 500, a client accepted at t=0 is closed on the first pass at or
                // after t=500 ms, so up to about 20 ms late.
                if (now - it->second >= std::chrono::milliseconds(hold_ms_)) {
                    ::close(it->first);
                    it = held.erase(it);
                } else {
                    ++it;
                }
            }
        }
        // Clients still held when the loop stops are closed here, so none outlives the listener.
        for (const auto& client : held) {
            ::close(client.first);
        }
    });
}

SilentListener::~SilentListener() {
    // stop_ is set and the thread joined before socket_ is closed, because the thread polls and
    // accepts on that descriptor.
    stop_ = true;
    thread_.join();
    ::close(socket_);
}

::testing::AssertionResult status_fits_the_dialog(Gatepanel& dialog) {
    // Pending layout requests are delivered first, so the geometry checked below reflects the
    // label's latest text.
    QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    const QLabel& label = *dialog.status_label;
    if (dialog.width() > DESIGN_WIDTH) {
        return ::testing::AssertionFailure() << "dialog " << dialog.width() << " px wide";
    }
    // geometry().right() is the last pixel column inside the label, so a value equal to the
    // dialog's width already lies past its edge.
    if (label.isHidden() || label.geometry().right() >= dialog.width()) {
        return ::testing::AssertionFailure() << "status label hidden or beyond the dialog's right edge";
    }
    // heightForWidth at the label's current width gives the height its wrapped text needs; a label
    // that does not wrap fails whatever its height.
    const int needed = label.heightForWidth(label.width());
    if (!label.wordWrap() || label.height() < needed) {
        return ::testing::AssertionFailure()
               << "status label " << label.height() << " px high, its text needs " << needed;
    }
    for (const QWidget* field :
         {static_cast<const QWidget*>(dialog.host_edit), static_cast<const QWidget*>(dialog.password_edit)}) {
        // A field lower than its size hint means the label's text took height away from the form.
        if (field->height() < field->sizeHint().height()) {
            return ::testing::AssertionFailure() << "a field squeezed to " << field->height() << " px";
        }
    }
    return ::testing::AssertionSuccess();
}

}  // namespace zelq::gatepanel::testing
