#include <curl/curl.h>
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "commands/tree.h"

int main(int argc, char** argv) {
  // libcurl's global set-up must happen once, before any thread starts.
  curl_global_init(CURL_GLOBAL_DEFAULT);
  std::ios::sync_with_stdio(false);
  std::vector<std::string> args(argv + 1, argv + argc);
  odx::commands::IO io{std::cin, std::cout, std::cerr, odx::terminal::isTerminal(0) ? 0 : -1};
  int status = odx::commands::Run(args, io);
  std::cout.flush();
  std::cerr.flush();
  return status;
}
