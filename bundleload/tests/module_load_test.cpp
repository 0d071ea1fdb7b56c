#include "module_load.h"

#include "config_import.h"
#include "package_import.h"
#include "package_validation.h"
#include "tsdata_import.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// The load step's outcome is kept for the life of a process: each case runs in a child of its
// own, which starts with the step not yet run.
template <class Body>
void in_fresh_process(Body body) {
    EXPECT_EXIT(
        {
            body();
            std::exit(::testing::Test::HasFailure() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(ModuleLoad, SucceedsOnceAndStaysReady) {
    in_fresh_process([] {
        EXPECT_FALSE(zelq::bundleload::module_ready());
        EXPECT_NO_THROW(zelq::bundleload::initialize_module());
        EXPECT_TRUE(zelq::bundleload::module_ready());
        // A later console failure does not matter: the step ran once.
        setenv("TERMAID_FAIL", "1", 1);
        EXPECT_NO_THROW(zelq::bundleload::initialize_module());
        EXPECT_NO_THROW(zelq::bundleload::require_module_ready());
    });
}

TEST(ModuleLoad, ConsoleFailureLeavesTheLibraryUnusable) {
    in_fresh_process([] {
        setenv("TERMAID_FAIL", "1", 1);
        EXPECT_THROW(zelq::bundleload::initialize_module(), zelq::bundleload::ModuleLoadError);
        EXPECT_FALSE(zelq::bundleload::module_ready());
        // The failure is kept: no second attempt, even once the console would work.
        unsetenv("TERMAID_FAIL");
        try {
            zelq::bundleload::initialize_module();
            FAIL() << "no error";
        } catch (const zelq::bundleload::ModuleLoadError& error) {
            EXPECT_NE(std::string(error.what()).find("bundleload"), std::string::npos);
        }
        EXPECT_THROW(zelq::bundleload::import_complete_zelq(nullptr, "/nonexistent/package.zip"),
                     zelq::bundleload::ModuleLoadError);
        EXPECT_THROW(zelq::bundleload::import_tsdata_from_npz(nullptr, {}), zelq::bundleload::ModuleLoadError);
        EXPECT_THROW(zelq::bundleload::validate_export_package("/nonexistent/package.zip"),
                     zelq::bundleload::ModuleLoadError);
        EXPECT_THROW(zelq::bundleload::import_config_only(nullptr, "/nonexistent/config.json"),
                     zelq::bundleload::ModuleLoadError);
        EXPECT_THROW(zelq::bundleload::import_config_tables(nullptr, zelq::JsonObject{}),
                     zelq::bundleload::ModuleLoadError);
    });
}

TEST(ModuleLoad, EntryPointsLoadTheModuleOnFirstUse) {
    in_fresh_process([] {
        EXPECT_THROW(zelq::bundleload::import_complete_zelq(nullptr, "/nonexistent/package.zip"),
                     zelq::bundleload::FileNotFoundError);
        EXPECT_TRUE(zelq::bundleload::module_ready());
    });
}

}  // namespace
