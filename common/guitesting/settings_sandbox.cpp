/*
 * Redirects every settings store of the process into a fresh temporary folder for the sandbox's
 * lifetime. The constructor creates the folder, points XDG_CONFIG_HOME at it, sets the QSettings
 * user and system paths for both native and INI formats, and publishes the path in a file-level
 * variable that settings_folder() reads. The destructor restores or unsets XDG_CONFIG_HOME and
 * empties that variable. QTemporaryDir removes the folder itself.
 */
#include "settings_sandbox.h"

#include <QSettings>

#include <stdexcept>

namespace zelq::guitesting {

namespace {
// There is only one slot. A second live sandbox overwrites it, and whichever sandbox is destroyed
// first empties it.
QString active_folder;
}

SettingsSandbox::SettingsSandbox() : folder_(QDir::tempPath() + "/zelq-settings-XXXXXX") {
    // A folder that cannot be created fails the constructor with an exception, so tests never run
    // against the user's settings.
    if (!folder_.isValid())
        throw std::runtime_error("cannot create the temporary settings folder");
    // Saved separately because qgetenv returns an empty array both when the variable is unset and
    // when it is set but empty.
    had_config_home_ = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
    previous_config_home_ = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", folder_.path().toLocal8Bit());
    for (QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat}) {
        QSettings::setPath(format, QSettings::UserScope, folder_.path());
        // System-scope files go into a subfolder so they stay apart from the user-scope files in
        // the same sandbox.
        QSettings::setPath(format, QSettings::SystemScope, folder_.path() + "/system");
    }
    active_folder = folder_.path();
}

SettingsSandbox::~SettingsSandbox() {
    if (had_config_home_) {
        qputenv("XDG_CONFIG_HOME", previous_config_home_);
    } else {
        qunsetenv("XDG_CONFIG_HOME");
    }
    active_folder.clear();
}

QString settings_folder() {
    return active_folder;
}

void clear_settings(const QString& organization, const QString& application) {
    QSettings settings(organization, application);
    settings.clear();
    // The sync writes the removal to disk at once, so a QSettings opened right after sees no keys.
    settings.sync();
}

}  // namespace zelq::guitesting
