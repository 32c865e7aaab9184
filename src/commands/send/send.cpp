#include "commands/send/send.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <istream>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <utility>

#include <nlohmann/json.hpp>

#include "commands/common.h"
#include "commands/completion/name_completion.h"
#include "commands/send/send_ops.h"
#include "platform/paths.h"
#include "platform/regular_file.h"
#include "platform/system_error.h"
#include "support/base64.h"
#include "support/quote.h"
#include "support/rfc3339.h"
#include "textout/textout.h"

namespace odx::commands {

namespace {

// "key=value" texts as a table; a later key replaces an earlier one. An entry without "=" or
// with nothing before it fails with "Write <flag> as key=value, such as order=1182, not %q."
Result<std::map<std::string, std::string>> parseKeyValues(std::string_view flag,
                                                          const std::vector<std::string>& entries) {
  std::map<std::string, std::string> values;
  for (const std::string& entry : entries) {
    size_t eq = entry.find('=');
    if (eq == std::string::npos || eq == 0) {
      return fail(
          fmt::format("Write {} as key=value, such as order=1182, not {}.", flag, quote(entry)));
    }
    values[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  return values;
}

// "Couldn't read <what>: it is larger than 100 MiB, ...": a file or standard input that would
// hold more than an email can carry.
Error tooLargeToSend(std::string_view what) {
  return Error(
      fmt::format("Couldn't read {}: it is larger than {} MiB, more than an email can "
                  "carry",
                  what, maxSendFileBytes >> 20));
}

// A file read in pieces of a set size, the last one possibly shorter, up to maxSendFileBytes.
// Failures read "Couldn't read <path>: <the system's reason>".
class FileReader {
 public:
  // Only a regular file or a pipe: a device such as a serial port may never end a read.
  static Result<FileReader> open(const std::string& path) {
    auto file = platform::openFileOrPipe(path);
    if (!file) {
      if (file.error().kind == platform::FileProblem::Kind::notAFile) {
        return fail(fmt::format("Couldn't read {}: it is {}, not a file.", path,
                                platform::fileKindName(file.error().mode)));
      }
      return fail(failure(path, file.error().err));
    }
    return FileReader(path, *file);
  }

  // The size the system gives for the file, or 0 when it gives none (a pipe, say).
  size_t sizeHint() const {
    return static_cast<size_t>(platform::regularFileSize(file_.get()).value_or(0));
  }

  // The next piece, filling the buffer unless the file ends first; empty at the end. A file
  // that the system says, or that turns out, to be larger than maxSendFileBytes fails.
  Result<std::string_view> next(std::string& buffer) {
    if (read_ == 0 && sizeHint() > maxSendFileBytes) return fail(tooLargeToSend(path_));
    size_t got = std::fread(buffer.data(), 1, buffer.size(), file_.get());
    if (got < buffer.size() && std::ferror(file_.get())) return fail(failure(path_, errno));
    read_ += got;
    if (read_ > maxSendFileBytes) return fail(tooLargeToSend(path_));
    return std::string_view(buffer.data(), got);
  }

 private:
  struct Closer {
    void operator()(std::FILE* file) const { std::fclose(file); }
  };

  FileReader(std::string path, std::FILE* file) : path_(std::move(path)), file_(file) {}

  static Error failure(std::string_view path, int err) {
    return Error(fmt::format("Couldn't read {}: {}", path, platform::systemReason(err)));
  }

  std::string path_;
  std::unique_ptr<std::FILE, Closer> file_;
  size_t read_ = 0;
};

// Reads the whole file and hands its bytes to `take` piece by piece, each piece but the last a
// whole number of pieceSize bytes; `expect` hears the file's size first, when it is known.
template <class Expect, class Take>
Result<> readPieces(const std::string& path, size_t pieceSize, Expect expect, Take take) {
  auto reader = FileReader::open(path);
  if (!reader) return std::unexpected(reader.error());
  // A size beyond the ceiling is refused by the first read.
  expect(std::min(reader->sizeHint(), maxSendFileBytes));
  std::string buffer(pieceSize, '\0');
  for (;;) {
    auto piece = reader->next(buffer);
    if (!piece) return std::unexpected(piece.error());
    if (piece->empty()) return {};
    take(*piece);
    if (piece->size() < pieceSize) return {};
  }
}

// The file's bytes as they are: no decoding, no change of line ends.
Result<std::string> readFile(const std::string& path) {
  std::string content;
  auto read = readPieces(
      path, 1 << 16, [&](size_t size) { content.reserve(size); },
      [&](std::string_view piece) { content.append(piece); });
  if (!read) return std::unexpected(read.error());
  return content;
}

// The path that names standard input for a body file.
constexpr std::string_view standardInputPath = "-";

// A body read from standard input, for `--text-file -` (flag names it): piped in or redirected
// from a file, never typed at a terminal, up to maxSendFileBytes.
Result<std::string> readStandardInput(const IO& io, std::string_view flag) {
  if (io.terminalFd >= 0) {
    return fail(
        fmt::format("{} - reads the body from standard input, which is a terminal here. "
                    "Pipe the body in, or name a file.",
                    flag));
  }
  std::string content;
  std::string buffer(1 << 16, '\0');
  while (io.in) {
    io.in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    content.append(buffer.data(), static_cast<size_t>(io.in.gcount()));
    if (content.size() > maxSendFileBytes) return fail(tooLargeToSend("standard input"));
  }
  if (io.in.bad()) return fail("Couldn't read standard input.");
  return content;
}

// A body file's bytes: the file's, or standard input's when the path is "-".
Result<std::string> readBody(const IO& io, std::string_view flag, const std::string& path) {
  if (path == standardInputPath) return readStandardInput(io, flag);
  return readFile(path);
}

// {"filename", "size"} for each file, in order, its size in bytes counted as it is read through:
// what a dry run shows instead of the Base64 text. The first unreadable file ends it.
Result<nlohmann::json> describeAttachments(const std::vector<std::string>& paths) {
  nlohmann::json attachments = nlohmann::json::array();
  for (const std::string& path : paths) {
    uint64_t size = 0;
    auto read = readPieces(
        path, 1 << 16, [](size_t) {}, [&](std::string_view piece) { size += piece.size(); });
    if (!read) return std::unexpected(read.error());
    attachments.push_back({{"filename", platform::fileNameOf(path)}, {"size", size}});
  }
  return attachments;
}

// {"filename", "content_base64"} for each file, in order; the first unreadable file ends it.
// Each file is encoded as it is read, straight into its text, which is reserved at its final
// size: no copy of the file's bytes is ever held whole.
Result<nlohmann::json> readAttachments(const std::vector<std::string>& paths) {
  constexpr size_t pieceSize = 3 << 16;  // whole groups of three bytes
  nlohmann::json attachments = nlohmann::json::array();
  for (const std::string& path : paths) {
    std::string content;
    auto read = readPieces(
        path, pieceSize, [&](size_t size) { content.reserve(base64Length(size)); },
        [&](std::string_view piece) { appendBase64(content, piece); });
    if (!read) return std::unexpected(read.error());
    attachments.push_back(
        {{"filename", platform::fileNameOf(path)}, {"content_base64", std::move(content)}});
  }
  return attachments;
}

// The send time of the body in the zone and in UTC, such as "2026-11-04 09:00 CET" and
// "2026-11-04 08:00 UTC"; none when the body has none.
std::optional<std::pair<std::string, std::string>> sendTimes(const platform::TimeZone& zone,
                                                             const nlohmann::json& body) {
  auto sendAt = body.find("send_at");
  if (sendAt == body.end()) return std::nullopt;
  const std::string& text = sendAt->get_ref<const std::string&>();
  std::optional<RFC3339Time> when = parseRFC3339(text);
  if (!when) return std::nullopt;
  const std::string utc = formatRFC3339(when->instant, 0);  // 2026-11-04T08:00:00Z
  return std::pair(formatTime(zone, text, TimeLayout::DateMinuteZone),
                   utc.substr(0, 10) + " " + utc.substr(11, 5) + " UTC");
}

// How far ahead a send time may be.
constexpr std::chrono::hours mostAheadToSend{72};

// The rules of a send time that the service applies, held against now, for a dry run to fail
// as the send would: not in the past (by whole seconds, as the time has them), at most 72
// hours ahead. The refusal is the service's own, in its words: the field errors of a request
// with a bad value.
Result<> checkSendTime(const nlohmann::json& body, std::chrono::system_clock::time_point now) {
  auto sendAt = body.find("send_at");
  if (sendAt == body.end()) return {};
  std::optional<RFC3339Time> time = parseRFC3339(sendAt->get_ref<const std::string&>());
  if (!time) return {};
  const auto at = std::chrono::system_clock::from_time_t(time->instant);
  std::string_view refusal;
  if (at < std::chrono::floor<std::chrono::seconds>(now)) {
    refusal = "This time has passed. Give one within the next 72 hours.";
  } else if (at > now + mostAheadToSend) {
    refusal = "This is more than 72 hours ahead. Give a time within the next 72 hours.";
  } else {
    return {};
  }
  return fail(Error(Problem{422,
                            "invalid_fields",
                            "Some values in the request aren't valid.",
                            {{"send_at", std::string(refusal)}}}));
}

// What send would POST, and no request: the method and path, the idempotency key (fresh, as
// each send's is), the body and, for a timed send, when it goes out. In JSON one object with
// the keys method, path, idempotency_key, body, and send_at_local and send_at_utc. The body is
// moved into what is printed, and printed as it is encoded: a large body is held once.
Result<> printDryRun(const World& world, SendRequest request) {
  std::ostream& out = world.io.out;
  auto key = newIdempotencyKey();
  if (!key) return std::unexpected(key.error());
  const std::string path = outboundPath(request.domain);
  const auto times = sendTimes(*world.zone, request.body);
  if (world.jsonOutput) {
    nlohmann::json dryRun = {{"method", "POST"}, {"path", path}, {"idempotency_key", *key}};
    dryRun["body"] = std::move(request.body);
    if (times) {
      dryRun["send_at_local"] = times->first;
      dryRun["send_at_utc"] = times->second;
    }
    return textout::Indented(out, dryRun);
  }
  textout::Line(out, "POST {}", path);
  textout::Line(out, "Idempotency-Key: {}", *key);
  // JSON escapes the C0 controls but not the others, nor the invisible and direction-changing
  // characters, which a body file may hold; written as escapes, they stay the same JSON.
  if (auto printed = textout::IndentedVisible(out, request.body); !printed) return printed;
  if (times) {
    out << '\n';
    field(out, "Send at (local)", times->first);
    field(out, "Send at (UTC)", times->second);
  }
  return {};
}

}  // namespace

std::unique_ptr<cli::Command> newSendCmd(World& world) {
  auto opts = std::make_shared<SendOptions>();
  auto cmd = std::make_unique<cli::Command>();
  cmd->use = "send";
  cmd->shortText = "Send an email from an address on one of your domains";
  cmd->longText =
      "Send an email from an address on one of your domains. Sending is part of paid plans.\n\n"
      "Write an address as hello@example.com or \"Ana Lima <hello@example.com>\". Give the email "
      "a body with --text,\n--text-file and --html-file, or name a template and fill its tags "
      "with --data. When the CLI retries a request, it\nsends the same idempotency key, so the "
      "email still goes out once.\n\n"
      "With --send-at, the email goes out at that time instead, up to 72 hours ahead. Until "
      "then, ondrix scheduled show\nlists it and ondrix scheduled cancel stops it.";
  cmd->example =
      "  ondrix send --from \"Ana Lima <hello@example.com>\" --to guest@example.net \\\n"
      "    --subject \"Your table for Friday\" --text \"See you at 8.\" --attach menu.pdf\n"
      "  ondrix send --from orders@example.org --to buyer@example.net --template receipt "
      "--data order=1182\n"
      "  ondrix send --from hello@example.com --to guest@example.net --subject \"Reminder\" "
      "--text \"Table at 8.\" \\\n"
      "    --send-at \"2026-11-04 09:00\"";
  cmd->args = cli::noArgs();
  cli::FlagSet& flags = cmd->flags();
  flags.stringVar(&opts->from, "from", '\0', "",
                  "the address to send from, on one of your domains");
  flags.stringArrayVar(&opts->to, "to", '\0', "a recipient; repeat for several");
  flags.stringArrayVar(&opts->cc, "cc", '\0', "a recipient shown in Cc; repeat for several");
  flags.stringArrayVar(&opts->bcc, "bcc", '\0',
                       "a recipient the headers don't show; repeat for several");
  flags.stringVar(&opts->replyTo, "reply-to", '\0', "", "where replies go, when not to --from");
  flags.stringVar(&opts->subject, "subject", '\0', "", "the subject; a template can supply it");
  flags.stringVar(&opts->text, "text", '\0', "", "the plain-text body");
  flags.stringVar(&opts->textFile, "text-file", '\0', "",
                  "read the plain-text body from this file");
  flags.stringVar(&opts->htmlFile, "html-file", '\0', "", "read the HTML body from this file");
  flags.stringVar(&opts->templateName, "template", '\0', "",
                  "send with this template of the domain");
  flags.stringArrayVar(&opts->data, "data", '\0',
                       "a template value as key=value; repeat for several");
  flags.stringArrayVar(&opts->attach, "attach", '\0', "attach this file; repeat for several");
  flags.stringArrayVar(&opts->meta, "meta", '\0',
                       "your own key=value that the log entry keeps; repeat for several");
  flags.stringVar(&opts->sendAt, "send-at", '\0', "",
                  "send at this time, up to 72 hours ahead: \"2026-11-04 09:00\" in your time "
                  "zone, or RFC 3339");
  flags.boolVar(&opts->dryRun, "dry-run", '\0', false,
                "check everything, then print the request instead of sending it");
  cmd->completeFlag("from", completeSenderAddress(world));
  cmd->markFlagRequired("from");
  cmd->markFlagsMutuallyExclusive({"text", "text-file"});
  cmd->run = [&world, opts](cli::Command&, const cli::Args&) { return runSend(world, *opts); };
  return cmd;
}

Result<> runSend(World& world, const SendOptions& opts) {
  // Files first, then the words, then the attachments: the order in which failures are told.
  OutgoingEmail email;
  email.From = opts.from;
  email.ReplyTo = opts.replyTo;
  email.Subject = opts.subject;
  email.Text = opts.text;
  email.To = opts.to;
  email.Cc = opts.cc;
  email.Bcc = opts.bcc;
  email.SendAt = opts.sendAt;
  if (opts.textFile == standardInputPath && opts.htmlFile == standardInputPath) {
    return fail(
        "--text-file and --html-file can't both read standard input (-). Give one of them a "
        "file.");
  }
  if (!opts.textFile.empty()) {
    auto text = readBody(world.io, "--text-file", opts.textFile);
    if (!text) return std::unexpected(text.error());
    email.Text = std::move(*text);
  }
  if (!opts.htmlFile.empty()) {
    auto html = readBody(world.io, "--html-file", opts.htmlFile);
    if (!html) return std::unexpected(html.error());
    email.HTML = std::move(*html);
  }
  // Values without a template are neither checked nor sent.
  if (!opts.templateName.empty()) {
    email.Template = opts.templateName;
    auto data = parseKeyValues("--data", opts.data);
    if (!data) return std::unexpected(data.error());
    email.Data = std::move(*data);
  }
  auto request = std::move(email).requestBody(*world.zone);
  if (!request) return std::unexpected(request.error());
  if (!opts.attach.empty()) {
    auto attachments =
        opts.dryRun ? describeAttachments(opts.attach) : readAttachments(opts.attach);
    if (!attachments) return std::unexpected(attachments.error());
    request->body["attachments"] = std::move(*attachments);
  }
  if (!opts.meta.empty()) {
    auto metadata = parseKeyValues("--meta", opts.meta);
    if (!metadata) return std::unexpected(metadata.error());
    request->body["metadata"] = std::move(*metadata);
  }

  if (opts.dryRun) {
    const auto now = std::chrono::system_clock::from_time_t(world.wallClock());
    if (auto timely = checkSendTime(request->body, now); !timely) return timely;
    return printDryRun(world, std::move(*request));
  }

  auto session = openSession(world);
  if (!session) return std::unexpected(session.error());
  auto answer = queueEmail(*session, request->domain, std::move(request->body));
  if (!answer) return std::unexpected(answer.error());
  if (world.jsonOutput) return printRaw(world.io.out, *answer);

  auto queued = decode<httpapi::QueuedEmail>(*answer);
  if (!queued) return std::unexpected(queued.error());
  if (queued->Status == "scheduled") {
    textout::OK(world.io.out, world.jsonOutput, "scheduled for {} recipients at {}",
                queued->Logs.size(),
                formatTime(*world.zone, queued->SendAt, TimeLayout::DateMinuteZone));
  } else {
    textout::OK(world.io.out, world.jsonOutput, "queued for {} recipients", queued->Logs.size());
  }
  textout::Grid grid = textout::Columns(world.io.out, {"RECIPIENT", "LOG ID"});
  for (const httpapi::QueuedLog& log : queued->Logs) grid.Row({log.Recipient, log.LogID});
  grid.Flush();
  return {};
}

}  // namespace odx::commands
