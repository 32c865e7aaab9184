// ondrix-install-files MAN_FOLDER COMPLETION_FOLDER: writes what installing ondrix puts beside
// the programs, from the command trees as the programs build them: a man page for every command
// of ondrix and of ondrix-sandbox (ondrix.1, ondrix-addresses-new.1, ondrix-sandbox.1, ...), each
// with what the program says of itself as a whole (exit statuses, environment, files), and
// ondrix's completion scripts for bash (ondrix), zsh (_ondrix) and fish (ondrix.fish). Run by
// the build.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "cli/command.h"
#include "commands/man_sections.h"
#include "commands/tree.h"
#include "commands/world.h"
#include "sandbox/command_line.h"
#include "support/version.h"

namespace {

bool writeFile(const std::filesystem::path& path, const std::string& text) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << text;
  if (file.flush()) return true;
  std::cerr << "ondrix-install-files: cannot write " << path << "\n";
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: ondrix-install-files MAN_FOLDER COMPLETION_FOLDER\n";
    return 2;
  }
  const std::filesystem::path manFolder = argv[1];
  const std::filesystem::path completionFolder = argv[2];
  std::filesystem::create_directories(manFolder);
  std::filesystem::create_directories(completionFolder);

  // The tree as the program builds it; only the completion commands run, and they print their
  // script to out.
  std::istringstream in;
  std::ostringstream out, err;
  odx::commands::World world{
      .io = {in, out, err}, .environment = {}, .configFolder = "", .cacheFolder = ""};
  auto root = odx::commands::newRootCmd(world);
  odx::sandbox::Invocation invocation;
  auto sandbox = odx::sandbox::newSandboxCmd({}, invocation);
  const std::string source = std::string("ondrix ") + std::string(odx::Version);
  std::vector<odx::cli::ManPage> pages =
      odx::cli::manPages(*root, source, odx::commands::manSections());
  for (odx::cli::ManPage& page :
       odx::cli::manPages(*sandbox, source, odx::sandbox::sandboxManSections())) {
    pages.push_back(std::move(page));
  }
  for (const odx::cli::ManPage& page : pages) {
    if (!writeFile(manFolder / (page.name + ".1"), page.text)) return 1;
  }
  for (const auto& [shell, file] : {std::pair{"bash", "ondrix"}, std::pair{"zsh", "_ondrix"},
                                    std::pair{"fish", "ondrix.fish"}}) {
    std::ostringstream script;
    if (!odx::cli::execute(*root, {"completion", shell}, script)) return 1;
    if (!writeFile(completionFolder / file, script.str())) return 1;
  }
  return 0;
}
