// Elastic tab stops: rows of tab-terminated cells are buffered and, on flush, each cell is
// padded with blanks to the width of its column block, so the columns line up.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <string>
#include <string_view>

namespace odx::textout {

// A cell is text ended by a tab; the text after a line's last tab is the line's trailing text
// and belongs to no column. A column block is a run of consecutive lines that all have a cell
// in that column; its width is the widest of those cells, in code points, plus the padding.
// Nothing reaches the output before flush.
class ColumnWriter {
 public:
  ColumnWriter(std::ostream& out, size_t padding);

  void write(std::string_view text) { pending_ += text; }

  // Aligns and writes everything written since the last flush. A last line without its
  // line feed is written without one.
  void flush();

 private:
  std::ostream& out_;
  size_t padding_;
  std::string pending_;
};

}  // namespace odx::textout
