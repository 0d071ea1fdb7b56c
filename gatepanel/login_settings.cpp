/*
 * Loads and stores the remembered login fields in a QSettings store. Reading needs a host key,
 * fills any missing key with its default and passes the port through saved_port. Writing sets all
 * five keys and then syncs straight away.
 */
#include "login_settings.h"

#include "login_texts.h"

#include <QRegularExpression>
#include <QSettings>
#include <QVariant>

#include <algorithm>

namespace zelq::gatepanel {

namespace {
constexpr int kLowestPort = 1;
constexpr int kHighestPort = 65535;
}  // namespace

int saved_port(const QVariant& value) {
    // Only an optional sign followed by digits matches, after trimming. "5433" passes, while "abc"
    // and "54.3" fall back to 22400.
    static const QRegularExpression whole_number(QStringLiteral("^[+-]?[0-9]+$"));
    const QString text = value.toString().trimmed();
    if (!whole_number.match(text).hasMatch()) {
        return login_texts::DEFAULT_PORT;
    }
    bool fits = false;
    const qlonglong port = text.toLongLong(&fits);
    // For example "99999999999999999999" overflows qlonglong and gives 65535; the same digits with
    // a leading '-' give 1.
    if (!fits) {  // more digits than any port: the nearer bound is given by the sign
        return text.startsWith('-') ? kLowestPort : kHighestPort;
    }
    // 70000 becomes 65535 and 0 becomes 1; 6000 stays 6000.
    return static_cast<int>(std::clamp<qlonglong>(port, kLowestPort, kHighestPort));
}

std::optional<saved_login> read_saved_login(const QSettings& settings) {
    // A store holding a port but no host reads as no saved login, so the dialog shows its built-in
    // values.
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
    // remember is stored as true whatever login.remember holds.
    settings.setValue("remember", true);
    settings.setValue("auto_connect", login.auto_connect);
    // Flushes at once, so another QSettings or process reading the same store sees the new values.
    settings.sync();
}

}  // namespace zelq::gatepanel
