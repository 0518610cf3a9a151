#include "memory_platform.h"

#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <future>
#include <new>
#include <system_error>

#include "ascii.h"

namespace areastamp {

IoResult MemorySource::read(char* buffer, std::size_t size) {
  ++reads_;
  if (fail_at > 0 && reads_ >= fail_at) return kIoFailed;
  std::size_t n = data_.size() - offset_;
  if (n > size) n = size;
  if (n > chunk_) n = chunk_;
  std::memcpy(buffer, data_.data() + offset_, n);
  offset_ += n;
  return {n};
}

IoResult MemorySink::write(const char* buffer, std::size_t size) {
  ++writes;
  if (fail_at > 0 && writes >= fail_at) return kIoFailed;
  if (max_write > 0 && size > max_write) size = max_write;
  out_->append(buffer, size);
  return {size};
}

bool MemorySink::close() {
  closed = true;
  return !fail_close;
}

void MemoryDirectory::add(std::string_view name, FileStatus status) {
  files_.emplace(std::string(name), status);
}

Found MemoryDirectory::find(std::string_view lower, std::string_view spelled,
                            FileStatus* status) {
  ++queries;
  if (max_delay_us > 0) {
    std::uint32_t h = 2166136261u;
    for (char c : lower) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
    std::this_thread::sleep_for(std::chrono::microseconds(
        h % static_cast<std::uint32_t>(max_delay_us)));
  }
  return AnyCaseDirectory::find(lower, spelled, status);
}

Found MemoryDirectory::query(std::string_view name, FileStatus* status) {
  if (const auto it = answers.find(name); it != answers.end()) {
    if (it->second == Found::yes) *status = files_.at(it->first);
    return it->second;
  }
  const auto it = files_.find(name);
  if (it == files_.end()) return Found::absent;
  *status = it->second;
  return Found::yes;
}

Found MemoryDirectory::list_names(CaseIndex& index) {
  ++listings;
  switch (listing) {
    case Listing::names:
      break;
    case Listing::refused:
      return Found::absent;
    case Listing::failed:
      return Found::failed;
    case Listing::out_of_memory:
      index.add("FIRST.ZIP");  // what was listed so far is given back
      throw std::bad_alloc();
  }
  if (!listed.empty()) {
    for (const std::string& name : listed) index.add(name);
  } else {
    for (const auto& f : files_) index.add(f.first);
  }
  return Found::yes;
}

namespace {
// Threads of the in-memory platform keep the system's stack size.
class StdThread : public Thread {
 public:
  explicit StdThread(std::function<void()> body) : thread_(std::move(body)) {}
  void join() override { thread_.join(); }

 private:
  std::thread thread_;
};
}  // namespace

std::unique_ptr<Thread> MemoryPlatform::start_thread(
    std::function<void()> body) {
  if (thread_limit >= 0 && threads_started >= thread_limit) return nullptr;
  try {
    std::unique_ptr<StdThread> thread;
    if (threads_run_first) {
      std::promise<void> running;
      std::future<void> ran = running.get_future();
      thread = std::make_unique<StdThread>([&running, body = std::move(body)] {
        running.set_value();
        body();
      });
      ran.wait();
      std::this_thread::sleep_for(std::chrono::microseconds(300));
    } else {
      thread = std::make_unique<StdThread>(std::move(body));
    }
    ++threads_started;
    return thread;
  } catch (const std::system_error&) {
    return nullptr;
  }
}

namespace {

std::string_view folder_of(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view()
                                         : path.substr(0, slash);
}

std::string_view name_of(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

class MemoryInput : public Input {
 public:
  MemoryInput(MemoryPlatform* platform, std::string_view data,
              std::size_t chunk, std::string path)
      : platform_(platform), source_(data, chunk), path_(std::move(path)) {}
  ByteSource& source() override { return source_; }
  std::unique_ptr<Output> open_output(const char* path) const override {
    return platform_->open_output(path, path_);
  }
  MemorySource& memory_source() { return source_; }

 private:
  MemoryPlatform* platform_;
  MemorySource source_;
  std::string path_;
};

class MemoryOutput : public Output {
 public:
  MemoryOutput(std::map<std::string, std::string>* files, std::string file,
               OutputFacts facts, bool in_place, bool commit_fails)
      : files_(files),
        file_(std::move(file)),
        facts_(std::move(facts)),
        in_place_(in_place),
        commit_fails_(commit_fails) {}
  const OutputFacts& facts() const override { return facts_; }
  ByteSink* begin() override {
    std::string* out = &written_;
    if (in_place_) {
      out = &(*files_)[file_];
      out->clear();
    }
    sink_ = std::make_unique<MemorySink>(out);
    sink_->fail_at = fail_at;
    sink_->max_write = max_write;
    sink_->fail_close = fail_close;
    return sink_.get();
  }
  bool commit() override {
    if (commit_fails_) return false;
    if (!in_place_) (*files_)[file_].swap(written_);
    return true;
  }

  int fail_at = 0;
  std::size_t max_write = 0;
  bool fail_close = false;

 private:
  std::map<std::string, std::string>* files_;
  std::string file_;
  OutputFacts facts_;
  bool in_place_;
  bool commit_fails_;
  std::string written_;  // the new file, until it takes OUT's place
  std::unique_ptr<MemorySink> sink_;
};

}  // namespace

// The path of the file that path names: its own, an alias's, or on a
// folder that folds case the first spelling that matches.
std::string MemoryPlatform::file_named(const std::string& path) const {
  if (files.count(path) != 0) return path;
  if (const auto it = aliases.find(path); it != aliases.end())
    return it->second;
  if (folds_case)
    for (const auto& [name, content] : files)
      if (equal_ignoring_ascii_case(name, path)) return name;
  return path;
}

// An alias numbered apart has numbers of its own, as the name asked for.
std::size_t MemoryPlatform::number_of(const std::string& path) const {
  return std::hash<std::string>()(aliases_numbered_apart ? path
                                                         : file_named(path));
}

std::unique_ptr<Input> MemoryPlatform::open_input(const char* path) {
  const std::string file = file_named(path);
  const auto it = files.find(file);
  if (it == files.end()) return nullptr;
  auto input =
      std::make_unique<MemoryInput>(this, it->second, read_chunk, path);
  input->memory_source().fail_at = read_fail_at;
  return input;
}

std::unique_ptr<Output> MemoryPlatform::open_output(
    const char* path, const std::string& list_path) {
  if (directories.count(path) != 0) return nullptr;
  OutputFacts facts;
  facts.exists = files.count(file_named(path)) != 0;
  facts.same_file = facts.exists && number_of(path) == number_of(list_path);
  facts.same_folder = folder_of(path) == folder_of(list_path);
  facts.folds_case = folds_case;
  facts.list_name = std::string(name_of(list_path));
  facts.out_name = std::string(name_of(path));
  auto output = std::make_unique<MemoryOutput>(
      &files, file_named(path), std::move(facts), write_in_place, commit_fails);
  output->fail_at = write_fail_at;
  output->max_write = write_max;
  output->fail_close = close_fails;
  return output;
}

namespace {
class EmptyDirectory : public FileDirectory {
 public:
  Found find(std::string_view, std::string_view, FileStatus*) override {
    return Found::absent;
  }
};

class BorrowedDirectory : public FileDirectory {
 public:
  explicit BorrowedDirectory(FileDirectory* d) : d_(d) {}
  Found find(std::string_view lower, std::string_view spelled,
             FileStatus* status) override {
    return d_->find(lower, spelled, status);
  }

 private:
  FileDirectory* d_;
};
}  // namespace

std::unique_ptr<FileDirectory> MemoryPlatform::open_directory(
    const char* path) {
  if (directory_open_fails) return nullptr;
  const auto it = directories.find(path);
  if (it == directories.end()) return std::make_unique<EmptyDirectory>();
  return std::make_unique<BorrowedDirectory>(it->second);
}

}  // namespace areastamp
