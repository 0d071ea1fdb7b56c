/*
 * Runs a throwaway PostgreSQL server for one test by calling scripts/devserver on a temporary
 * folder and a port picked once at construction. The constructor makes the folder, widens its
 * permissions, picks the port and starts the server. stop and start reuse the same folder and
 * port, so a restarted server answers on the same address. login reads the password from the
 * folder each time it is called.
 */
#include "private_cluster.h"

#include "helmframe_test_support.h"

#include <QFile>
#include <QProcess>

#include <stdexcept>

namespace zelq::helmframe::tests {

PrivateCluster::PrivateCluster() : folder_(QStringLiteral("/tmp/zelq-helmframe-cluster.XXXXXX")) {
    if (!folder_.isValid()) {
        throw std::runtime_error("no temporary folder for the private cluster");
    }
    // The server may run as another user (as root: postgres), which must reach the folder.
    QFile::setPermissions(folder_.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                              QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
    // The port is picked once, so start after stop listens on it again and parameters from an
    // earlier login stay valid.
    port_ = unused_port();
    start();
}

// Any exception from stop is swallowed here. The folder is removed afterwards, when folder_ is
// destroyed after this body.
PrivateCluster::~PrivateCluster() {
    try {
        stop();
    } catch (...) {
    }
}

void PrivateCluster::devserver(const std::string& command) const {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral(ZELQ_SOURCE_DIR "/scripts/devserver"),
                  {QString::fromStdString(command), QStringLiteral("--dir"), folder_.path(), QStringLiteral("--port"),
                   QString::number(port_), QStringLiteral("--with-default")});
    // The script gets up to 180 s. A timeout, a crash or a nonzero exit all throw, and the message
    // carries the script's merged stdout and stderr.
    if (!process.waitForFinished(180000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        throw std::runtime_error("scripts/devserver " + command + " failed: " + process.readAll().toStdString());
    }
}

void PrivateCluster::stop() {
    QProcess process;
    process.start(QStringLiteral(ZELQ_SOURCE_DIR "/scripts/devserver"),
                  {QStringLiteral("stop"), QStringLiteral("--dir"), folder_.path()});
    // Waits up to 120 s and ignores the outcome, so the destructor can call it whatever state the
    // server is in.
    process.waitForFinished(120000);
}

void PrivateCluster::start() {
    devserver("start");
}

zelq::connection_params PrivateCluster::login() const {
    QFile password(folder_.filePath(QStringLiteral("password")));
    if (!password.open(QIODevice::ReadOnly)) {
        throw std::runtime_error("the private cluster has no password file");
    }
    zelq::connection_params params;
    params.host = "127.0.0.1";
    params.port = port_;
    params.user = "postgres";
    // trimmed drops the whitespace around the password, such as a trailing newline.
    params.password = password.readAll().trimmed().toStdString();
    params.database = "postgres";
    return params;
}

}  // namespace zelq::helmframe::tests
