#include "platform/process.h"

// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cwchar>
#include <iostream>
#include <streambuf>

#include "platform/windows/utf16.h"
#include "support/ascii.h"

namespace odx::platform {

namespace {

// The program's UTF-8 shown in a console as the characters it means: a console takes text as
// UTF-16, and bytes only in its code page. A character cut between two writes waits for its end.
class ConsoleOutput : public std::streambuf {
 public:
  explicit ConsoleOutput(HANDLE console) : console_(console) {}

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    pending_ += traits_type::to_char_type(c);
    if (pending_.size() >= 4096) writeWhole();
    return c;
  }
  std::streamsize xsputn(const char* text, std::streamsize count) override {
    pending_.append(text, static_cast<size_t>(count));
    if (pending_.size() >= 4096) writeWhole();
    return count;
  }
  int sync() override {
    writeWhole();
    return 0;
  }

 private:
  // Writes every whole character pending, keeping the start of one cut short.
  void writeWhole() {
    size_t end = pending_.size();
    // The last sequence's lead byte lies behind at most three continuation bytes.
    size_t lead = end;
    auto byteAt = [&](size_t at) { return static_cast<unsigned char>(pending_[at]); };
    while (lead > 0 && end - lead < 3 && (byteAt(lead - 1) & 0xC0) == 0x80) --lead;
    if (lead > 0 && byteAt(lead - 1) >= 0xC0) {
      unsigned char first = byteAt(lead - 1);
      size_t length = first >= 0xF0 ? 4 : first >= 0xE0 ? 3 : 2;
      if (end - (lead - 1) < length) end = lead - 1;
    }
    std::wstring wide = widen(std::string_view(pending_).substr(0, end));
    for (size_t at = 0; at < wide.size();) {
      DWORD written = 0;
      if (!WriteConsoleW(console_, wide.data() + at, static_cast<DWORD>(wide.size() - at), &written,
                         nullptr) ||
          written == 0) {
        break;
      }
      at += written;
    }
    pending_.erase(0, end);
  }

  HANDLE console_;
  std::string pending_;
};

// What the user types at a console, read as UTF-16 and handed on as UTF-8, a line at a time,
// with the line ending in "\n" alone. Ctrl+Z at the start of a line ends the input.
class ConsoleInput : public std::streambuf {
 public:
  explicit ConsoleInput(HANDLE console) : console_(console) {}

 protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    wchar_t buffer[1024];
    DWORD read = 0;
    if (!ReadConsoleW(console_, buffer, 1024, &read, nullptr) || read == 0) {
      return traits_type::eof();
    }
    std::wstring_view typed(buffer, read);
    if (typed.front() == L'\x1a') return traits_type::eof();
    line_ = narrow(typed);
    if (line_.ends_with("\r\n")) line_.erase(line_.size() - 2, 1);
    setg(line_.data(), line_.data(), line_.data() + line_.size());
    return traits_type::to_int_type(*gptr());
  }

 private:
  HANDLE console_;
  std::string line_;
};

bool isConsole(HANDLE handle) {
  DWORD mode;
  return handle != INVALID_HANDLE_VALUE && handle != nullptr && GetConsoleMode(handle, &mode);
}

}  // namespace

std::vector<std::string> startProcess(int, char**) {
  // Without this the C runtime would turn every "\n" written into "\r\n", and drop "\r" read.
  for (std::FILE* stream : {stdin, stdout, stderr}) _setmode(_fileno(stream), _O_BINARY);

  // Pipes and files keep the buffers they have: bytes pass unchanged.
  if (HANDLE handle = GetStdHandle(STD_OUTPUT_HANDLE); isConsole(handle)) {
    static ConsoleOutput output(handle);
    std::cout.rdbuf(&output);
  }
  if (HANDLE handle = GetStdHandle(STD_ERROR_HANDLE); isConsole(handle)) {
    static ConsoleOutput errors(handle);
    std::cerr.rdbuf(&errors);
  }
  if (HANDLE handle = GetStdHandle(STD_INPUT_HANDLE); isConsole(handle)) {
    static ConsoleInput input(handle);
    std::cin.rdbuf(&input);
  }

  std::vector<std::string> args;
  int count = 0;
  if (wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count)) {
    for (int i = 1; i < count; ++i) args.push_back(narrow(wide[i]));
    LocalFree(wide);
  }
  return args;
}

Environment processEnvironment() {
  Environment environment;
  wchar_t* block = GetEnvironmentStringsW();
  if (block == nullptr) return environment;
  // NAME=VALUE entries, each ending in a null, the last followed by another.
  std::vector<std::pair<std::string, std::string>> variables;
  for (const wchar_t* entry = block; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
    std::string variable = narrow(entry);
    // "=C:=C:\\folder" and the like: the current folder of each drive, not a variable.
    size_t equals = variable.find('=', 1);
    if (variable.starts_with('=') || equals == std::string::npos) continue;
    variables.emplace_back(upperASCII(variable.substr(0, equals)), variable.substr(equals + 1));
  }
  FreeEnvironmentStringsW(block);
  for (auto it = variables.rbegin(); it != variables.rend(); ++it) {
    environment.set(std::move(it->first), std::move(it->second));
  }
  return environment;
}

void ignoreBrokenPipes() {}

bool startedOutsideShell() {
  DWORD processes[2];
  // A shell shares its console with the programs it starts; a double-clicked program is alone.
  return GetConsoleProcessList(processes, 2) == 1 && isConsole(GetStdHandle(STD_INPUT_HANDLE)) &&
         isConsole(GetStdHandle(STD_OUTPUT_HANDLE)) && isConsole(GetStdHandle(STD_ERROR_HANDLE));
}

}  // namespace odx::platform
