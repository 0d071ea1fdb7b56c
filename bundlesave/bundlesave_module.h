#pragma once

#include "export_error.h"

#include <string>

// Start-up of the export library and the platform record.
namespace zelq::bundlesave {

// The export library could not start, or is used before it started.
class ModuleError : public ExportError {
public:
    using ExportError::ExportError;
};

// Checks once per process that the console can print (termaid). Repeated calls after a
// success return at once. A failure is kept: this and every later call, and every export
// operation, throw ModuleError with the cause.
void initialize_module();

// True after a successful initialize_module().
bool module_ready();

// Throws ModuleError unless initialize_module() has succeeded. Every export operation calls it.
void require_module();

struct platform_info {
    std::string system;           // "Linux", "Windows", ...; empty when unknown
    std::string runtime_version;  // major.minor.patch of the C runtime library
    std::string architecture;     // "64bit" or "32bit"
};

platform_info get_platform_info();

}  // namespace zelq::bundlesave
