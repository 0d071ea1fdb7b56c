#pragma once

#include <QString>

#include <optional>

class QSettings;
class QVariant;

// The login fields remembered between runs in the settings store (organisation "ZELQ",
// application "DatabaseManager"): host, port, user, remember, auto_connect. Never the password.
// QtCore only; GUI thread (QSettings is not shared between threads here).
namespace zelq::gatepanel {

struct saved_login {
    QString host;  // as typed, not trimmed
    int port = 22400;
    QString user;  // as typed, not trimmed
    bool remember = true;
    bool auto_connect = false;
};

// The saved login, or none when the store holds no `host` (the mark of a saved login).
// Missing keys read as their defaults; a port outside 1..65535 reads as the nearer bound and
// one that is not a whole number as 22400, so a damaged store never stops the dialog opening.
std::optional<saved_login> read_saved_login(const QSettings& settings);

// Writes the five keys, `remember` always true.
void write_saved_login(QSettings& settings, const saved_login& login);

// The port of a stored value: a whole number (or a text of one) clamped to 1..65535; 22400
// for anything else.
int saved_port(const QVariant& value);

}  // namespace zelq::gatepanel
