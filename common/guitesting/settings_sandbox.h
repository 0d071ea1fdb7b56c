#pragma once

#include <QString>
#include <QTemporaryDir>

// Keeps every settings store of the process in a temporary folder, never the user's own.
namespace zelq::guitesting {

class SettingsSandbox {
public:
    // Points XDG_CONFIG_HOME and QSettings' user and system paths at a new temporary folder.
    // Create it before the QApplication.
    SettingsSandbox();
    ~SettingsSandbox();
    SettingsSandbox(const SettingsSandbox&) = delete;
    SettingsSandbox& operator=(const SettingsSandbox&) = delete;

    QString folder() const { return folder_.path(); }

private:
    QTemporaryDir folder_;
    QByteArray previous_config_home_;
    bool had_config_home_ = false;
};

// The folder of the process's sandbox (empty when none is active).
QString settings_folder();

// Empties the settings of `organization`/`application` in the native store.
void clear_settings(const QString& organization, const QString& application);

}  // namespace zelq::guitesting
