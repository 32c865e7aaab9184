#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "commands/tree.h"
#include "commands/world.h"
#include "platform/process.h"
#include "platform/terminal.h"

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  std::vector<std::string> args = odx::platform::startProcess(argc, argv);
  if (odx::platform::startedOutsideShell()) {
    // Started by a double click: the window would show the help and close at once.
    std::cerr << "ondrix is a command-line tool. Open a terminal, such as PowerShell, and run it "
                 "there: ondrix --help\nPress Enter to close this window.\n";
    std::string line;
    std::getline(std::cin, line);
    return 1;
  }
  odx::commands::World world = odx::commands::processWorld({std::cin, std::cout, std::cerr,
                                                            odx::platform::isTerminal(0) ? 0 : -1,
                                                            odx::platform::isTerminal(2) ? 2 : -1});
  // What a command may change for the whole process, done when it asks: only the command knows
  // whether it wants it (ondrix mcp). The rest keep the process as it started, so that ondrix
  // overview | head -1 still ends quietly, by the signal, once head has gone.
  world.process = {.ignoreBrokenPipes = odx::platform::ignoreBrokenPipes};
  int status = odx::commands::Run(args, world);
  std::cout.flush();
  std::cerr.flush();
#if ODX_EXIT_WITHOUT_TEARDOWN
  // Once the output is out, what is left (the engine with its connections and curl's handles,
  // the TLS library's state, the heap) is the system's to free, which it does at once: freeing
  // it piece by piece would take longer than printing the output did. The sanitizer builds
  // tear everything down, so that a leak still shows.
  std::fflush(nullptr);
  std::_Exit(status);
#else
  return status;
#endif
}
