/*
 * Serves the platform's files, folders and threads from strings and maps in memory, with failures,
 * delays and refusals switched on by plain fields. Input bytes come from a string in files, and
 * output is appended to another string of the same map, where it can be read after the run. Folder
 * lookups pass through a borrowing wrapper to a directory that answers by exact name or lists its
 * names. open_input() comes before create_output(), which refuses the path last opened for
 * reading.
 */
#include "memory_platform.h"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <future>
#include <new>
#include <system_error>

namespace areastamp {

long MemorySource::read(char* buffer, std::size_t size) {
  ++reads_;
  // Failure lasts: with fail_at 3, two calls get through and every later one gives EIO.
  if (fail_at > 0 && reads_ >= fail_at) {
    errno = EIO;
    return -1;
  }
  // An interrupted call moves no data, yet counts. With 3, calls 3, 6 and 9 give EINTR and the
  // retry goes through; with 1, no retry ever would.
  if (interrupt_every > 0 && reads_ % interrupt_every == 0) {
    errno = EINTR;
    return -1;
  }
  // At the end of the data n is 0, which tells the caller the input is over.
  std::size_t n = data_.size() - offset_;
  if (n > size) n = size;
  if (n > chunk_) n = chunk_;
  std::memcpy(buffer, data_.data() + offset_, n);
  offset_ += n;
  return static_cast<long>(n);
}

long MemorySink::write(const char* buffer, std::size_t size) {
  ++writes;
  if (fail_at > 0 && writes >= fail_at) {
    errno = EIO;
    return -1;
  }
  if (interrupt_every > 0 && writes % interrupt_every == 0) {
    errno = EINTR;
    return -1;
  }
  // A short write: 10 bytes with max_write 4 append 4 and return 4, and the caller must send the
  // rest.
  if (max_write > 0 && size > max_write) size = max_write;
  out_->append(buffer, size);
  return static_cast<long>(size);
}

bool MemorySink::close() {
  closed = true;
  return !fail_close;
}

void MemoryDirectory::add(std::string_view name, FileStatus status) {
  // A name added twice keeps its first status.
  files_.emplace(std::string(name), status);
}

Found MemoryDirectory::find(std::string_view lower, std::string_view spelled,
                            FileStatus* status) {
  ++queries;
  if (max_delay_us > 0) {
    // The delay, 0 to max_delay_us - 1, depends on the name alone, so it repeats from run to run
    // while neighbouring queries finish out of order.
    std::uint32_t h = 2166136261u;
    for (char c : lower) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
    std::this_thread::sleep_for(std::chrono::microseconds(
        h % static_cast<std::uint32_t>(max_delay_us)));
  }
  return AnyCaseDirectory::find(lower, spelled, status);
}

Found MemoryDirectory::query(std::string_view name, FileStatus* status) {
  // A set answer goes before files_. A name answered yes must also be in files_, or at() throws,
  // which look_up() does not catch.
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
  // The thread runs from here on, and must be joined before this object is destroyed.
  explicit StdThread(std::function<void()> body) : thread_(std::move(body)) {}
  void join() override { thread_.join(); }

 private:
  std::thread thread_;
};
}  // namespace

std::unique_ptr<Thread> MemoryPlatform::start_thread(
    std::function<void()> body) {
  // A negative limit means none; 0 refuses every thread.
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
      // The lambda holds running by reference, so this block may not end before the thread has
      // signalled.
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
  // An existing file is emptied on opening, not on close.
  out.clear();
  auto sink = std::make_unique<MemorySink>(&out);
  sink->fail_at = write_fail_at;
  sink->interrupt_every = write_interrupt_every;
  sink->max_write = write_max;
  sink->fail_close = close_fails;
  return sink;
}

namespace {
class EmptyDirectory : public FileDirectory {
 public:
  Found find(std::string_view, std::string_view, FileStatus*) override {
    return Found::absent;
  }
};

// The caller owns and destroys only this wrapper; the directory behind it must outlive it.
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
