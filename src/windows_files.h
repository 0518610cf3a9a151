// The list and the output of a run on Windows: the output written to a new
// file beside OUT that takes OUT's place with its rights, or copied into
// OUT where that cannot be.
#ifndef AREASTAMP_WINDOWS_FILES_H
#define AREASTAMP_WINDOWS_FILES_H

#include <memory>
#include <string>

#include "platform.h"
#include "windows_identity.h"

namespace areastamp {

class WindowsInput : public Input {
 public:
  // Null when path cannot be opened for reading or is a directory.
  static std::unique_ptr<WindowsInput> open(const char* path);

  ByteSource& source() override { return *source_; }
  std::unique_ptr<Output> open_output(const char* path) const override;
  // Only a disk file has an identity, a folder and a name (links followed).
  bool disk() const { return disk_; }
  const FileIdentity& identity() const { return identity_; }
  const std::wstring& folder() const { return folder_; }
  const std::wstring& name() const { return name_; }

 private:
  explicit WindowsInput(std::unique_ptr<ByteSource> source)
      : source_(std::move(source)) {}
  std::unique_ptr<ByteSource> source_;
  bool disk_ = false;
  FileIdentity identity_;
  std::wstring folder_;
  std::wstring name_;
};

// Removes the run's new file where it is not marked to go when its handle
// closes, allocating nothing: for a run that ends at once for want of
// memory, on whichever thread found it short.
void remove_unmarked_new_file() noexcept;

// Null when path cannot be written (see Input::open_output).
std::unique_ptr<Output> open_windows_output(const char* path,
                                            const WindowsInput& list);

}  // namespace areastamp

#endif
