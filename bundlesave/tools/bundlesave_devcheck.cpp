// The export library's developer program: starts the library, then runs the full-export check
// (or, when named, the configuration or platform check) against a local server.
//
//   ZELQ_HARNESS_PASSWORD=... [ZELQ_HARNESS_PORT=22400] bundlesave_devcheck [full|config|platform]

#include "bundlesave_module.h"
#include "developer_checks.h"

#include <cstdio>
#include <exception>
#include <string>

int main(int argc, char** argv) {
    try {
        zelq::bundlesave::initialize_module();
        const std::string check = argc > 1 ? argv[1] : "full";
        if (check == "full") {
            zelq::bundlesave::devcheck::test_export_complete_zelq_optimized();
        } else if (check == "config") {
            zelq::bundlesave::devcheck::test_export_config();
        } else if (check == "platform") {
            return zelq::bundlesave::devcheck::test_platform_compatibility() ? 0 : 1;
        } else {
            std::fprintf(stderr, "usage: %s [full|config|platform]\n", argv[0]);
            return 2;
        }
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
}
