// The man pages the build writes: every one reads in man without a warning, and says what the
// command's help says.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <regex>
#include <string>
#include <vector>

#include "testlib/files.h"
#include "testlib/process.h"

namespace odx::testlib {
namespace {

using ::testing::HasSubstr;

// Formats the built pages with the system's man and searches the plain text that comes back. The
// tests share the helper below, which turns a page's path and a width into a finished process with
// its status, output and errors. One test sweeps the whole folder; the others read a single page
// and look for exact phrases, in one case taken from the README's table. Phrases are matched as
// laid out, so the width and indentation are part of what is checked.
const std::filesystem::path kManFolder = std::filesystem::path(ODX_BINARY_DIR) / "man";

// With cat as the pager, the text goes straight to the captured output and nothing waits for a
// key. Warnings arrive in err, which is why the sweep wants it empty.
ProcessResult man(const std::filesystem::path& page, const std::string& width = "100") {
  return runProcess(
      "/usr/bin/man", {"--warnings", "-l", page.string()}, "",
      {{"MANWIDTH", width}, {"MANPAGER", "cat"}, {"PAGER", "cat"}, {"LANG", "C.UTF-8"}});
}

// Each page at the width of a common terminal and of a wide one, with what every page of its
// program holds besides its command. Each reading is a process of its own, so a few run side by
// side.
TEST(ManPages, EveryPageReadsWithoutWarnings) {
  ASSERT_TRUE(std::filesystem::is_directory(kManFolder)) << "the build writes " << kManFolder;
  struct Reading {
    std::filesystem::path page;
    const char* width;
    ProcessResult shown;
  };
  // Filled completely before a reader starts: growing it later could move the elements the threads
  // write to.
  std::vector<Reading> readings;
  for (const auto& entry : std::filesystem::directory_iterator(kManFolder)) {
    for (const char* width : {"80", "100"}) readings.push_back({entry.path(), width, {}});
  }
  std::atomic<size_t> next = 0;
  std::vector<std::future<void>> readers;
  for (int i = 0; i < 4; ++i) {
    // The async policy forces a thread for each reader; the default one may defer the work until
    // get() and run it serially.
    readers.push_back(std::async(std::launch::async, [&] {
      // The atomic increment gives each index to one reader, so no two write the same element and
      // no lock is needed. With 70 readings, a reader that draws 70 stops.
      for (size_t at = next++; at < readings.size(); at = next++) {
        readings[at].shown = man(readings[at].page, readings[at].width);
      }
    }));
  }
  // Waits for the reader and rethrows what it threw, so the checks below see finished results.
  for (auto& reader : readers) reader.get();

  for (const Reading& reading : readings) {
    SCOPED_TRACE(reading.page.filename().string() + " at " + reading.width + " columns");
    EXPECT_EQ(reading.shown.status, 0);
    EXPECT_EQ(reading.shown.err, "");
    for (const char* section : {"NAME", "\nEXIT STATUS\n", "\nENVIRONMENT\n", "\nFILES\n"}) {
      EXPECT_THAT(reading.shown.out, HasSubstr(section));
    }
  }
  // The sweep sees only pages that exist, so a missing one has to be asked for by name.
  for (const char* page : {"ondrix.1", "ondrix-sandbox.1", "ondrix-sandbox-publish-dns.1"}) {
    EXPECT_TRUE(std::filesystem::exists(kManFolder / page)) << page;
  }
  EXPECT_FALSE(std::filesystem::exists(kManFolder / "ondrix-help.1")) << "man is the help";
  // Each page was read at two widths: 62 readings are 31 pages and pass, 60 are 30 and fail.
  EXPECT_GT(readings.size() / 2, 30u) << "pages";
}

// Every variable of the README's table of the configuration has its entry in the pages.
TEST(ManPages, TheEnvironmentIsTheREADMEs) {
  const std::string readme = readFile(std::filesystem::path(ODX_SOURCE_DIR) / "README.md");
  const size_t table = readme.find("\n## Configuration\n");
  ASSERT_NE(table, std::string::npos);
  std::vector<std::string> variables;
  // A match stops before the row's final newline, leaving it to begin the next row's match.
  const std::regex row(R"(\n\| `([A-Z_]+)` \|)");
  const size_t end = readme.find("\n\n", readme.find("\n|", table));
  for (std::sregex_iterator it(readme.begin() + static_cast<std::ptrdiff_t>(table),
                               readme.begin() + static_cast<std::ptrdiff_t>(end), row);
       it != std::sregex_iterator(); ++it) {
    variables.push_back((*it)[1]);
  }
  // Without this, a table that no longer matches would let the loop below pass on nothing.
  ASSERT_GT(variables.size(), 5u);
  ProcessResult shown = man(kManFolder / "ondrix-dns.1", "100");
  ASSERT_EQ(shown.status, 0) << shown.err;
  const size_t from = shown.out.find("\nENVIRONMENT\n");
  const std::string environment = shown.out.substr(from, shown.out.find("\nFILES\n") - from);
  for (const std::string& variable : variables) {
    // The name must stand alone on its line, so a longer name that begins with it doesn't count.
    EXPECT_THAT(environment, HasSubstr("\n       " + variable + "\n")) << variable;
  }
  for (const char* part : {"\n       130    Ctrl-C", "$XDG_CONFIG_HOME/ondrix/api-key",
                           "~/.config/ondrix/api-key", "$XDG_CACHE_HOME/ondrix/"}) {
    EXPECT_THAT(shown.out, HasSubstr(part));
  }
}

TEST(ManPages, TheSandboxHasItsOwn) {
  ProcessResult shown = man(kManFolder / "ondrix-sandbox.1", "100");
  ASSERT_EQ(shown.status, 0) << shown.err;
  for (const char* part : {
           "ondrix-sandbox - A local, in-memory stand-in for the ondrix API",
           "--rate-limit N",
           "2      The command line was wrong",
           "ODX_API_URL",
           "ondrix-sandbox-publish-dns(1)",
       }) {
    EXPECT_THAT(shown.out, HasSubstr(part));
  }
}

TEST(ManPages, APageHoldsTheCommandsHelp) {
  ProcessResult shown = man(kManFolder / "ondrix-addresses-new.1");
  ASSERT_EQ(shown.status, 0) << shown.err;
  // The sentence about destinations is 88 characters long; at 80 columns it would wrap and not be
  // found.
  for (const char* part : {
           "ondrix-addresses-new - Create an alias that forwards to one or more destinations",
           "ondrix addresses new <address> <destination>... [flags]",
           "A destination is an email address, or an https:// URL that gets each email as a "
           "webhook.",
           "--important-only",
           "keep only important email, dropping newsletters and promotions",
           "-o, --output string",
           "text, or json for the API's answer (default \"text\")",
           "ondrix addresses new \"*@example.org\" you@example.net team@example.net",
           "ondrix-addresses(1)",
       }) {
    EXPECT_THAT(shown.out, HasSubstr(part));
  }
}

}  // namespace
}  // namespace odx::testlib
