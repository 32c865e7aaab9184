// The escaping that puts the caller's texts into a request's URL: path segments and query
// strings.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace odx::httpapi {

// One URL path segment: ASCII letters, digits and - _ . ~ $ & + : = @ stay, every other byte
// becomes %XX in upper-case hexadecimal. A segment that is only "." or ".." has its dots
// escaped too, so that it cannot stand for the current or the parent folder.
std::string escapePathSegment(std::string_view segment);

// A query string: pairs sorted by name, names and values escaped for a query (letters, digits
// and -_.~ stay, a blank becomes +, other bytes %XX), joined by "&".
std::string encodeQuery(const std::map<std::string, std::string>& query);

}  // namespace odx::httpapi
