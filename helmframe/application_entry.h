#pragma once

class QApplication;

// The start-up of the helmframe program, step by step, so that tests can run each part.
// GUI thread only.
namespace zelq::helmframe {

inline constexpr const char* APPLICATION_NAME = "ZELQ 数据库管理器";
inline constexpr const char* APPLICATION_VERSION = "2.0.0";
inline constexpr const char* ORGANIZATION_NAME = "ZELQ Team";

// The load-time steps of the export and import libraries (their console preparation). Prints
// "✓ 所有依赖导入成功" and returns 0, or writes a failure report to standard error and returns 1.
int run_startup_check();

// termaid's console preparation and exception hook; every failure is ignored.
void prepare_console();

// The two high-DPI attributes; before the application object exists.
void set_application_attributes();

// Identity and style sheet of the application object.
void prepare_application(QApplication& app);

// The login, the main window and the event loop; returns the exit status. Every failure is
// caught and reported (console, standard error, a box) as status 1.
int run_application(QApplication& app);

}  // namespace zelq::helmframe
