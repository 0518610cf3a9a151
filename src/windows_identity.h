// What tells two open files apart on Windows, as far as their volumes say:
// the list and the output are compared by it.
#ifndef AREASTAMP_WINDOWS_IDENTITY_H
#define AREASTAMP_WINDOWS_IDENTITY_H

#include <windows.h>

#include <array>
#include <cstdint>
#include <string>

namespace areastamp {

// Each part is filled where its query worked; an ID or index of 0 counts
// as none.
struct FileIdentity {
  bool has_file_id = false;  // FileIdInfo: unique also on ReFS
  std::uint64_t file_volume = 0;
  std::array<unsigned char, 16> file_id{};
  bool has_index = false;  // the volume serial and 64-bit file index
  DWORD volume = 0;
  std::uint64_t index = 0;
  std::wstring final_path;  // normalised, by volume device; empty: unknown
};

// Queries what the volume gives of the identity of an open file.
FileIdentity identity_of(HANDLE file);

// True unless the two are known to be different files: the strongest
// identity both have differs (the file IDs, else the serials and indexes,
// else the final paths, compared without regard to case). Nothing in
// common at all: they cannot be told apart.
bool may_be_same_file(const FileIdentity& a, const FileIdentity& b);

}  // namespace areastamp

#endif
