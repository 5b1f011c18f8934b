// What the tests of the installs registry and of application registration
// share: the registry's fixed first lines, spelled out so a test checks the
// bytes written, and a fixture whose system root and temporary folder are a
// fresh temporary root.
#ifndef TOLVA_INSTALLS_REGISTRY_TEST_SUPPORT_H
#define TOLVA_INSTALLS_REGISTRY_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include "SystemPaths.h"
#include "engine_test_support.h"

namespace registry_test {

// The first lines of every registry the engine writes.
constexpr char kHeader[] =
    "# This file holds QuarnGroup Ltd. applications' installation info.\n"
    "# DO NOT EDIT IT! or you might not be able to uninstall our apps.\n\n";

// The registry and temporary files of each test go below root; the
// settings get their defaults back after it.
class StagedRootTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SystemPaths::Current().SetSysroot(root.path());
    SystemPaths::Current().SetTempFolder(root.path());
  }
  void TearDown() override {
    SystemPaths::Current().SetSysroot("");
    SystemPaths::Current().SetTempFolder("");
  }

  engine_test::TempRoot root;
};

}  // namespace registry_test

#endif  // TOLVA_INSTALLS_REGISTRY_TEST_SUPPORT_H
