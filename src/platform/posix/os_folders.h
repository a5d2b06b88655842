// Private per-user folders for the POSIX stand-ins of drive C: and the Windows
// directory.
#pragma once

#include <string>

namespace pelnix::platform::posix {

// Creates the folder and its missing parents with mode 0700. Empty on
// success, else why not.
std::string MakeFolders(const std::string& path);

// Empty when `path` is a directory (not a link to one) owned by this user that
// no one else may write to; else why not.
std::string PrivateFolderProblem(const std::string& path);

// A folder named by environment variable `variable`, or else `fallback`:
// created when missing, and refused when others could plant files in it.
// `problem` receives a line when something was refused or could not be made.
std::string ResolveFolder(const char* variable, const std::string& fallback, std::string& problem);

// $XDG_RUNTIME_DIR/pelnix, else ~/.cache/pelnix (or $XDG_CACHE_HOME/pelnix).
std::string DefaultDriveCBase();
// $XDG_DATA_HOME/pelnix, else ~/.local/share/pelnix.
std::string DefaultDataBase();
// $XDG_STATE_HOME/pelnix, else ~/.local/state/pelnix.
std::string DefaultStateBase();

// The executable `name` found on PATH; empty when none.
std::string FindOnPath(const std::string& name);

}  // namespace pelnix::platform::posix
