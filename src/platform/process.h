// The process's start: its arguments, its environment and its standard streams.
#pragma once

#include <string>
#include <vector>

#include "support/environment.h"

namespace odx::platform {

// Sets the standard streams up for the program and returns its arguments after the program's
// name, as UTF-8. Call it once, first thing in main, after std::ios::sync_with_stdio(false). On
// POSIX systems a stream the program was started without stays one that fails every read and
// write, and keeps its number from whatever the program opens later (a socket, a file). On
// Windows the streams pass bytes unchanged (a line ends in "\n" alone, as elsewhere), text for a
// console is written and read as UTF-16, whatever its code page, and the arguments are taken in
// their UTF-16 form.
std::vector<std::string> startProcess(int argc, char** argv);

// Every variable of this process as it is now, in UTF-8. The first of a name set twice counts,
// as for getenv. Windows' names know no case: they are kept in capitals, as the program looks
// them up ("APPDATA").
Environment processEnvironment();

// From this call on, a write to a pipe whose reader has gone fails (EPIPE) instead of ending
// the process with a signal, for a program that reports the failure itself. Systems without
// that signal fail the write anyway, and there it does nothing.
void ignoreBrokenPipes();

// Whether the program runs in a console window of its own that no shell opened, with every
// standard stream on it: what starting it by a double click in Windows' file manager gives.
// Always false elsewhere.
bool startedOutsideShell();

}  // namespace odx::platform
