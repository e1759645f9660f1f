#pragma once

// Test support: a fixture for end-to-end tests of one project in a
// temporary folder, configured with kProjectConfig.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/consistency.h"
#include "support/harness.h"

namespace quillmora::testing {

inline int count_lines(const std::string& text) {
  return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

// Runs a shell command that must succeed.
inline void sh(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

class ProjectTest : public ::testing::Test {
 protected:
  ProjectTest() { dir.write("quillmora.json", kProjectConfig); }

  // A run in `project` that succeeds without a word; what it printed.
  std::string build_in(const std::string& project, std::vector<std::string> args = {}) {
    const RunResult r = run_quillmora(project, std::move(args));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    return r.out;
  }
  std::string build_ok(std::vector<std::string> args = {}) { return build_in(dir.path(), std::move(args)); }

  TempDir dir;
};

}  // namespace quillmora::testing
