/*
 * Implements the console helpers. An environment switch forces ensure_console_can_print to throw.
 * The locale is set up for UTF-8 output, and stdout's error flag is checked. SIGPIPE can be
 * ignored process-wide, and a terminate handler prints the pending exception before aborting.
 */
#include "termaid.h"

#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

namespace termaid {

namespace {

bool failure_requested() {
    const char* value = std::getenv("TERMAID_FAIL");
    // Unset, empty and "0" all mean no failure, and any other value requests one.
    return value != nullptr && value[0] != '\0' && std::strcmp(value, "0") != 0;
}

void report_uncaught() {
    // Called by std::terminate. Rethrowing the pending exception is how its type and message are
    // read. abort follows whether or not an exception was pending.
    if (std::exception_ptr pending = std::current_exception()) {
        try {
            std::rethrow_exception(pending);
        } catch (const std::exception& error) {
            std::fprintf(stderr, "Uncaught exception: %s\n", error.what());
        } catch (...) {
            std::fprintf(stderr, "Uncaught exception of unknown type\n");
        }
    }
    std::fflush(stderr);
    std::abort();
}

}  // namespace

void ensure_console_can_print() {
    if (failure_requested()) {
        throw ConsoleError("console cannot print (TERMAID_FAIL is set)");
    }
    // UTF-8 output needs a UTF-8 character type; the byte stream itself is passed through.
    if (std::setlocale(LC_CTYPE, "") == nullptr) {
        std::setlocale(LC_CTYPE, "C.UTF-8");
    }
    if (std::ferror(stdout) != 0) {
        throw ConsoleError("standard output is not writable");
    }
}

void ignore_broken_pipe() {
    std::signal(SIGPIPE, SIG_IGN);
}

void install_excepthook() {
    std::set_terminate(report_uncaught);
}

}  // namespace termaid
