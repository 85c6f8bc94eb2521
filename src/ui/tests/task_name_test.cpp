// The task name the schedule dialogs propose: valid under the name rule and
// free.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "platform/scheduler.h"
#include "ui/task_registration.h"

namespace quillory {
namespace {

// Each case pairs a database name with the proposed one: "tsk" in front, accented letters reduced
// to their base letter, and blanks or characters such as / ; % turned into an underscore.
TEST(ProposedTaskName, FollowsTheNameRule) {
  const auto none = [](const std::string&) { return false; };
  struct Case {
    // UTF-8 bytes. One literal is split after \xBC because the c of "cher" would otherwise be read
    // as a further hex digit.
    std::string database;
    std::string proposed;
  } cases[] = {
      {"shop", "tskshop"},
      {"my shop", "tskmy_shop"},
      {"B\xC3\xBC" "cher Laden", "tskBucher_Laden"},
      {"caf\xC3\xA9-2024.v1", "tskcafe-2024.v1"},
      {"\xE6\x9B\xB8\xE5\xBA\x97", "tsk__"},               // letters without a Latin form
      {"a/b\\c;d'e\"f%g", "tska_b_c_d_e_f_g"},
      {"\xF0\x9F\x98\x80 x", "tsk__x"},                     // one character outside the basic plane
      {"", "tsk"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ProposedTaskName(c.database, none), c.proposed) << c.database;
    EXPECT_TRUE(IsValidTaskName(ProposedTaskName(c.database, none))) << c.database;
  }
  const std::string longest = ProposedTaskName(std::string(500, 'x'), none);
  EXPECT_TRUE(IsValidTaskName(longest));
  // Refusing exactly the name found above forces another candidate for the same long database
  // name, and that one must be valid too.
  EXPECT_TRUE(IsValidTaskName(ProposedTaskName(std::string(500, 'x'), [&](const std::string& n) {
    return n == longest;
  })));
}

TEST(ProposedTaskName, SkipsNamesInUse) {
  std::set<std::string> used = {"tskshop"};
  const auto taken = [&](const std::string& n) { return used.count(n) > 0; };
  // Numbering starts at 2, as the plain name counts as the first.
  EXPECT_EQ(ProposedTaskName("shop", taken), "tskshop_2");
  used.insert("tskshop_2");
  used.insert("tskshop_3");
  // With _2 and _3 both taken the search runs on to 4.
  EXPECT_EQ(ProposedTaskName("shop", taken), "tskshop_4");
  EXPECT_EQ(ProposedTaskName("shop2", taken), "tskshop2");
}

}  // namespace
}  // namespace quillory
