#pragma once

#include <string>

namespace zeltrano {

// The access of the folder in which the service writes outside its program
// folder: full control for SYSTEM and the Administrators, passed on to the
// files and folders made inside; nobody else has any access, and nothing is
// inherited from the folder above (a protected DACL).
inline constexpr char kProtectedFolderSecurity[] = "D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";

// Makes the folder `path` (its parent must exist) with that DACL, or takes
// the folder that exists there and sets that DACL on it. Refused (false,
// with the thread's last error) when what stands at `path` is a reparse
// point (a junction or a symbolic link, never followed) or no folder, and
// when the folder's owner is neither SYSTEM, the Administrators nor the
// process's own account, since an owner may always change the DACL again.
bool MakeProtectedFolder(const std::string& path);

}  // namespace zeltrano
