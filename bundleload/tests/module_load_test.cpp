#include "module_load.h"

#include "config_import.h"
#include "package_import.h"
#include "package_validation.h"
#include "tsdata_import.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

class ModuleLoad : public ::testing::Test {
protected:
    void TearDown() override {
        unsetenv("TERMAID_FAIL");
        bundleload::testing::reset_module_state();
    }
};

TEST_F(ModuleLoad, SucceedsOnceAndStaysReady) {
    bundleload::testing::reset_module_state();
    EXPECT_FALSE(bundleload::module_ready());
    EXPECT_NO_THROW(bundleload::initialize_module());
    EXPECT_TRUE(bundleload::module_ready());
    // A later console failure does not matter: the step ran once.
    setenv("TERMAID_FAIL", "1", 1);
    EXPECT_NO_THROW(bundleload::initialize_module());
    EXPECT_NO_THROW(bundleload::require_module_ready());
}

TEST_F(ModuleLoad, ConsoleFailureLeavesTheLibraryUnusable) {
    bundleload::testing::reset_module_state();
    setenv("TERMAID_FAIL", "1", 1);
    EXPECT_THROW(bundleload::initialize_module(), bundleload::ModuleLoadError);
    EXPECT_FALSE(bundleload::module_ready());
    // The failure is kept: no second attempt, even once the console would work.
    unsetenv("TERMAID_FAIL");
    try {
        bundleload::initialize_module();
        FAIL() << "no error";
    } catch (const bundleload::ModuleLoadError& error) {
        EXPECT_NE(std::string(error.what()).find("bundleload"), std::string::npos);
    }
    EXPECT_THROW(bundleload::import_complete_zelq(nullptr, "/nonexistent/package.zip"), bundleload::ModuleLoadError);
    EXPECT_THROW(bundleload::import_tsdata_from_npz(nullptr, {}), bundleload::ModuleLoadError);
    EXPECT_THROW(bundleload::validate_export_package("/nonexistent/package.zip"), bundleload::ModuleLoadError);
    EXPECT_THROW(bundleload::import_config_only(nullptr, "/nonexistent/config.json"), bundleload::ModuleLoadError);
    EXPECT_THROW(bundleload::import_config_tables(nullptr, zelq::JsonObject{}), bundleload::ModuleLoadError);
}

TEST_F(ModuleLoad, EntryPointsLoadTheModuleOnFirstUse) {
    bundleload::testing::reset_module_state();
    EXPECT_THROW(bundleload::import_complete_zelq(nullptr, "/nonexistent/package.zip"), bundleload::FileNotFoundError);
    EXPECT_TRUE(bundleload::module_ready());
}

}  // namespace
