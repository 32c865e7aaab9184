#include "textout/textout.h"

#include <memory>
#include <ostream>
#include <string>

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

// Encoded JSON on its way to the output: escaped as it comes, and written out a piece at a
// time. The library's encoder writes into it through the library's own interface for outputs.
class EscapingOutput : public nlohmann::detail::output_adapter_protocol<char> {
 public:
  EscapingOutput(std::ostream& out, jsontext::Escapes escapes) : out_(out), escapes_(escapes) {}

  void write_character(char c) override {
    pending_ += c;
    if (pending_.size() >= kPieceBytes) drain();
  }

  void write_characters(const char* s, size_t length) override {
    pending_.append(s, length);
    if (pending_.size() >= kPieceBytes) drain();
  }

  // Writes what is left, a character cut short at the very end as it is.
  void finish() {
    drain();
    out_ << pending_;
    pending_.clear();
  }

 private:
  static constexpr size_t kPieceBytes = 1 << 16;

  void drain() {
    escaped_.clear();
    pending_.erase(0, jsontext::appendEscaped(escaped_, pending_, escapes_));
    out_ << escaped_;
  }

  std::ostream& out_;
  const jsontext::Escapes escapes_;
  std::string pending_;
  std::string escaped_;
};

// The value indented by two blanks with the escapes, then a line feed, written as it is
// encoded. Text that is not UTF-8 is encoded as U+FFFD rather than failing, so the encoder
// finds no fault in a value the program built; should it find one, what it wrote stays.
Result<> writeEncoded(std::ostream& out, const nlohmann::json& value, jsontext::Escapes escapes) {
  auto output = std::make_shared<EscapingOutput>(out, escapes);
  try {
    nlohmann::detail::serializer<nlohmann::json> encoder(output, ' ',
                                                         nlohmann::json::error_handler_t::replace);
    encoder.dump(value, true, false, 2);
  } catch (const nlohmann::json::exception& e) {
    output->finish();
    return formatFailure(jsonLibraryReason(e.what()));
  }
  output->finish();
  out << '\n';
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

Result<> printRaw(std::ostream& out, std::string_view answer) {
  auto indented = jsontext::indent(answer, "", "  ");
  if (!indented) return formatFailure(indented.error());
  *indented += '\n';
  out << *indented;
  return {};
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
  return printRaw(out, array);
}

Result<> Indented(std::ostream& out, const nlohmann::json& value) {
  return writeEncoded(out, value, {.html = true});
}

Result<> IndentedVisible(std::ostream& out, const nlohmann::json& value) {
  return writeEncoded(out, value, {.html = true, .hidden = true});
}

Result<> IndentedSorted(std::ostream& out, std::string_view json) {
  auto sorted = jsontext::sortKeys(json);
  if (!sorted) return formatFailure(sorted.error());
  auto escaped = jsontext::compact(*sorted, true);
  if (!escaped) return formatFailure(escaped.error());
  return printRaw(out, *escaped);
}

}  // namespace odx::textout
