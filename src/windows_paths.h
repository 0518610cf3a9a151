// Paths on Windows: the full and long forms the system is handed, the
// names a lookup never queries, and the path an open handle's file has.
#ifndef AREASTAMP_WINDOWS_PATHS_H
#define AREASTAMP_WINDOWS_PATHS_H

#include <windows.h>

#include <string>
#include <string_view>

namespace areastamp {

// The full path of a typed one, as Windows itself would form it (the
// current folder, that of a drive for "C:", "." and "..", "/" as "\\",
// trailing dots and blanks dropped, device names); empty when it fails.
std::wstring full_path(const std::wstring& typed);

// The path to hand the system for a full path, one that GetFullPathNameW
// gave: with the "\\?\" prefix that lifts the limit of MAX_PATH units,
// "\\?\UNC\" for a share. A path that has a prefix already ("\\?\",
// "\\.\" for a device, "\??\") or is not full is given back as it is.
std::wstring long_path(std::wstring_view full);

// The path to open for one the user typed (in UTF-16): as typed while its
// full path is shorter than MAX_PATH, which Windows takes as it always
// has, else long_path() of the full path. Typed with "\\?\" or "\??\":
// as typed, since those take no normalisation.
std::wstring path_to_open(const std::wstring& typed);

// What each name in the directory typed is appended to: the long path of
// the folder and a "\\", as Windows would resolve the folder in a path to
// one of its files. Empty, to find nothing, for an empty path or one that
// cannot be resolved.
std::wstring directory_prefix(const std::wstring& typed);

// The same path in the system's own form ("\??\C:\..."), which a handle's
// rename takes, for one with a prefix ("\\?\", "\\.\", "\??\"); empty
// for any other.
std::wstring native_path(std::wstring_view long_form);

// False for a name that would reach outside the directory, into a stream
// or to a device: one that holds "\", "/" or ":", ends in a dot or a blank,
// or is a reserved device name (CON, PRN, AUX, NUL, COM1 to COM9, LPT1 to
// LPT9), with or without an extension. Such a name is never queried.
bool is_plain_file_name(std::wstring_view name);

// A file's path as the system takes it ("\\?\C:\...").
inline constexpr DWORD kDosPath = FILE_NAME_NORMALIZED | VOLUME_NAME_DOS;

// The path a handle's file has, links followed, in the form flags ask for;
// empty when the volume cannot say.
std::wstring final_path_of(HANDLE file, DWORD flags);

// A path's folder and last part; the folder is empty for a bare name.
void split(const std::wstring& path, std::wstring* folder, std::wstring* name);

}  // namespace areastamp

#endif
