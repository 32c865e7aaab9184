/*
 * Turns text in a named character set into UTF-8 by way of UTF-16: the name is looked up as a
 * Windows code page, the system decodes the bytes, and the result is narrowed. An unknown name, or
 * bytes that the converter rejects, give no value, which is distinct from the empty string that
 * empty input gives.
 */
#include "platform/charset.h"

#include <windows.h>

#include <algorithm>
#include <utility>

#include "platform/windows/utf16.h"
#include "support/ascii.h"

namespace odx::platform {

namespace {

// The IANA names of the sets that mail uses, and the Windows code page of each.
constexpr std::pair<std::string_view, UINT> codePages[] = {
    {"utf-8", CP_UTF8},     {"us-ascii", 20127},     {"ascii", 20127},       {"iso-8859-1", 28591},
    {"latin1", 28591},      {"iso-8859-2", 28592},   {"latin2", 28592},      {"iso-8859-3", 28593},
    {"iso-8859-4", 28594},  {"iso-8859-5", 28595},   {"iso-8859-6", 28596},  {"iso-8859-7", 28597},
    {"iso-8859-8", 28598},  {"iso-8859-8-i", 28598}, {"iso-8859-9", 28599},  {"iso-8859-13", 28603},
    {"iso-8859-15", 28605}, {"windows-874", 874},    {"tis-620", 874},       {"windows-1250", 1250},
    {"cp1250", 1250},       {"windows-1251", 1251},  {"cp1251", 1251},       {"windows-1252", 1252},
    {"cp1252", 1252},       {"windows-1253", 1253},  {"cp1253", 1253},       {"windows-1254", 1254},
    {"cp1254", 1254},       {"windows-1255", 1255},  {"cp1255", 1255},       {"windows-1256", 1256},
    {"cp1256", 1256},       {"windows-1257", 1257},  {"cp1257", 1257},       {"windows-1258", 1258},
    {"cp1258", 1258},       {"koi8-r", 20866},       {"koi8-u", 21866},      {"ibm437", 437},
    {"cp437", 437},         {"ibm850", 850},         {"cp850", 850},         {"ibm866", 866},
    {"cp866", 866},         {"macintosh", 10000},    {"shift_jis", 932},     {"windows-31j", 932},
    {"cp932", 932},         {"euc-jp", 20932},       {"iso-2022-jp", 50220}, {"gb2312", 936},
    {"gbk", 936},           {"cp936", 936},          {"gb18030", 54936},     {"big5", 950},
    {"euc-kr", 949},        {"ks_c_5601-1987", 949},
};

// Sets whose letters may come as a base and a combining mark, composed as iconv composes them.
bool composes(UINT codePage) {
  return codePage == 1255 || codePage == 1258;
}

std::optional<UINT> codePageOf(std::string_view charset) {
  // The name is lowered before the search, so the table's names must be in lower case: "UTF-8"
  // finds CP_UTF8. Only a whole name matches, and nothing is trimmed from it.
  std::string name = lowerASCII(charset);
  for (auto [known, codePage] : codePages) {
    if (name == known) return codePage;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> convertToUtf8(std::string_view charset, std::string_view bytes) {
  std::optional<UINT> codePage = codePageOf(charset);
  if (!codePage) return std::nullopt;
  // MultiByteToWideChar fails on a length of zero, so empty input is answered here. The name has
  // been checked by then: an unknown set gives no value even for no bytes.
  if (bytes.empty()) return std::string();
  // Windows maps every byte of US-ASCII, folding the upper half onto the lower.
  if (*codePage == 20127 &&
      std::any_of(bytes.begin(), bytes.end(), [](char c) { return (c & 0x80) != 0; })) {
    return std::nullopt;
  }
  // ISO-2022-JP's converter refuses the flag that rejects invalid bytes.
  DWORD flags = *codePage == 50220 ? 0 : MB_ERR_INVALID_CHARS;
  const int length = static_cast<int>(bytes.size());
  // This call only measures, in UTF-16 units, and the next one fills a buffer of that size. As the
  // length is passed in, no terminating null is counted.
  int size = MultiByteToWideChar(*codePage, flags, bytes.data(), length, nullptr, 0);
  if (size <= 0) return std::nullopt;
  std::wstring wide(static_cast<size_t>(size), L'\0');
  MultiByteToWideChar(*codePage, flags, bytes.data(), length, wide.data(), size);
  if (composes(*codePage)) {
    // The first size is an estimate that may exceed the real length, so the second call's count
    // decides how much is kept. When either call fails, the text goes on uncomposed.
    int composed = NormalizeString(NormalizationC, wide.data(), size, nullptr, 0);
    if (composed > 0) {
      std::wstring normal(static_cast<size_t>(composed), L'\0');
      composed = NormalizeString(NormalizationC, wide.data(), size, normal.data(), composed);
      if (composed > 0) wide.assign(normal.data(), static_cast<size_t>(composed));
    }
  }
  return narrow(wide);
}

}  // namespace odx::platform
