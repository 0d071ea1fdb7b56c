/*
 * Runs the console preparation at most once per process under a mutex, and remembers whether it
 * failed. Every later call, and require_module_ready, rethrows the stored failure as
 * ModuleLoadError instead of trying again.
 */
#include "module_load.h"

#include "termaid.h"

#include <exception>
#include <mutex>
#include <optional>
#include <string>

namespace zelq::bundleload {

namespace {

struct module_state {
    std::mutex lock;
    bool attempted = false;
    std::optional<std::string> failure;
};

module_state& state() {
    // A function-local static is constructed on first use, and C++ makes that construction
    // thread-safe.
    static module_state instance;
    return instance;
}

}  // namespace

void initialize_module() {
    module_state& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    if (!s.attempted) {
        // The attempt is marked before the call, so a throwing attempt is never retried.
        s.attempted = true;
        try {
            termaid::ensure_console_can_print();
        } catch (const std::exception& error) {
            s.failure = error.what();
        } catch (...) {
            s.failure = "unknown error";
        }
    }
    if (s.failure)
        throw ModuleLoadError("bundleload 加载失败: 控制台初始化失败: " + *s.failure);
}

bool module_ready() {
    module_state& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.attempted && !s.failure;
}

void require_module_ready() {
    initialize_module();
}

}  // namespace zelq::bundleload
