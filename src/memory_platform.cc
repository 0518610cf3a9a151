#include "memory_platform.h"

#include <chrono>
#include <cstdint>
#include <cstring>
#include <future>
#include <system_error>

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

bool MemoryDirectory::find(std::string_view lower, std::string_view,
                           FileStatus* status) {
  ++queries;
  if (max_delay_us > 0) {
    std::uint32_t h = 2166136261u;
    for (char c : lower) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
    std::this_thread::sleep_for(std::chrono::microseconds(
        h % static_cast<std::uint32_t>(max_delay_us)));
  }
  std::call_once(indexed_, [this] {
    for (const auto& f : files_) index_.add(f.first);
    index_.seal();
  });
  const CaseIndex::Match match = index_.resolve(lower);
  auto it = files_.end();
  if (match.on_disk.empty() || match.lower_first) it = files_.find(lower);
  if (it == files_.end() && !match.on_disk.empty())
    it = files_.find(match.on_disk);
  if (it == files_.end()) return false;
  *status = it->second;
  return true;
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

std::unique_ptr<ByteSource> MemoryPlatform::open_input(const char* path) {
  const auto it = files.find(path);
  if (it == files.end()) return nullptr;
  last_input_ = path;
  auto source = std::make_unique<MemorySource>(it->second, read_chunk);
  source->fail_at = read_fail_at;
  return source;
}

std::unique_ptr<ByteSink> MemoryPlatform::create_output(const char* path) {
  if (path == last_input_ || directories.count(path) != 0) return nullptr;
  std::string& out = files[path];
  out.clear();
  auto sink = std::make_unique<MemorySink>(&out);
  sink->fail_at = write_fail_at;
  sink->max_write = write_max;
  sink->fail_close = close_fails;
  return sink;
}

namespace {
class EmptyDirectory : public FileDirectory {
 public:
  bool find(std::string_view, std::string_view, FileStatus*) override {
    return false;
  }
};

class BorrowedDirectory : public FileDirectory {
 public:
  explicit BorrowedDirectory(FileDirectory* d) : d_(d) {}
  bool find(std::string_view lower, std::string_view spelled,
            FileStatus* status) override {
    return d_->find(lower, spelled, status);
  }

 private:
  FileDirectory* d_;
};
}  // namespace

std::unique_ptr<FileDirectory> MemoryPlatform::open_directory(
    const char* path) {
  const auto it = directories.find(path);
  if (it == directories.end()) return std::make_unique<EmptyDirectory>();
  return std::make_unique<BorrowedDirectory>(it->second);
}

}  // namespace areastamp
