#include "mcp/server.h"

#include <array>
#include <istream>
#include <string_view>

#include "mcp/connection.h"
#include "mcp/schema.h"

namespace odx::mcp {
namespace {

enum class LineStatus { line, tooLong, end };

// Reads the client's input one line at a time, never holding more than the limit of one line,
// however long the line.
class LineReader {
 public:
  LineReader(std::istream& in, size_t limit) : in_(in), limit_(limit) {}

  // The next line, without its "\n" or a "\r" before it; tooLong when it was longer than the
  // limit (it is skipped then); end at the end of input. A last line without "\n" counts.
  LineStatus next(std::string& line) {
    line.clear();
    bool tooLong = false;
    bool any = false;
    for (;;) {
      in_.getline(chunk_.data(), static_cast<std::streamsize>(chunk_.size()));
      auto count = static_cast<size_t>(in_.gcount());
      // gcount includes the "\n" when getline took one; it stopped there unless the chunk
      // filled up (failbit) or the input ended (eofbit).
      bool lineEnded = !in_.fail() && !in_.eof();
      size_t length = lineEnded ? count - 1 : count;
      any = any || count > 0;
      if (!tooLong && line.size() + length <= limit_) {
        line.append(chunk_.data(), length);
      } else {
        tooLong = true;
        line.clear();
      }
      if (!lineEnded) {
        if (in_.eof() || in_.bad()) {
          if (!any) return LineStatus::end;
          lineEnded = true;
        } else {
          in_.clear();
        }
      }
      if (lineEnded) {
        if (tooLong) return LineStatus::tooLong;
        if (line.ends_with('\r')) line.pop_back();
        return LineStatus::line;
      }
    }
  }

 private:
  std::istream& in_;
  const size_t limit_;
  std::array<char, 64 * 1024> chunk_;
};

}  // namespace

Server::Server(ServerInfo info)
    : catalog_(std::make_unique<Catalog>(Catalog{std::move(info), {}})) {}
Server::~Server() = default;
Server::Server(Server&&) noexcept = default;
Server& Server::operator=(Server&&) noexcept = default;

Result<> Server::addTool(std::string name, std::string description, ToolHints hints,
                         nlohmann::ordered_json inputSchema, ToolHandler handler) {
  if (catalog_->find(name)) return fail("the tool " + name + " is already added");
  if (auto problem = unsupportedInSchema(inputSchema))
    return fail("the input schema of the tool " + name + ": " + *problem);
  catalog_->tools.push_back(Tool{std::move(name), std::move(description), hints,
                                 std::move(inputSchema), std::move(handler)});
  return {};
}

std::vector<std::pair<std::string, ToolHints>> Server::tools() const {
  std::vector<std::pair<std::string, ToolHints>> all;
  for (const Tool& tool : catalog_->tools) all.emplace_back(tool.name, tool.hints);
  return all;
}

void Server::keepTools(const std::set<std::string>& names) {
  std::erase_if(catalog_->tools, [&](const Tool& tool) { return !names.contains(tool.name); });
}

void Server::watchHandshakes(HandshakeWatcher watcher) {
  catalog_->handshakes = std::move(watcher);
}

Result<void> Server::serve(std::istream& in, std::ostream& out, const ServeOptions& options) const {
  // A stream tied to another flushes it before every read: std::cin flushes std::cout. Done by
  // the reading thread while a call's reply is being written, that flush would write the
  // stream's buffer at the same time, doubling and cutting replies. Only the writing of
  // replies flushes out while the server reads.
  std::ostream* tied = in.tie(nullptr);
  struct Retie {
    std::istream& in;
    std::ostream* tied;
    ~Retie() { in.tie(tied); }
  } retie{in, tied};
  Connection connection(*catalog_, out, options);
  LineReader reader(in, options.maxLineBytes);
  std::string line;
  while (!connection.writeFailed()) {
    auto status = reader.next(line);
    if (status == LineStatus::end) break;
    if (status == LineStatus::tooLong) {
      connection.receiveOversized();
    } else {
      connection.receive(line);
    }
  }
  connection.endOfInput();
  connection.waitIdle();
  if (connection.writeFailed()) return fail("Couldn't write a reply to the client");
  if (in.bad()) return fail("Couldn't read the client's messages");
  return {};
}

}  // namespace odx::mcp
