/*
 * Checks that QUILLORY_HOME decides the application folder while it is set, and that the folder of
 * the running executable is the answer otherwise.
 */
#include "platform/app_paths.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace quillory {
namespace {

TEST(AppPaths, HomeVariableOverridesExecutableFolder) {
  ::setenv("QUILLORY_HOME", "/tmp/quillory-home-test", 1);
  EXPECT_EQ(AppFolder(), std::filesystem::path("/tmp/quillory-home-test"));
  ::unsetenv("QUILLORY_HOME");
  EXPECT_EQ(AppFolder(), ExecutableFolder());
  EXPECT_TRUE(std::filesystem::exists(ExecutableFolder() / "platform_test"));
}

}  // namespace
}  // namespace quillory
