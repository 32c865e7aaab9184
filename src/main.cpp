#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "commands/tree.h"
#include "commands/world.h"

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  std::vector<std::string> args(argv + 1, argv + argc);
  odx::commands::World world = odx::commands::processWorld({std::cin, std::cout, std::cerr,
                                                            odx::terminal::isTerminal(0) ? 0 : -1,
                                                            odx::terminal::isTerminal(2) ? 2 : -1});
  int status = odx::commands::Run(args, world);
  std::cout.flush();
  std::cerr.flush();
  return status;
}
