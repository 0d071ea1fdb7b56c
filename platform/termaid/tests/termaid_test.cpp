#include "termaid.h"

#include <gtest/gtest.h>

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

}  // namespace
