#pragma once

#include "bundlesave_module.h"

#include <gtest/gtest.h>

// Tests of operations that need the export library started.
class BundlesaveTest : public ::testing::Test {
protected:
    void SetUp() override { zelq::bundlesave::initialize_module(); }
};
