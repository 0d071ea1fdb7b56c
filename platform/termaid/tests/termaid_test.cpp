/*
 * Checks the console helpers. It runs the TERMAID_FAIL switch across unset, empty, "0" and other
 * values. It reads the terminate handler's message in a death test. It checks that, once SIGPIPE
 * is ignored, a write to a pipe with a closed read end fails with EPIPE instead of killing the
 * process.
 */
#include "termaid.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <exception>
#include <stdexcept>

namespace {

struct FailCase {
    const char* value;
    bool fails;
};

TEST(Termaid, FailureIsControlledByEnvironment) {
    const FailCase cases[] = {{nullptr, false}, {"", false}, {"0", false}, {"1", true}, {"yes", true}};
    for (const FailCase& c : cases) {
        if (c.value == nullptr) {
            unsetenv("TERMAID_FAIL");
        } else {
            setenv("TERMAID_FAIL", c.value, 1);
        }
        if (c.fails) {
            EXPECT_THROW(termaid::ensure_console_can_print(), termaid::ConsoleError) << c.value;
        } else {
            EXPECT_NO_THROW(termaid::ensure_console_can_print()) << (c.value ? c.value : "(unset)");
        }
    }
    // Leaves the variable unset so that later tests see the default.
    unsetenv("TERMAID_FAIL");
}

TEST(Termaid, ExcepthookReportsUncaughtException) {
    termaid::install_excepthook();
    EXPECT_DEATH(
        {
            try {
                throw std::runtime_error("boom 💥");
            } catch (...) {
                std::terminate();
            }
        },
        "Uncaught exception: boom 💥");
}

// `program | head` once head has ended: the write fails with EPIPE and the program goes on.
TEST(TermaidDeathTest, AWriteIntoAPipeWithoutReaderFailsInsteadOfEndingTheProgram) {
    // The body runs in a child process, so ignoring SIGPIPE stays out of the other tests. Exit
    // code 3 marks a failed pipe setup, and 1 a write that did not fail with EPIPE.
    EXPECT_EXIT(
        {
            termaid::ignore_broken_pipe();
            int ends[2];
            if (::pipe(ends) != 0 || ::close(ends[0]) != 0)
                std::_Exit(3);
            const bool failed = ::write(ends[1], "x\n", 2) < 0 && errno == EPIPE;
            std::_Exit(failed ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
