/*
 * Gathers up to three kinds of identity from an open handle, then compares two such sets by the
 * strongest kind both hold. The queries are independent: one that fails leaves its part at the
 * defaults, and the flags and the empty path tell the comparison what to pass over.
 */
#include "windows_identity.h"

#include <cstring>

#include "windows_paths.h"

namespace areastamp {

FileIdentity identity_of(HANDLE file) {
  FileIdentity identity;
  // A zero ID or index is no file's on NTFS: a volume that gives it gives
  // nothing that tells files apart.
  FILE_ID_INFO id;
  if (GetFileInformationByHandleEx(file, FileIdInfo, &id, sizeof id)) {
    std::memcpy(identity.file_id.data(), id.FileId.Identifier,
                identity.file_id.size());
    identity.file_volume = id.VolumeSerialNumber;
    identity.has_file_id = identity.file_id != decltype(identity.file_id){};
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileInformationByHandle(file, &info)) {
    identity.volume = info.dwVolumeSerialNumber;
    // Widened before the shift, since a DWORD cannot be shifted by 32: high 1 and low 2 give
    // 0x100000002.
    identity.index =
        std::uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow;
    identity.has_index = identity.index != 0;
  }
  identity.final_path =
      final_path_of(file, FILE_NAME_NORMALIZED | VOLUME_NAME_NT);
  return identity;
}

bool may_be_same_file(const FileIdentity& a, const FileIdentity& b) {
  // The first kind both sides have settles the answer; weaker kinds are not consulted after it.
  if (a.has_file_id && b.has_file_id)
    return a.file_volume == b.file_volume && a.file_id == b.file_id;
  if (a.has_index && b.has_index)
    return a.volume == b.volume && a.index == b.index;
  if (!a.final_path.empty() && !b.final_path.empty())
    return CompareStringOrdinal(
               a.final_path.data(), static_cast<int>(a.final_path.size()),
               b.final_path.data(), static_cast<int>(b.final_path.size()),
               TRUE) == CSTR_EQUAL;
  return true;
}

}  // namespace areastamp
