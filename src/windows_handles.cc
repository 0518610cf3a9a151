#include "windows_handles.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "windows_paths.h"

namespace areastamp {

namespace {

class HandleSource : public ByteSource {
 public:
  explicit HandleSource(HANDLE handle) : handle_(handle) {}
  IoResult read(char* buffer, std::size_t size) override {
    DWORD done = 0;
    // A successful read of 0 bytes is the end of a file and passes through as such.
    if (ReadFile(handle_.get(), buffer, transfer_size(size), &done, nullptr))
      return {done};
    // The writing end of a pipe was closed: the list ends there.
    if (GetLastError() == ERROR_BROKEN_PIPE) return {0};
    return kIoFailed;
  }

 private:
  Handle handle_;
};

class HandleSink : public ByteSink {
 public:
  // owned: closed with the sink; else its owner keeps it, and closing the
  // sink flushes it.
  HandleSink(HANDLE handle, bool owned)
      : handle_(handle), owned_(owned ? handle : INVALID_HANDLE_VALUE) {}
  IoResult write(const char* buffer, std::size_t size) override {
    DWORD done = 0;
    // A short count is returned as it is; the caller has to write the rest.
    if (WriteFile(handle_, buffer, transfer_size(size), &done, nullptr))
      return {done};
    return kIoFailed;
  }
  bool close() override {
    if (owned_) return owned_.close();
    return FlushFileBuffers(handle_) != 0;
  }

 private:
  HANDLE handle_;
  Handle owned_;
};

}  // namespace

bool set_delete_on_close(HANDLE file, bool remove) {
  FILE_DISPOSITION_INFO info{};
  info.DeleteFile = remove ? TRUE : FALSE;
  return SetFileInformationByHandle(file, FileDispositionInfo, &info,
                                    sizeof info) != 0;
}

bool rename_over(HANDLE file, const std::wstring& target, bool replace) {
  const std::wstring native = native_path(target);
  if (native.empty()) return false;
  const std::size_t name_bytes = native.size() * sizeof(wchar_t);
  // FILE_RENAME_INFO ends in the name, NUL after it; kept aligned for its
  // handle member.
  const std::size_t size =
      offsetof(FILE_RENAME_INFO, FileName) + name_bytes + sizeof(wchar_t);
  std::vector<std::uint64_t> room((size + 7) / 8);
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(room.data());
  info->ReplaceIfExists = replace ? TRUE : FALSE;
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(name_bytes);
  std::memcpy(info->FileName, native.c_str(), name_bytes + sizeof(wchar_t));
  return SetFileInformationByHandle(file, FileRenameInfo, info,
                                    static_cast<DWORD>(size)) != 0;
}

bool set_length(HANDLE file, std::int64_t length) {
  LARGE_INTEGER at;
  at.QuadPart = length;
  // SetEndOfFile cuts or extends at the file pointer, so the pointer moves first and stays there:
  // after a cut to 0, writing starts at the beginning.
  return SetFilePointerEx(file, at, nullptr, FILE_BEGIN) && SetEndOfFile(file);
}

std::unique_ptr<ByteSource> make_handle_source(HANDLE handle) {
  return std::make_unique<HandleSource>(handle);
}

std::unique_ptr<ByteSink> make_handle_sink(HANDLE handle) {
  return std::make_unique<HandleSink>(handle, true);
}

std::unique_ptr<ByteSink> make_flushed_sink(HANDLE handle) {
  return std::make_unique<HandleSink>(handle, false);
}

}  // namespace areastamp
