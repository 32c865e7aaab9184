/*
 * Feeds tab-separated text to a ColumnWriter over a string stream and compares the exact output
 * after a flush. One test runs a table of inputs for the alignment rules; the other checks that
 * nothing is written before flush() and that no widths survive it.
 */
#include "textout/column_writer.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace odx::textout {
namespace {

struct AlignCase {
  const char* name;
  std::string input;
  std::string want;
};

TEST(ColumnWriter, AlignsCellsByColumnBlock) {
  // A cell is text ended by a tab, and a column is as wide as the widest cell of its run of
  // consecutive lines, plus three. In the first case abcdef has 6 characters, so the column takes
  // 9 and a is followed by 8 spaces.
  const std::vector<AlignCase> cases = {
      {"widest cell plus three", "a\tx\nabcdef\ty\n", "a        x\nabcdef   y\n"},
      {"trailing text is never padded", "a\tb\tlast\nccc\td\tz\n", "a     b   last\nccc   d   z\n"},
      {"an empty trailing text leaves the padding of the cell before it", "NAME\tNOTE\nabc\t\n",
       "NAME   NOTE\nabc    \n"},
      {"empty cells still take the padding", "\tx\n\ty\n", "   x\n   y\n"},
      {"a line with fewer cells ends the block of the columns it lacks",
       "a\tlong-cell\tx\nb\ty\nc\td\tz\n", "a   long-cell   x\nb   y\nc   d   z\n"},
      {"a line without tabs ends every block", "abcdef\tx\nplain\na\ty\n",
       "abcdef   x\nplain\na   y\n"},
      {"blocks in a later column start afresh under an unbroken first column",
       "1\tlonger-than-all\tx\n2\ty\n3\tz\tw\n", "1   longer-than-all   x\n2   y\n3   z   w\n"},
      {"characters counted as code points, not bytes", "é\tx\n·ab\ty\n", "é     x\n·ab   y\n"},
      {"an invalid byte counts as one", "\xff\tx\nab\ty\n", "\xff    x\nab   y\n"},
      {"a last line without a line feed stays without one", "a\tb\nc", "a   b\nc"},
      {"nothing in, nothing out", "", ""},
  };
  for (const auto& c : cases) {
    std::ostringstream out;
    ColumnWriter writer(out, 3);
    writer.write(c.input);
    writer.flush();
    EXPECT_EQ(out.str(), c.want) << c.name;
  }
}

TEST(ColumnWriter, WritesOnlyOnFlushAndStartsAfreshAfterIt) {
  std::ostringstream out;
  ColumnWriter writer(out, 3);
  writer.write("abcdef\t");
  writer.write("x\n");
  EXPECT_EQ(out.str(), "");
  writer.flush();
  EXPECT_EQ(out.str(), "abcdef   x\n");

  // The column is now 1 + 3 wide, not the 9 that abcdef needed, and the second flush adds nothing.
  writer.write("a\ty\n");
  writer.flush();
  writer.flush();
  EXPECT_EQ(out.str(), "abcdef   x\na   y\n");
}

}  // namespace
}  // namespace odx::textout
