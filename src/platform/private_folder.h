// A folder the program keeps files in and reads them back from, trusting what it finds there
// (the cache of names that a Tab offers): one that no one but the user could have filled.
#pragma once

#include <string>

namespace odx::platform {

// Whether the folder is the user's alone to change: on POSIX systems a folder of the user's
// own that neither its group nor anyone else may write, standing at the path itself or reached
// through a link of the user's own (or root's), never through another user's link; on Windows
// a folder, whose access rules in the user's profile keep others out.
bool isPrivateFolder(const std::string& path);

// Makes the folder when it is missing (its missing parents as the system makes them), only
// the user's to open (0700) on POSIX systems, and closes a folder of the user's own at the path
// that others may read to them; one that others may write stays as it is, as they may have put
// files there already. Follows no link to change what it leads to. Whether the folder is
// private then, as isPrivateFolder says.
bool makePrivateFolder(const std::string& path);

}  // namespace odx::platform
