/*
 * Checks the arithmetic that sizes a message box, without opening a window. One test compares
 * ComputeMessageGeometry with a table of expected positions, a second sweeps text widths and
 * button sets for anything that overlaps or leaves the dialog, and a third checks the conversion
 * from twips to pixels. The table pins exact numbers; the sweep states rules that hold whatever
 * the numbers are.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "ui/message.h"

namespace quillory {
namespace {

// All sizes in twips. The dialog's frame takes 90 twips of its outer width.
struct GeometryCase {
  const char* name;
  // The width picks the layout: up to 6690 the label is one line as wide as the text, from 6691 to
  // 12190 it is 6200 wide and wraps, and from 12191 it is also taller.
  double textWidth;
  // Number of a button set, not a count: 3 is Yes and No, 5 has five buttons, and 0 or 9 gives
  // none.
  int buttons;
  double outerWidth;
  double innerHeight;
  // For short texts this is half the spare inner width plus 272.5: "short ok" has (2690 - 1000) /
  // 2 + 272.5 = 1117.5.
  double labelLeft;
  double labelTop;
  double labelWidth;
  double labelHeight;
  bool wraps;
  double buttonTop;
  std::vector<std::pair<const char*, double>> buttonLefts;
};

const std::vector<GeometryCase>& Cases() {
  static const std::vector<GeometryCase> cases = {
      // Short texts narrower than the button row: the row sets the width.
      {"short ok", 1000, 1, 2780, 990, 1117.5, 157.5, 1000, 270, false, 600, {{"cmdOK", 730}}},
      {"short ok cancel", 1000, 2, 4210, 990, 1832.5, 157.5, 1000, 270, false, 600,
       {{"cmdOK", 730}, {"cmdCancel", 2160}}},
      {"short yes no", 2000, 3, 4210, 990, 1332.5, 157.5, 2000, 270, false, 600, {{"cmdYes", 730}, {"cmdNo", 2160}}},
      {"short yes no cancel", 1000, 4, 8100, 990, 3777.5, 157.5, 1000, 270, false, 600,
       {{"cmdYes", 2010}, {"cmdNo", 3440}, {"cmdCancel", 4870}}},
      {"short skip overwrite", 1000, 5, 8100, 990, 3777.5, 157.5, 1000, 270, false, 600,
       {{"cmdSkip", 405}, {"cmdSkipAll", 1835}, {"cmdOverwrite", 3265}, {"cmdOverwriteAll", 4695},
        {"cmdCancel", 6315}}},
      {"no buttons", 1000, 0, 1900, 990, 677.5, 157.5, 1000, 270, false, 600, {}},
      {"unknown set", 1000, 9, 1900, 990, 677.5, 157.5, 1000, 270, false, 600, {}},
      // Short texts wider than the row: the text sets the width.
      {"text sets width", 4000, 3, 4900, 990, 677.5, 157.5, 4000, 270, false, 600, {{"cmdYes", 1075}, {"cmdNo", 2505}}},
      {"text plus margin equals row", 3350, 3, 4250, 990, 677.5, 157.5, 3350, 270, false, 600,
       {{"cmdYes", 750}, {"cmdNo", 2180}}},
      {"widest short text", 6690, 1, 7590, 990, 677.5, 157.5, 6690, 270, false, 600, {{"cmdOK", 3135}}},
      // Medium: two-line label, buttons 220 lower.
      {"narrowest medium", 6691, 1, 7500, 1210, 960, 120, 6200, 600, true, 820, {{"cmdOK", 3090}}},
      {"widest medium", 12190, 4, 7500, 1210, 960, 120, 6200, 600, true, 820,
       {{"cmdYes", 1710}, {"cmdNo", 3140}, {"cmdCancel", 4570}}},
      // Long: three-line label, buttons 500 lower.
      {"narrowest long", 12191, 3, 7500, 1540, 960, 120, 6200, 800, true, 1100, {{"cmdYes", 2375}, {"cmdNo", 3805}}},
      {"very long skip overwrite", 90000, 5, 7500, 1540, 960, 120, 6200, 800, true, 1100,
       {{"cmdSkip", 105}, {"cmdSkipAll", 1535}, {"cmdOverwrite", 2965}, {"cmdOverwriteAll", 4395},
        {"cmdCancel", 6015}}},
  };
  return cases;
}

TEST(MessageGeometry, FollowsTheSizingRules) {
  for (const GeometryCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    const MessageGeometry g = ComputeMessageGeometry(c.textWidth, c.buttons);
    // Exact comparison of doubles works here because the expected values are whole or end in .5,
    // which binary holds exactly.
    EXPECT_EQ(g.outerWidth, c.outerWidth);
    EXPECT_EQ(g.innerWidth, c.outerWidth - 90);
    EXPECT_EQ(g.innerHeight, c.innerHeight);
    EXPECT_EQ(g.labelLeft, c.labelLeft);
    EXPECT_EQ(g.labelTop, c.labelTop);
    EXPECT_EQ(g.labelWidth, c.labelWidth);
    EXPECT_EQ(g.labelHeight, c.labelHeight);
    EXPECT_EQ(g.labelWraps, c.wraps);
    EXPECT_EQ(g.buttonTop, c.buttonTop);
    // Must stop the test on a mismatch, since the loop below indexes both lists by the same i.
    ASSERT_EQ(g.buttons.size(), c.buttonLefts.size());
    for (std::size_t i = 0; i < g.buttons.size(); ++i) {
      EXPECT_EQ(g.buttons[i].name.toStdString(), c.buttonLefts[i].first);
      EXPECT_EQ(g.buttons[i].left, c.buttonLefts[i].second) << c.buttonLefts[i].first;
      EXPECT_EQ(g.buttons[i].top, c.buttonTop);
      // The wider button moves its neighbour: in the short row cmdCancel starts at 4695 + 1420 + a
      // gap of 200 = 6315. The std::string makes this compare text, not pointers.
      EXPECT_EQ(g.buttons[i].width, std::string(c.buttonLefts[i].first) == "cmdOverwriteAll" ? 1420 : 1230);
    }
  }
}

TEST(MessageGeometry, EveryRowFitsInsideTheDialog) {
  for (int set = 1; set <= 5; ++set) {
    // Includes both sides of each change of layout: 6690 and 6691, 12190 and 12191.
    for (double text : {0.0, 500.0, 3000.0, 6690.0, 6691.0, 9000.0, 12190.0, 12191.0, 40000.0}) {
      const MessageGeometry g = ComputeMessageGeometry(text, set);
      // front() and back() below need at least one button, which is why only sets 1 to 5 are
      // swept.
      ASSERT_FALSE(g.buttons.empty());
      EXPECT_GE(g.buttons.front().left, 0) << set << ' ' << text;
      EXPECT_LE(g.buttons.back().left + g.buttons.back().width, g.innerWidth) << set << ' ' << text;
      EXPECT_LE(g.labelLeft + g.labelWidth, g.innerWidth) << set << ' ' << text;
      EXPECT_LE(g.labelTop + g.labelHeight, g.buttonTop) << set << ' ' << text;
    }
  }
}

TEST(MessageGeometry, TwipsBecomePixelsAtFifteenEach) {
  EXPECT_EQ(TwipsToPixels(990), 66);
  EXPECT_EQ(TwipsToPixels(4120), 275);  // 274.67
  // Rounding half to even would give 10 here, and cutting off the fraction would give 274 above.
  EXPECT_EQ(TwipsToPixels(157.5), 11);  // 10.5 rounds up
  EXPECT_EQ(TwipsToPixels(7), 0);
}

}  // namespace
}  // namespace quillory
