#pragma once

// Reads a file with mdbdump and with two independent readers (the npm
// package mdb-reader and mdbtools) and compares them value by value, through
// compare_readers.mjs. The test target defines QUILLORY_MDBDUMP and
// QUILLORY_COMPARE_SCRIPT.

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "jet/tests/test_files.h"

namespace quillory::jet::testing {

// A missing mdb-reader is a failure, not a skip.
inline void ExpectSameAsOtherReaders(const std::string& file, const std::string& extra = "") {
  const char* modules = std::getenv("QUILLORY_TEST_NODE_MODULES");
  ASSERT_NE(modules, nullptr) << "QUILLORY_TEST_NODE_MODULES is not set (scripts/test.sh installs mdb-reader)";
  int status = -1;
  std::string out = RunCommand("TZ=UTC node " + ShellQuote(QUILLORY_COMPARE_SCRIPT) + " " +
                                   ShellQuote(QUILLORY_MDBDUMP) + " " + ShellQuote(file) + " " + extra,
                               &status);
  EXPECT_EQ(status, 0) << out;
}

}  // namespace quillory::jet::testing
