// What the POSIX twins share about the signals that end a program from a terminal (Ctrl-C,
// Ctrl-\, a closed terminal, kill): a handler of the program's own that tidies the terminal for a
// while, after which each signal takes the course it had before. POSIX only, so no Windows twin.
#pragma once

#include <csignal>
#include <iterator>

namespace odx::platform {

class EndingSignalHandlers {
 public:
  // Makes handler the action of each ending signal that the program does not ignore (a signal
  // ignored under nohup stays ignored), keeping the actions it had.
  void install(void (*handler)(int));

  // Puts back the actions that install kept.
  void remove();

  // For the handler, once it has tidied: puts back the action the signal had before and raises
  // it again, to be delivered when the handler returns. Only calls that are safe in a handler.
  void resignal(int signal);

 private:
  static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
  struct sigaction before_[std::size(kSignals)] = {};
  bool installed_[std::size(kSignals)] = {};
};

}  // namespace odx::platform
