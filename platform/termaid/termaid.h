#pragma once

#include <stdexcept>

// Console support: makes standard output able to print UTF-8 text and installs a
// handler that reports uncaught exceptions on standard error.
namespace termaid {

class ConsoleError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Throws ConsoleError when the console cannot print. Setting the environment
// variable TERMAID_FAIL to a non-empty value other than "0" makes it fail, so
// callers can test how they react.
void ensure_console_can_print();

// Makes a write into a pipe whose reader has gone fail (EPIPE) instead of ending the process:
// SIGPIPE ignored for the whole process. For a program's main, before anything is written.
void ignore_broken_pipe();

// Installs a terminate handler that prints the pending exception's message.
void install_excepthook();

}  // namespace termaid
