#include "textout/column_writer.h"

#include <algorithm>
#include <ostream>
#include <vector>

#include "support/utf8.h"

namespace odx::textout {

namespace {

struct SplitLine {
  std::vector<std::string_view> cells;  // tab-terminated, tabs left out
  std::vector<size_t> widths;           // of each cell, in code points
  std::vector<size_t> blocks;           // the column block each cell belongs to
  std::string_view trailing;
};

SplitLine splitLine(std::string_view text) {
  SplitLine line;
  size_t tab;
  while ((tab = text.find('\t')) != std::string_view::npos) {
    line.cells.push_back(text.substr(0, tab));
    line.widths.push_back(runeCount(line.cells.back()));
    text.remove_prefix(tab + 1);
  }
  line.trailing = text;
  return line;
}

}  // namespace

ColumnWriter::ColumnWriter(std::ostream& out, size_t padding) : out_(out), padding_(padding) {}

void ColumnWriter::flush() {
  std::vector<SplitLine> lines;
  std::string_view rest = pending_;
  for (size_t nl; (nl = rest.find('\n')) != std::string_view::npos;) {
    lines.push_back(splitLine(rest.substr(0, nl)));
    rest.remove_prefix(nl + 1);
  }
  const bool lastLineOpen = !rest.empty();
  if (lastLineOpen) lines.push_back(splitLine(rest));

  // Column j's blocks open and close as lines go by: a line with k cells extends the blocks
  // open in columns below k, closes those from k on, and opens new ones up to k. Open blocks
  // always cover a prefix of the columns, so a stack of block numbers tracks them.
  std::vector<size_t> blockWidth;
  std::vector<size_t> open;
  for (SplitLine& line : lines) {
    const size_t k = line.cells.size();
    if (open.size() > k) open.resize(k);
    while (open.size() < k) {
      open.push_back(blockWidth.size());
      blockWidth.push_back(0);
    }
    line.blocks = open;
    for (size_t j = 0; j < k; ++j) {
      blockWidth[open[j]] = std::max(blockWidth[open[j]], line.widths[j] + padding_);
    }
  }

  std::string out;
  out.reserve(pending_.size() + lines.size() * 16);
  for (size_t i = 0; i < lines.size(); ++i) {
    const SplitLine& line = lines[i];
    for (size_t j = 0; j < line.cells.size(); ++j) {
      out += line.cells[j];
      out.append(blockWidth[line.blocks[j]] - line.widths[j], ' ');
    }
    out += line.trailing;
    if (i + 1 < lines.size() || !lastLineOpen) out += '\n';
  }
  pending_.clear();
  out_ << out;
}

}  // namespace odx::textout
