#include "bundlesave_module.h"
#include "safe_filename.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// These run in this order in one process; a start-up failure is kept for its lifetime.

TEST(ModuleLoad, OperationsRefuseToRunBeforeStartUp) {
    EXPECT_FALSE(zelq::bundlesave::module_ready());
    EXPECT_THROW(zelq::bundlesave::create_safe_filename("a"), zelq::bundlesave::ModuleError);
    EXPECT_THROW(zelq::bundlesave::get_platform_info(), zelq::bundlesave::ModuleError);
}

TEST(ModuleLoad, AFailingConsoleCheckLeavesTheLibraryUnusable) {
    ::setenv("TERMAID_FAIL", "1", 1);
    try {
        zelq::bundlesave::initialize_module();
        FAIL() << "initialize_module() did not fail";
    } catch (const zelq::bundlesave::ModuleError& error) {
        EXPECT_EQ(std::string(error.what()), "bundlesave 模块加载失败: console cannot print (TERMAID_FAIL is set)");
    }
    // The failure stays, even once the console could print again.
    ::unsetenv("TERMAID_FAIL");
    EXPECT_THROW(zelq::bundlesave::initialize_module(), zelq::bundlesave::ModuleError);
    EXPECT_FALSE(zelq::bundlesave::module_ready());
    try {
        zelq::bundlesave::create_safe_filename("a:b");
        FAIL() << "create_safe_filename ran in an unusable library";
    } catch (const zelq::bundlesave::ModuleError& error) {
        EXPECT_NE(std::string(error.what()).find("console cannot print"), std::string::npos);
    }
}

}  // namespace
