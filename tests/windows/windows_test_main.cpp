/*
 * Runs GoogleTest with an overridable module path.
 */
#include <gtest/gtest.h>

#include "module_under_test.h"

std::string ModulePath = "Pellandre.8bf";

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // InitGoogleTest has already stripped its own flags.
  if (argc > 1) ModulePath = argv[1];
  return RUN_ALL_TESTS();
}
