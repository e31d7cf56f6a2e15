#pragma once

#include <string>

namespace zeltrano {

// Where the layer keeps its machine-wide state. With ZELTRANO_ROOT set,
// everything moves below that folder, so that tests and demos run side by
// side without root and without touching the real system.

// /var/lib/zeltrano, or $ZELTRANO_ROOT.
std::string StateFolder();

// /run/zeltrano, or $ZELTRANO_ROOT/run. On Windows, where the service
// writes nothing there but the status window's picture,
// %ProgramData%\Zeltrano (the system's folder for programs' data), or
// $ZELTRANO_ROOT/run.
std::string RuntimeFolder();

// Makes the runtime folder when it is missing; true when it is there for
// the service. On POSIX systems with its missing parents, mode 0755
// (MakeFolders). On Windows with a DACL of SYSTEM and the Administrators
// only, set (not inherited) whether the folder was made now or found, and
// refused when a reparse point stands in its place
// (MakeProtectedFolder).
bool MakeRuntimeFolder();

// The full path of the running executable (GetModuleFileNameA), as the
// system writes it: '/' as separator on POSIX systems, '\' on Windows;
// empty when it cannot be found.
std::string GetModuleFileName();

// The executable's folder with its trailing separator, or, when the path
// has no separator after its first character, the fallback folder that the
// system calls "C:\" (the state folder).
std::string ProgramFolder();

// The folder for the three log files, with a trailing '/'. On POSIX systems
// /var/log/zeltrano, or $ZELTRANO_ROOT/log: programs stay in folders that
// a service must not write. It is made (0755) when it is missing; a folder
// that cannot be made leaves the logs unopened. On Windows the executable's
// folder (ProgramFolder).
std::string LogFolder();

// The log folder's path, without a trailing '/', and nothing made: for what
// names the folder (the systemd unit).
std::string LogFolderPath();

// Tests put the log files of the code under test into a folder of their
// own by naming the executable path that GetModuleFileName reports; an
// empty path restores the real one. Not for production code.
void SetModuleFileNameForTesting(const std::string& path);

// Creates `path` and its missing parents; every folder it creates gets
// exactly `mode`, whatever the process's umask, so that other users reach
// what is inside when the mode lets them. Folders that exist already keep
// their mode. True when `path` exists as a folder afterwards.
bool MakeFolders(const std::string& path, unsigned mode);

}  // namespace zeltrano
