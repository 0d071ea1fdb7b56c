/*
 * Tracks one-time initialization of the bundlesave module in a function-local static shared by all
 * calls. initialize_module, under a mutex, prepares the console for printing. It then records
 * either ready or a failure text that later calls rethrow instead of retrying. require_module is
 * the guard other functions call: it takes an atomic fast path when ready, otherwise it locks and
 * throws the kept failure or a not-initialized error. get_platform_info calls it first.
 */
#include "bundlesave_module.h"

#include "termaid.h"

#include <atomic>
#include <mutex>
#include <optional>

#if defined(__unix__) || defined(__APPLE__)
#include <sys/utsname.h>
#endif
#if defined(__GLIBC__)
#include <gnu/libc-version.h>
#endif

namespace zelq::bundlesave {

namespace {

enum class LoadState { not_started, ready, failed };

struct ModuleState {
    std::mutex lock;  // held while starting and while reading `failure`
    std::atomic<LoadState> state{LoadState::not_started};
    std::string failure;
};

ModuleState& module_state() {
    static ModuleState state;
    return state;
}

const char* const kLoadFailurePrefix = "bundlesave 模块加载失败: ";

// True when started; throws the kept failure; false when not started yet. Called under the lock.
bool ready_or_throw(const ModuleState& state) {
    switch (state.state.load()) {
        case LoadState::ready:
            return true;
        case LoadState::failed:
            throw ModuleError(state.failure);
        case LoadState::not_started:
            break;
    }
    return false;
}

// Pads to at least two dots, so "2.31" gives "2.31.0" and "2" gives "2.0.0". Versions with more
// dots stay unchanged. It is only used when glibc is present.
[[maybe_unused]] std::string three_part_version(std::string version) {
    int dots = 0;
    for (const char c : version) {
        if (c == '.')
            ++dots;
    }
    for (; dots < 2; ++dots)
        version += ".0";
    return version;
}

}  // namespace

void initialize_module() {
    ModuleState& state = module_state();
    std::lock_guard<std::mutex> guard(state.lock);
    // A later call after success returns at once. After a failure it rethrows the kept text under
    // the same lock.
    if (ready_or_throw(state))
        return;
    std::string failure;
    try {
        termaid::ensure_console_can_print();
        state.state = LoadState::ready;
        return;
    } catch (const std::exception& error) {
        failure = error.what();
    } catch (...) {
        failure = "unknown failure";
    }
    // The failed state is stored before throwing, so every later initialize_module or
    // require_module throws this same text.
    state.failure = std::string(kLoadFailurePrefix) + failure;
    state.state = LoadState::failed;
    throw ModuleError(state.failure);
}

bool module_ready() {
    return module_state().state == LoadState::ready;
}

void require_module() {
    ModuleState& state = module_state();
    // The state only leaves not_started under the lock and never returns to it, so a ready read
    // needs no lock.
    if (state.state == LoadState::ready)
        return;
    std::lock_guard<std::mutex> guard(state.lock);
    if (!ready_or_throw(state)) {
        throw ModuleError("bundlesave 模块未初始化: 请先调用 zelq::bundlesave::initialize_module()");
    }
}

platform_info get_platform_info() {
    require_module();
    platform_info info;
#if defined(_WIN32)
    info.system = "Windows";
#elif defined(__unix__) || defined(__APPLE__)
    struct utsname name {};
    // If uname fails, system is left as platform_info sets it.
    if (uname(&name) == 0)
        info.system = name.sysname;
#endif
#if defined(__GLIBC__)
    info.runtime_version = three_part_version(gnu_get_libc_version());
#elif defined(__GNUC__)
    info.runtime_version =
        std::to_string(__GNUC__) + "." + std::to_string(__GNUC_MINOR__) + "." + std::to_string(__GNUC_PATCHLEVEL__);
#else
    info.runtime_version = "0.0.0";
#endif
    // Derived from pointer width: 8-byte pointers give "64bit".
    info.architecture = std::to_string(sizeof(void*) * 8) + "bit";
    return info;
}

}  // namespace zelq::bundlesave
