// What the POSIX twins share about the signals that end a program from outside it (Ctrl-C,
// Ctrl-\, a closed terminal, kill, a timer's alarm, SIGUSR1 and every other signal whose default
// is to end the program): a handler of the program's own that tidies the terminal for a while,
// after which each signal takes the course it had before. POSIX only, so no Windows twin.
#pragma once

#include <csignal>

namespace odx::platform {

class EndingSignalHandlers {
 public:
  // Makes handler the action of each ending signal that the program does not ignore (a signal
  // ignored under nohup stays ignored), keeping the actions it had. While the handler runs, the
  // other ending signals wait.
  void install(void (*handler)(int));

  // Puts back the actions that install kept.
  void remove();

  // For the handler, once it has tidied: puts back the action the signal had before and raises
  // it again, to be delivered when the handler returns. Only calls that are safe in a handler.
  void resignal(int signal);

 private:
  struct sigaction before_[NSIG] = {};
  bool installed_[NSIG] = {};
};

}  // namespace odx::platform
