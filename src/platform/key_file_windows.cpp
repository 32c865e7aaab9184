/*
 * Reads, replaces and deletes the saved key through Win32 calls, widening UTF-8 paths to UTF-16
 * for them. A save makes the folder, writes the content to a newly created file beside the key,
 * flushes and closes it, then renames it over the key. Handles close themselves through
 * unique_ptr, and failures come back as results with the system's reason.
 */
#include "platform/key_file.h"

#include <windows.h>

#include <fmt/format.h>

#include <filesystem>
#include <memory>

#include "platform/key_file_names.h"
#include "platform/paths.h"
#include "platform/utf16_windows.h"
#include "support/ascii.h"

namespace odx::platform {

namespace {

Error windowsError(std::string_view operation, std::string_view path, DWORD error) {
  return Error(fmt::format("{} {}: {}", operation, path, windowsReason(error)));
}

struct HandleCloser {
  void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

// CreateFileW reports failure with INVALID_HANDLE_VALUE, which is not null. Mapping it to null
// lets callers test the handle with !file and keeps HandleCloser from being run on it.
Handle opened(HANDLE handle) {
  return Handle(handle == INVALID_HANDLE_VALUE ? nullptr : handle);
}

// Temporary files that an earlier save left behind when it was killed before renaming its file
// into place, each holding a key.
void removeStaleTemporaries(const std::string& folder) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(pathFromUtf8(folder), error)) {
    if (isTemporaryName(utf8FromPath(entry.path().filename())) && entry.is_regular_file(error)) {
      DeleteFileW(entry.path().c_str());
    }
  }
}

Result<> makeFolders(const std::string& folder) {
  std::error_code error;
  // Folders that exist already are no error here, so each save can call this.
  std::filesystem::create_directories(pathFromUtf8(folder), error);
  if (error) return fail(fmt::format("mkdir {}: {}", folder, lowerASCII(error.message())));
  return {};
}

Result<> writeAll(HANDLE file, const std::string& path, std::string_view content) {
  // WriteFile may take fewer bytes than it was given, so the loop goes on from where the last
  // write ended.
  while (!content.empty()) {
    DWORD written = 0;
    if (!WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr)) {
      return fail(windowsError("write", path, GetLastError()));
    }
    content.remove_prefix(written);
  }
  // The flush has to come before the caller's rename, or a crash could leave the new name on
  // content that never reached the disk.
  if (!FlushFileBuffers(file)) return fail(windowsError("sync", path, GetLastError()));
  return {};
}

}  // namespace

std::optional<std::string> userConfigFolder(const Environment& environment) {
  std::string appData = environment.get("APPDATA");
  if (appData.empty()) return std::nullopt;
  return appData;
}

Result<std::optional<std::string>> readKeyFile(const std::string& path, size_t maxBytes) {
  std::wstring wide = widen(path);
  DWORD attributes = GetFileAttributesW(wide.c_str());
  // Whatever the reason the attributes can't be had, the answer is "no key", not an error.
  if (attributes == INVALID_FILE_ATTRIBUTES) return std::nullopt;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
    return fail(fmt::format("Couldn't read the key: {} is a folder, not a file.", path));
  }
  // Sharing all three kinds of access keeps this read from blocking another process that opens the
  // file to write or delete it.
  Handle file = opened(CreateFileW(wide.c_str(), GENERIC_READ,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return std::nullopt;
  // The attributes ruled out only folders; the type of the open handle rules out devices and
  // pipes.
  if (GetFileType(file.get()) != FILE_TYPE_DISK) {
    return fail(fmt::format("Couldn't read the key: {} is a device, not a file.", path));
  }
  std::string content;
  char buffer[4096];
  for (;;) {
    DWORD read = 0;
    // A read that fails midway discards what came before it, so half a key is never returned.
    if (!ReadFile(file.get(), buffer, sizeof buffer, &read, nullptr)) return std::nullopt;
    if (read == 0) return content;
    content.append(buffer, read);
    // Exactly maxBytes is still accepted: with a limit of 4096, a file of 4096 bytes passes and
    // one of 4097 fails.
    if (content.size() > maxBytes) {
      return fail(fmt::format("Couldn't read the key: {} holds more than {} KiB, more than a key.",
                              path, maxBytes >> 10));
    }
  }
}

// The new content goes to a temporary file beside the key, flushed to the disk, which then
// replaces the key file by a rename that is written through before it returns: after a crash
// the file holds the old key or the new one.
Result<> writeKeyFile(const std::string& path, std::string_view content) {
  std::string folder = utf8FromPath(pathFromUtf8(path).parent_path());
  if (auto made = makeFolders(folder); !made) return made;
  removeStaleTemporaries(folder);

  std::string temporary;
  Handle file;
  // CREATE_NEW refuses a name that is taken, so a clash never overwrites another save's copy. Only
  // a clash leads to another try, up to 100 names; any other failure ends the save.
  for (int attempt = 0; attempt < 100 && !file; ++attempt) {
    temporary = temporaryName(folder);
    file = opened(CreateFileW(widen(temporary).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file && GetLastError() != ERROR_FILE_EXISTS) {
      return fail(windowsError("open", path, GetLastError()));
    }
  }
  if (!file) return fail(windowsError("open", path, ERROR_FILE_EXISTS));
  auto written = writeAll(file.get(), path, content);
  // The file was opened without sharing, so the handle must be closed before the rename or the
  // deletion below can open it.
  file.reset();
  if (written && !MoveFileExW(widen(temporary).c_str(), widen(path).c_str(),
                              MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    written = fail(windowsError(fmt::format("rename {}", temporary), path, GetLastError()));
  }
  // After a failed write or rename the temporary file goes, so that no copy of the key stays
  // behind; the old key file has not been replaced.
  if (!written) DeleteFileW(widen(temporary).c_str());
  return written;
}

Result<> removeKeyFile(const std::string& path) {
  removeStaleTemporaries(utf8FromPath(pathFromUtf8(path).parent_path()));
  if (DeleteFileW(widen(path).c_str())) return {};
  // The code is taken at once, before another call can change it. A missing file or folder means
  // there is nothing left to remove.
  DWORD error = GetLastError();
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return {};
  return fail(windowsError("remove", path, error));
}

}  // namespace odx::platform
