#pragma once

#include "import_errors.h"

// The load step of bundleload: console preparation through termaid, done once per process.
namespace zelq::bundleload {

// The load step failed; the library is unusable for the rest of the process.
class ModuleLoadError : public ImportError {
public:
    using ImportError::ImportError;
};

// Calls termaid::ensure_console_can_print() once. Success is kept; a failure is kept too and
// thrown (ModuleLoadError) from this and every later call, without trying again.
void initialize_module();

// Whether initialize_module() has succeeded.
bool module_ready();

// Runs initialize_module() when it has not run yet; throws ModuleLoadError when it failed.
// Every public import entry point calls it first.
void require_module_ready();

}  // namespace zelq::bundleload
