/*
 * Converts between UTF-8 and UTF-16 by calling the system twice, first to measure and then to fill
 * a string of exactly that size; error texts are fetched as UTF-16 and pass through narrow.
 */
#include "platform/windows/utf16.h"

#include "support/ascii.h"
#include "support/strings.h"

namespace odx::platform {

std::wstring widen(std::string_view text) {
  // The system call rejects a length of zero, so empty text is answered here.
  if (text.empty()) return {};
  // The explicit length means text needs no terminating null, and none is counted in size.
  int size =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
  return wide;
}

std::string narrow(std::wstring_view text) {
  if (text.empty()) return {};
  int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                 nullptr, nullptr);
  std::string narrowed(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), narrowed.data(), size,
                      nullptr, nullptr);
  return narrowed;
}

std::string windowsReason(DWORD error) {
  wchar_t* buffer = nullptr;
  // The system allocates the text itself and stores its address in buffer, hence the cast;
  // LocalFree releases it below.
  DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
      reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  if (length == 0) {
    // No English text installed: the user's own language, else the number.
    length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  }
  if (length == 0) return "windows error " + std::to_string(error);
  std::string text = narrow(std::wstring_view(buffer, length));
  LocalFree(buffer);
  // "Access is denied.\r\n" becomes "access is denied".
  return lowerASCII(trimRight(text, ". \r\n"));
}

}  // namespace odx::platform
