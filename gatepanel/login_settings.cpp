#include "login_settings.h"

#include "login_texts.h"

#include <QSettings>
#include <QVariant>

namespace zelq::gatepanel {

namespace {
constexpr int kLowestPort = 1;
constexpr int kHighestPort = 65535;
}  // namespace

int saved_port(const QVariant& value) {
    bool whole = false;
    const qlonglong port = value.toString().trimmed().toLongLong(&whole);
    if (!whole || port < kLowestPort || port > kHighestPort) {
        return login_texts::DEFAULT_PORT;
    }
    return static_cast<int>(port);
}

std::optional<saved_login> read_saved_login(const QSettings& settings) {
    if (!settings.contains("host")) {
        return std::nullopt;
    }
    saved_login login;
    login.host = settings.value("host", login_texts::DEFAULT_HOST).toString();
    login.port = saved_port(settings.value("port", login_texts::DEFAULT_PORT));
    login.user = settings.value("user", login_texts::DEFAULT_USER).toString();
    login.remember = settings.value("remember", true).toBool();
    login.auto_connect = settings.value("auto_connect", false).toBool();
    return login;
}

void write_saved_login(QSettings& settings, const saved_login& login) {
    settings.setValue("host", login.host);
    settings.setValue("port", login.port);
    settings.setValue("user", login.user);
    settings.setValue("remember", true);
    settings.setValue("auto_connect", login.auto_connect);
    settings.sync();
}

}  // namespace zelq::gatepanel
