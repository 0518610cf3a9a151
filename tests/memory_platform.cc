/*
 * Plays the operating system for the tests: files are strings in the platform's map, and its
 * fields switch on short reads, failures, delays and races. open_input wraps a string in a
 * MemoryInput, whose open_output leads back to the platform; there the facts about both paths are
 * gathered and a MemoryFiles goes to make_output, which works through its methods. Inputs and
 * outputs keep a plain pointer to the platform, so it must outlive them.
 */
#include "memory_platform.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <future>
#include <new>
#include <system_error>

#include "ascii.h"
#include "output.h"

namespace areastamp {

// Reads are counted from 1 and fail from number fail_at onwards: with 3, two succeed and every
// later one fails. Zero turns this off.
IoResult MemorySource::read(char* buffer, std::size_t size) {
  ++reads_;
  if (fail_at > 0 && reads_ >= fail_at) return kIoFailed;
  // The smallest of what is left, the buffer and the chunk wins. 2500 bytes with a chunk of 1000
  // and a buffer of 4096 arrive as 1000, 1000, 500 and then 0, the end. A chunk of 0 would look
  // like an end at once.
  std::size_t n = data_.size() - offset_;
  if (n > size) n = size;
  if (n > chunk_) n = chunk_;
  std::memcpy(buffer, data_.data() + offset_, n);
  offset_ += n;
  return {n};
}

// With max_write set, a write may take only part of the bytes, and the caller has to send the
// rest: 25 bytes at a limit of 10 need three calls. A failing write appends nothing.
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

// Adding the same spelling twice keeps the first status, while spellings that differ in case are
// stored side by side.
void MemoryDirectory::add(std::string_view name, FileStatus status) {
  files_.emplace(std::string(name), status);
}

Found MemoryDirectory::find(std::string_view lower, std::string_view spelled,
                            FileStatus* status) {
  // Counts calls of find, not the exact-name queries made below it.
  ++queries;
  if (max_delay_us > 0) {
    // The delay comes from a hash of the name, so it differs between names yet repeats from run to
    // run. With max_delay_us at 3000 it lies between 0 and 2999. The cast makes bytes from 0x80 up
    // hash alike whether char is signed or not.
    std::uint32_t h = 2166136261u;
    for (char c : lower) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
    std::this_thread::sleep_for(std::chrono::microseconds(
        h % static_cast<std::uint32_t>(max_delay_us)));
  }
  return AnyCaseDirectory::find(lower, spelled, status);
}

// A scripted answer goes before the stored files. A scripted yes still needs the file to have been
// added, or at() throws.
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
  // Names in listed replace the stored ones, so a test can make the listing disagree with what
  // query finds. An empty listed means the stored names.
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
  // Must be called before destruction: destroying a std::thread that is still joinable ends the
  // program.
  void join() override { thread_.join(); }

 private:
  std::thread thread_;
};
}  // namespace

std::unique_ptr<Thread> MemoryPlatform::start_thread(
    std::function<void()> body) {
  // A negative limit means no limit and 0 refuses every thread. A refusal by the system is turned
  // into the same null result below.
  if (thread_limit >= 0 && threads_started >= thread_limit) return nullptr;
  try {
    std::unique_ptr<StdThread> thread;
    if (threads_run_first) {
      // The promise holds this call back until the new thread is running, and the sleep then gives
      // body time to work before the caller has its Thread object. That is the order a test asks
      // for with threads_run_first.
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
    // Counted only once the thread exists, so a start that threw does not use up the limit.
    ++threads_started;
    return thread;
  } catch (const std::system_error&) {
    return nullptr;
  }
}

namespace {

// "a/b/c" gives "a/b", and a path without a slash gives an empty view. The result points into
// path, which must stay alive.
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
  // Passes on the list's own path, which the platform needs to tell whether the output is the same
  // file or in the same folder.
  std::unique_ptr<Output> open_output(const char* path) const override {
    return platform_->open_output(path, path_);
  }
  MemorySource& memory_source() { return source_; }

 private:
  MemoryPlatform* platform_;
  MemorySource source_;
  std::string path_;
};

// OUT and the new file as strings: OUT in the platform's files, the new
// file apart or, where it has a name, beside OUT there.
class MemoryFiles : public OutputFiles {
 public:
  MemoryFiles(MemoryPlatform* platform, std::string out)
      : p_(platform), out_(std::move(out)) {}
  // The sink goes first because it may point at the string being erased. A name still set here
  // means the new file never became OUT, so it is removed.
  ~MemoryFiles() override {
    sink_.reset();
    if (!named_.empty()) p_->files.erase(named_);
  }

  // There is nothing to create, as fresh_ is there from the start. The two refusals differ:
  // unsupported speaks of unnamed files only, while refused is also what make_named answers under
  // write_in_place.
  Made make_unnamed(bool /*new_out*/) override {
    if (p_->named_new_files) return Made::unsupported;
    return p_->write_in_place ? Made::refused : Made::done;
  }
  Made make_named(const char* name) override {
    if (p_->write_in_place) return Made::refused;
    const std::string_view folder = folder_of(out_);
    // The new file lands in OUT's folder: for OUT "d/out" and name "n" the path is "d/n". A path
    // already in use is reported as taken and its content left alone.
    const std::string path =
        folder.empty() ? name : std::string(folder) + "/" + name;
    if (!p_->files.emplace(path, "").second) return Made::taken;
    named_ = path;
    return Made::done;
  }
  Made name_unnamed(const char* name) override {
    const Made made = make_named(name);
    // The bytes move into the map and fresh() refers to that entry from now on. A sink made
    // earlier still points at fresh_, so writing through it must be over by then.
    if (made == Made::done) p_->files[named_].swap(fresh_);
    return made;
  }
  bool create_out() override { return p_->files.emplace(out_, "").second; }
  void probe(const char* /*named*/, OutputFacts* /*facts*/) override {}
  bool may_copy_into_out(bool /*unnamed*/) const override { return true; }

  ByteSink* fresh_sink() override { return sink(&fresh()); }
  ByteSink* out_sink(bool cut) override {
    std::string* out = &p_->files[out_];
    // Without the cut, what the sink writes follows the bytes OUT already has, since MemorySink
    // appends.
    if (cut) out->clear();
    return sink(out);
  }

  bool carry_rights(bool /*unnamed*/) override { return p_->rights_kept; }
  bool still_out() override {
    // The hook runs before the check, so a test can remove or create files at the last moment and
    // have this answer reflect it.
    if (p_->at_commit) p_->at_commit(*p_);
    return p_->files.count(out_) != 0;
  }
  // A rename that may not replace runs the hook itself and then reports an OUT that exists, even
  // one the hook just made, as taken. Every refusal returns before the swap, leaving both files as
  // they were.
  Made rename(bool replace) override {
    if (!replace) {
      if (p_->at_commit) p_->at_commit(*p_);
      if (!p_->exclusive_rename) return Made::unsupported;
    }
    if (p_->commit_fails) return Made::failed;
    if (replace && p_->board_holds_out) return Made::taken;
    if (!replace && p_->files.count(out_) != 0) return Made::taken;
    // The swap puts the new bytes under OUT and the old ones under the temporary name, which is
    // then erased. Clearing named_ tells the destructor that nothing is left to remove.
    p_->files[out_].swap(p_->files[named_]);
    p_->files.erase(named_);
    named_.clear();
    return Made::done;
  }
  Made link_as_out() override {
    if (p_->at_commit) p_->at_commit(*p_);
    if (p_->commit_fails) return Made::failed;
    // Inserting and testing in one step means an OUT that already exists is never overwritten.
    if (!p_->files.emplace(out_, "").second) return Made::taken;
    p_->files[out_].swap(fresh_);
    return Made::done;
  }
  void discard_out() override { p_->files.erase(out_); }
  bool finish(Which /*file*/) override { return true; }

  bool reopen_out() override { return p_->files.count(out_) != 0; }
  bool length(Which file, std::int64_t* length) override {
    *length = static_cast<std::int64_t>(data(file).size());
    return true;
  }
  // Returns fewer bytes near the end and 0 exactly at it. An offset past the end makes
  // std::string::copy throw.
  std::int64_t read_at(Which file, char* buffer, std::size_t size,
                       std::int64_t at) override {
    return static_cast<std::int64_t>(
        data(file).copy(buffer, size, static_cast<std::size_t>(at)));
  }
  // A full disk takes what fits, then fails.
  bool write_at(Which file, const char* bytes, std::size_t size,
                std::int64_t at) override {
    std::string& to = data(file);
    const std::size_t from = static_cast<std::size_t>(at);
    std::size_t n = size;
    // With out_room 10, a write of 8 bytes at 6 stores 4 and returns false. The offset is compared
    // first because the unsigned subtraction would wrap once it passes out_room. The limit applies
    // to OUT alone.
    if (file == Which::out)
      n = from >= p_->out_room ? 0 : std::min(size, p_->out_room - from);
    // Writing beyond the end fills the gap with NUL bytes.
    if (to.size() < from + n) to.resize(from + n);
    to.replace(from, n, bytes, n);
    return n == size;
  }
  bool set_length(Which file, std::int64_t length) override {
    data(file).resize(static_cast<std::size_t>(length));
    return true;
  }
  bool sync(Which /*file*/) override { return true; }

 private:
  // The new file lives in fresh_ until it has a name and in the platform's map afterwards, so it
  // has to be looked up anew each time.
  std::string& fresh() { return named_.empty() ? fresh_ : p_->files[named_]; }
  std::string& data(Which file) {
    return file == Which::out ? p_->files[out_] : fresh();
  }
  // There is one sink at a time, owned here: making another destroys the former and leaves
  // pointers to it dangling.
  ByteSink* sink(std::string* to) {
    sink_ = std::make_unique<MemorySink>(to);
    sink_->fail_at = p_->write_fail_at;
    sink_->max_write = p_->write_max;
    sink_->fail_close = p_->close_fails;
    return sink_.get();
  }

  MemoryPlatform* p_;
  std::string out_;
  std::string named_;  // the new file's path in files, where it has one
  std::string fresh_;  // the unnamed new file
  std::unique_ptr<MemorySink> sink_;
};

}  // namespace

// The path of the file that path names: its own, an alias's, or on a
// folder that folds case the first spelling that matches.
std::string MemoryPlatform::file_named(const std::string& path) const {
  // An exact spelling wins over an alias, and an alias over folded case. A path that matches
  // nothing comes back unchanged, so that a new file can be created under it.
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
  // Equal names give equal numbers, so an alias normally shares the number of its target. Numbered
  // apart, it looks like a different file although it leads to the same content.
  return std::hash<std::string>()(aliases_numbered_apart ? path
                                                         : file_named(path));
}

std::unique_ptr<Input> MemoryPlatform::open_input(const char* path) {
  const std::string file = file_named(path);
  const auto it = files.find(file);
  if (it == files.end()) return nullptr;
  // The path is kept as it was asked for, not as resolved, since open_output later compares names
  // and folders in that form.
  auto input =
      std::make_unique<MemoryInput>(this, it->second, read_chunk, path);
  input->memory_source().fail_at = read_fail_at;
  return input;
}

std::unique_ptr<Output> MemoryPlatform::open_output(
    const char* path, const std::string& list_path) {
  if (directories.count(path) != 0) return nullptr;
  OutputFacts facts;
  // Existence and identity are judged on the resolved file, but names and folders on the paths as
  // given. An output that does not exist yet is never the same file as the list.
  facts.exists = files.count(file_named(path)) != 0;
  facts.same_file = facts.exists && number_of(path) == number_of(list_path);
  facts.same_folder = folder_of(path) == folder_of(list_path);
  facts.folds_case = folds_case;
  facts.list_name = std::string(name_of(list_path));
  facts.out_name = std::string(name_of(path));
  const OutKind kind = facts.exists ? OutKind::regular : OutKind::absent;
  return make_output(std::make_unique<MemoryFiles>(this, file_named(path)),
                     kind, std::move(facts), 1);
}

namespace {
// Used for a path nobody registered: opening succeeds and every lookup is answered with absent.
class EmptyDirectory : public FileDirectory {
 public:
  Found find(std::string_view, std::string_view, FileStatus*) override {
    return Found::absent;
  }
};

// The caller owns and deletes what open_directory returns, while the real directory belongs to the
// test. This wrapper takes the deletion, so the test can still read its counters after the run.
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
