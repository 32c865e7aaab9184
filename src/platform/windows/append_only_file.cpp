#include "platform/append_only_file.h"

#include <io.h>
#include <windows.h>

#include <fcntl.h>

#include <string>
#include <utility>

#include "platform/windows/utf16.h"

namespace odx::platform {

namespace {

HANDLE handleOf(int fd) {
  return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

}  // namespace

// Opened for appending only (FILE_APPEND_DATA), so that the system puts each write at the end
// of the file in one step, whoever else writes to it. The folder's access rules apply.
Result<AppendOnlyFile> AppendOnlyFile::open(const std::string& path) {
  HANDLE file = CreateFileW(platform::widen(path).c_str(), FILE_APPEND_DATA,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return fail(platform::windowsReason(GetLastError()));
  // A device (NUL, COM1) or a pipe takes the lines nowhere a trail is kept.
  if (GetFileType(file) != FILE_TYPE_DISK) {
    CloseHandle(file);
    return fail("it is a device, not a file.");
  }
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_APPEND | _O_BINARY);
  if (fd < 0) {
    CloseHandle(file);
    return fail("the C runtime has no room for another file");
  }
  return AppendOnlyFile(fd);
}

AppendOnlyFile::AppendOnlyFile(AppendOnlyFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)) {}

AppendOnlyFile& AppendOnlyFile::operator=(AppendOnlyFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) _close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

AppendOnlyFile::~AppendOnlyFile() {
  if (fd_ >= 0) _close(fd_);
}

Result<> AppendOnlyFile::appendLine(std::string_view line) const {
  std::string whole(line);
  whole += '\n';
  DWORD written = 0;
  if (!WriteFile(handleOf(fd_), whole.data(), static_cast<DWORD>(whole.size()), &written,
                 nullptr)) {
    return fail(platform::windowsReason(GetLastError()));
  }
  if (written != whole.size()) {
    return fail("only " + std::to_string(written) + " of " + std::to_string(whole.size()) +
                " bytes were written");
  }
  return {};
}

}  // namespace odx::platform
