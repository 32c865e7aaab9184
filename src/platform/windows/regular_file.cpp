#include "platform/regular_file.h"

#include <io.h>
#include <windows.h>

#include <fcntl.h>

#include <cerrno>
#include <memory>
#include <utility>

#include "platform/windows/handle.h"
#include "platform/windows/utf16.h"

namespace odx::platform {

namespace {

std::unexpected<FileProblem> problem(FileProblem::Kind kind, int err = 0, mode_t mode = 0) {
  return std::unexpected(FileProblem{kind, err, mode});
}

// The C library's number for why a file could not be opened or read, for systemReason.
int errnoOf(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
      return EACCES;
    default:
      return EIO;
  }
}

// The file at the path opened for reading, as other programs may go on writing or deleting it;
// unreadable, with the system's reason, when it can't be.
std::expected<Handle, FileProblem> openToRead(const std::wstring& path) {
  Handle file(CreateFileW(path.c_str(), GENERIC_READ,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) {
    file.release();
    return problem(FileProblem::Kind::unreadable, errnoOf(GetLastError()));
  }
  return file;
}

}  // namespace

std::string_view fileKindName(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISCHR(mode)) return "a device";
  return "not a regular file";
}

std::expected<RegularFile, FileProblem> readRegularFile(const std::string& path, size_t maxBytes) {
  using Kind = FileProblem::Kind;
  const std::wstring wide = widen(path);
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES)
    return problem(Kind::unreadable, errnoOf(GetLastError()));
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return problem(Kind::notAFile, 0, S_IFDIR);
  auto opened = openToRead(wide);
  if (!opened) return std::unexpected(opened.error());
  Handle file = std::move(*opened);
  // A console, a pipe or a device: none is read.
  if (GetFileType(file.get()) != FILE_TYPE_DISK) return problem(Kind::notAFile, 0, S_IFCHR);

  RegularFile regular{};
  regular.info.st_mode = S_IFREG;
  char buffer[4096];
  for (;;) {
    DWORD read = 0;
    if (!ReadFile(file.get(), buffer, sizeof buffer, &read, nullptr)) {
      return problem(Kind::unreadable, errnoOf(GetLastError()));
    }
    if (read == 0) break;
    regular.content.append(buffer, read);
    if (regular.content.size() > maxBytes) return problem(Kind::tooLarge);
  }
  regular.info.st_size = static_cast<decltype(regular.info.st_size)>(regular.content.size());
  return regular;
}

std::expected<std::FILE*, FileProblem> openFileOrPipe(const std::string& path) {
  using Kind = FileProblem::Kind;
  const std::wstring wide = widen(path);
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    return problem(Kind::notAFile, 0, S_IFDIR);
  }
  auto opened = openToRead(wide);
  if (!opened) return std::unexpected(opened.error());
  Handle file = std::move(*opened);
  // NUL (also as nul.txt), COM1, AUX and the console are devices: none is read.
  const DWORD type = GetFileType(file.get());
  if (type != FILE_TYPE_DISK && type != FILE_TYPE_PIPE) return problem(Kind::notAFile, 0, S_IFCHR);
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file.get()), _O_RDONLY | _O_BINARY);
  if (fd < 0) return problem(Kind::unreadable, EMFILE);
  file.release();
  std::FILE* stream = _fdopen(fd, "rb");
  if (stream == nullptr) {
    _close(fd);
    return problem(Kind::unreadable, EMFILE);
  }
  return stream;
}

}  // namespace odx::platform
