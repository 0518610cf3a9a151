// An in-memory platform: lists, directory entries and the error stream held
// in strings, with switches to make reads, writes and the close fail. Used by
// the tests, the fuzz target and the benchmarks.
#ifndef AREASTAMP_MEMORY_PLATFORM_H
#define AREASTAMP_MEMORY_PLATFORM_H

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "any_case.h"
#include "case_index.h"
#include "platform.h"

namespace areastamp {

// Hands out data in chunks of at most chunk bytes; read number fail_at
// (counting from 1) fails, and every read after it too.
class MemorySource : public ByteSource {
 public:
  explicit MemorySource(std::string_view data, std::size_t chunk = 1 << 16)
      : data_(data), chunk_(chunk) {}
  IoResult read(char* buffer, std::size_t size) override;

  int fail_at = 0;

 private:
  std::string_view data_;
  std::size_t chunk_;
  std::size_t offset_ = 0;
  int reads_ = 0;
};

class MemorySink : public ByteSink {
 public:
  explicit MemorySink(std::string* out) : out_(out) {}
  IoResult write(const char* buffer, std::size_t size) override;
  bool close() override;

  int fail_at = 0;            // write number n (from 1) fails, and later ones
  std::size_t max_write = 0;  // writes no more than this at once (0: all)
  bool fail_close = false;
  int writes = 0;
  bool closed = false;

 private:
  std::string* out_;
};

// Names with their status, found by the program's own any-case rule, with
// switches to make the listing and the status queries fail. Safe to query
// from several threads once the last name is added and the switches set.
class MemoryDirectory : public AnyCaseDirectory {
 public:
  // A fixed key by default, so that runs can be repeated exactly.
  explicit MemoryDirectory(HashKey key = {0x5eed, 0xcafe})
      : AnyCaseDirectory(key) {}

  void add(std::string_view name, FileStatus status);
  Found find(std::string_view lower, std::string_view spelled,
             FileStatus* status) override;

  std::atomic<int> queries{0};  // calls of find()
  // Each answer takes up to this long, a time of its own for each name, so
  // that answers given at once come back out of order.
  int max_delay_us = 0;

  // What the listing does: every name, or that answer without a name.
  enum class Listing { names, refused, failed, out_of_memory };
  Listing listing = Listing::names;
  // Names the listing shows in place of the files, as one made before
  // they were renamed would; empty: the files' own names.
  std::vector<std::string> listed;
  // What a status query of each of these exact names answers.
  std::map<std::string, Found, std::less<>> answers;
  std::atomic<int> listings{0};  // listings made

 protected:
  Found query(std::string_view name, FileStatus* status) override;
  Found list_names(CaseIndex& index) override;

 private:
  std::map<std::string, FileStatus, std::less<>> files_;
};

class MemoryPlatform : public Platform {
 public:
  std::unique_ptr<Input> open_input(const char* path) override;
  // What the list at list_path opens as its output.
  std::unique_ptr<Output> open_output(const char* path,
                                      const std::string& list_path);
  std::unique_ptr<FileDirectory> open_directory(const char* path) override;
  void on_out_of_memory(std::string_view message) override {
    out_of_memory_messages.emplace_back(message);
  }
  void report(std::string_view message) override { errors += message; }
  std::size_t stream_buffer_size() const override { return buffer_size; }
  const LocalTime& local_time() override { return utc_; }
  unsigned processors() const override { return cpus; }
  std::unique_ptr<Thread> start_thread(std::function<void()> body) override;

  std::map<std::string, std::string> files;  // path to content
  // Other names of a file in files, such as a hard link or, on a folder
  // that folds case, another spelling.
  std::map<std::string, std::string> aliases;
  // An alias has identity numbers of its own, as FUSE and network mounts
  // may give; folders find names whatever their case.
  bool aliases_numbered_apart = false;
  bool folds_case = false;
  // The output runs the rules of every system (src/output.h) over these.
  // Output that no new file can be made beside, so that it is written in
  // place; the new file that cannot take OUT's place.
  bool write_in_place = false;
  bool commit_fails = false;
  // No unnamed files: the new file is made by name in OUT's folder, and
  // is seen in files until it takes OUT's place.
  bool named_new_files = false;
  bool rights_kept = true;       // OUT's rights can be given the new file
  bool exclusive_rename = true;  // a rename that only makes a new name
  bool board_holds_out = false;  // OUT cannot be replaced, only written
  // OUT's length past which the disk is full.
  std::size_t out_room = std::string::npos;
  // Called just before the new file takes OUT's place.
  std::function<void(MemoryPlatform&)> at_commit;
  std::map<std::string, FileDirectory*> directories;  // not owned
  bool directory_open_fails = false;  // open_directory() gives null
  std::string errors;
  // Every message handed over for want of memory, in order. Nothing here
  // ends a run out of memory: the tests' directories throw std::bad_alloc
  // or answer out_of_memory, and the driver tells it.
  std::vector<std::string> out_of_memory_messages;

  unsigned cpus = 1;
  int thread_limit = -1;  // threads that can be started; -1: no limit
  int threads_started = 0;
  // Each new thread runs for a while before start_thread() returns, as a
  // scheduler may let it.
  bool threads_run_first = false;

  // Small buffers make even a short list take many reads and writes.
  std::size_t buffer_size = 64;
  std::size_t read_chunk = 1 << 16;

  // Fault switches handed on to the next source or sink made.
  int read_fail_at = 0;
  int write_fail_at = 0;
  std::size_t write_max = 0;
  bool close_fails = false;

 private:
  std::string file_named(const std::string& path) const;
  std::size_t number_of(const std::string& path) const;
  UtcTime utc_;
};

}  // namespace areastamp

#endif
