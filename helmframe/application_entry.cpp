/*
 * Runs the start-up steps of the helmframe program. There is a dependency check, console
 * preparation, application attributes, identity and style, and finally the login dialog followed
 * by the main window and event loop. Failures are written to the console and standard error, and
 * in run_application they are also shown in a box, with each mapped to an exit status.
 */
#include "application_entry.h"
#include "line_sink.h"

#include "bundlesave_module.h"
#include "console_line.h"
#include "gatepanel.h"
#include "helmframe_window.h"
#include "loopshim.h"
#include "message_boxes.h"
#include "module_load.h"
#include "termaid.h"

#include <QApplication>

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

namespace zelq::helmframe {

namespace {

// The application style sheet sets a font list and a 9 pt size for the whole application.
const char* const kApplicationStyle = R"(
        QApplication {
            font-family: "Segoe UI", "Microsoft YaHei", sans-serif;
            font-size: 9pt;
        }
    )";

std::string kind_of(const std::exception& failure) {
    // __cxa_demangle returns a malloc'd buffer, freed by the unique_ptr. On failure (status
    // non-zero) the raw typeid name is returned instead, so std::runtime_error shows as
    // "std::runtime_error" rather than "St13runtime_error".
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> readable(
        abi::__cxa_demangle(typeid(failure).name(), nullptr, nullptr, &status), std::free);
    return status == 0 && readable ? readable.get() : typeid(failure).name();
}

// The kind and the message of a failure, on standard error.
void report_failure(const std::exception& failure) {
    zelq::print_error_line("helmframe: start-up failed");
    zelq::print_error_line(kind_of(failure) + ": " + failure.what());
}

}  // namespace

int run_startup_check() {
    try {
        // The export module is initialized first; if it throws, the import module is not
        // initialized at all.
        zelq::bundlesave::initialize_module();
        zelq::bundleload::initialize_module();
    } catch (const std::exception& failure) {
        report_failure(failure);
        return 1;
    }
    print_line(QStringLiteral("✓ 所有依赖导入成功"));
    return 0;
}

void prepare_console() {
    try {
        termaid::ensure_console_can_print();
        // Any exception, standard or not, is swallowed here, so a console that cannot be prepared
        // never stops start-up.
        termaid::install_excepthook();
    } catch (...) {
        // The console stays as it is; start-up goes on.
    }
}

void set_application_attributes() {
    // Qt reads these attributes when the application object is created, so they must be set before
    // it exists.
    QApplication::setAttribute(Qt::AA_EnableHighDpiScaling, true);
    QApplication::setAttribute(Qt::AA_UseHighDpiPixmaps, true);
}

void prepare_application(QApplication& app) {
    QApplication::setApplicationName(QString::fromUtf8(APPLICATION_NAME));
    QApplication::setApplicationVersion(QString::fromUtf8(APPLICATION_VERSION));
    QApplication::setOrganizationName(QString::fromUtf8(ORGANIZATION_NAME));
    app.setStyleSheet(QString::fromUtf8(kApplicationStyle));
}

int run_application(QApplication& app) {
    try {
        print_line(QStringLiteral("🚀 启动ZELQ数据库管理器..."));
        print_line(QStringLiteral("📋 显示登录对话框..."));
        gatepanel::Gatepanel login(nullptr, true);
        // Cancelling or closing the login dialog is a normal exit with status 0.
        if (loopshim::exec_dialog(login) != QDialog::Accepted) {
            print_line(QStringLiteral("✗ 用户取消登录，程序退出"));
            return 0;
        }
        const auto [params, databases] = login.get_result();
        // An accepted dialog without parameters is treated as a failed login and gives status 1
        // after a box.
        if (!params) {
            print_line(QStringLiteral("✗ 登录失败：连接参数或数据库列表无效"));
            loopshim::critical(nullptr, QStringLiteral("登录失败"), QStringLiteral("获取数据库信息失败，程序将退出。"));
            return 1;
        }
        print_line(QStringLiteral("✅ 登录成功，创建主窗口..."));
        // The window lives on this stack frame until the event loop returns, so it is destroyed
        // only after exec_app.
        HelmframeWindow window(*params, databases);
        window.show();
        print_line(QStringLiteral("🎉 主窗口已显示，应用程序运行中..."));
        return loopshim::exec_app(app);
    } catch (const std::exception& failure) {
        // The console gets the message on one line, while the box shows it with its original line
        // breaks.
        const QString message = QString::fromUtf8(failure.what());
        print_line(QStringLiteral("✗ 程序启动失败: ") + single_line(message));
        report_failure(failure);
        loopshim::critical(nullptr, QStringLiteral("启动失败"), QStringLiteral("程序启动时出现错误:\n\n") + message);
        return 1;
    }
}

}  // namespace zelq::helmframe
