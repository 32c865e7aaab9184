/*
 * Finds the user's configuration folder, and reads, replaces and removes a key file. Saving makes
 * the folder, clears leftover temporaries, writes and flushes a new one, and renames it over the
 * key; removal clears such leftovers too, as each may hold a key. Failed steps of a save or a
 * removal come back as errors that name the operation and the path.
 */
#include "platform/key_file.h"

#include <windows.h>

#include <fmt/format.h>

#include <filesystem>
#include <memory>

#include "platform/key_file_names.h"
#include "platform/paths.h"
#include "platform/regular_file.h"
#include "platform/windows/handle.h"
#include "platform/windows/known_folder.h"
#include "platform/windows/utf16.h"
#include "support/ascii.h"

namespace odx::platform {

namespace {

Error windowsError(std::string_view operation, std::string_view path, DWORD error) {
  return Error(fmt::format("{} {}: {}", operation, path, windowsReason(error)));
}

// CreateFileW reports failure as INVALID_HANDLE_VALUE, which is not null: kept as it is, it would
// make the Handle test true and be passed to CloseHandle.
Handle opened(HANDLE handle) {
  return Handle(handle == INVALID_HANDLE_VALUE ? nullptr : handle);
}

// Temporary files that earlier saves left behind when they were killed before renaming their
// file into place, each holding a key.
void removeStaleTemporaries(const std::string& folder) {
  // A folder that cannot be opened gives an empty iteration, and a file that cannot be deleted
  // stays; neither is reported to the caller.
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(pathFromUtf8(folder), error)) {
    if (isStaleCopy(entry.path()) && entry.is_regular_file(error)) {
      DeleteFileW(entry.path().c_str());
    }
  }
}

Result<> makeFolders(const std::string& folder) {
  std::error_code error;
  std::filesystem::create_directories(pathFromUtf8(folder), error);
  if (error) return fail(fmt::format("mkdir {}: {}", folder, lowerASCII(error.message())));
  return {};
}

Result<> writeAll(HANDLE file, const std::string& path, std::string_view content) {
  while (!content.empty()) {
    DWORD written = 0;
    if (!WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr)) {
      return fail(windowsError("write", path, GetLastError()));
    }
    // After a short write the loop goes on with the rest.
    content.remove_prefix(written);
  }
  // Without the flush, the rename could reach the disk before the content does.
  if (!FlushFileBuffers(file)) return fail(windowsError("sync", path, GetLastError()));
  return {};
}

}  // namespace

std::optional<std::string> userConfigFolder(const Environment& environment) {
  return userFolder(environment, "APPDATA", FOLDERID_RoamingAppData);
}

Result<std::optional<std::string>> readKeyFile(const std::string& path, size_t maxBytes) {
  auto file = readRegularFile(path, maxBytes);
  if (!file) return unreadKeyFile(file.error(), path, maxBytes);
  return std::move(file->content);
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
  for (int attempt = 0; attempt < 100 && !file; ++attempt) {
    temporary = temporaryName(folder);
    // CREATE_NEW fails rather than reuse a file that exists. Sharing nothing keeps another save's
    // removeStaleTemporaries from deleting this file while the handle is open.
    file = opened(CreateFileW(widen(temporary).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
    // Only a name already taken earns another try, up to 100 in all; other errors end the save at
    // once.
    if (!file && GetLastError() != ERROR_FILE_EXISTS) {
      return fail(windowsError("open", path, GetLastError()));
    }
  }
  if (!file) return fail(windowsError("open", path, ERROR_FILE_EXISTS));
  auto written = writeAll(file.get(), path, content);
  // Closed before the rename and the deletion: as the file is opened without sharing, neither
  // would succeed while the handle is open.
  file.reset();
  if (written && !MoveFileExW(widen(temporary).c_str(), widen(path).c_str(),
                              MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    written = fail(windowsError(fmt::format("rename {}", temporary), path, GetLastError()));
  }
  // After a failed write or rename the temporary may hold the new key, so it does not stay behind.
  if (!written) DeleteFileW(widen(temporary).c_str());
  return written;
}

Result<> removeKeyFile(const std::string& path) {
  removeStaleTemporaries(utf8FromPath(pathFromUtf8(path).parent_path()));
  if (DeleteFileW(widen(path).c_str())) return {};
  DWORD error = GetLastError();
  // A key file that is already missing, or whose folder is, counts as removed.
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return {};
  return fail(windowsError("remove", path, error));
}

}  // namespace odx::platform
