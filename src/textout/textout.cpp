#include "textout/textout.h"

#include <ostream>

#include <nlohmann/json.hpp>

#include "jsontext/jsontext.h"
#include "support/json_errors.h"
#include "textout/column_writer.h"
#include "textout/terminal_safe.h"

namespace odx::textout {

namespace {

constexpr size_t cellPadding = 3;

std::unexpected<Error> formatFailure(std::string_view reason) {
  return fail("failed to format output: " + std::string(reason));
}

// Compact (with HTML escapes) JSON text as the indented output, written only when all of it
// could be made.
Result<> writeIndented(std::ostream& out, std::string_view compactText) {
  auto indented = jsontext::indent(compactText, "", "  ");
  if (!indented) return formatFailure(indented.error());
  *indented += '\n';
  out << *indented;
  return {};
}

}  // namespace

void OK(std::ostream& out, bool jsonOutput, std::string_view text) {
  if (jsonOutput) return;
  std::string line = "OK: ";
  line += terminalSafe(text);
  line += '\n';
  out << line;
}

void Line(std::ostream& out, std::string_view text) {
  std::string line = terminalSafe(text);
  line += '\n';
  out << line;
}

Grid::Grid(std::ostream& out) : writer_(std::make_unique<ColumnWriter>(out, cellPadding)) {}
Grid::~Grid() = default;
Grid::Grid(Grid&&) noexcept = default;
Grid& Grid::operator=(Grid&&) noexcept = default;

void Grid::Row(const std::vector<std::string>& cells) {
  if (!writer_) return;
  std::string row;
  for (size_t i = 0; i < cells.size(); ++i) {
    if (i > 0) row += '\t';
    row += terminalSafe(cells[i]);
  }
  row += '\n';
  writer_->write(row);
}

void Grid::Flush() {
  if (writer_) writer_->flush();
}

Grid Columns(std::ostream& out, const std::vector<std::string>& header) {
  Grid grid(out);
  grid.Row(header);
  return grid;
}

Result<> Indented(std::ostream& out, const std::vector<std::string>& rawItems) {
  std::string array = "[";
  for (size_t i = 0; i < rawItems.size(); ++i) {
    auto item = jsontext::compact(rawItems[i], true);
    if (!item) return formatFailure(item.error());
    if (i > 0) array += ',';
    array += *item;
  }
  array += ']';
  return writeIndented(out, array);
}

Result<> Indented(std::ostream& out, const nlohmann::json& value) {
  std::string text;
  try {
    // Invalid UTF-8 in a string becomes U+FFFD rather than an exception.
    text = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  } catch (const nlohmann::json::exception& e) {
    return formatFailure(jsonLibraryReason(e.what()));
  }
  auto escaped = jsontext::compact(text, true);
  if (!escaped) return formatFailure(escaped.error());
  return writeIndented(out, *escaped);
}

Result<> IndentedSorted(std::ostream& out, std::string_view json) {
  auto sorted = jsontext::sortKeys(json);
  if (!sorted) return formatFailure(sorted.error());
  auto escaped = jsontext::compact(*sorted, true);
  if (!escaped) return formatFailure(escaped.error());
  return writeIndented(out, *escaped);
}

}  // namespace odx::textout
