#include "lookahead.h"

#include <chrono>
#include <cstring>

namespace areastamp {

namespace {

// A query that took this long waited for a device or a network; a cached
// one takes a microsecond or two.
constexpr std::int64_t kWaitedNs = 50000;
// Timed queries looked at before the pool is sized, and again each time.
constexpr std::int64_t kSample = 32;
constexpr std::size_t kTimedFirst = 256;
// Lookups taken at once when they are cheap: fewer hand-offs.
constexpr std::size_t kCheapBatch = 16;
// Pending lookups that wake idle threads.
constexpr std::size_t kWakeAfter = 32;

std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

unsigned pool_size(unsigned processors, bool waiting) {
  if (waiting) return kMaxThreads;
  // The driver keeps one processor busy with reading and writing, and
  // runs queries itself when it would otherwise wait.
  const unsigned spare = processors > 1 ? processors - 1 : 0;
  return spare < 8 ? spare : 8;
}

struct Lookahead::Slot {
  std::uint64_t text_at = 0;  // where the text begins in the ring
  const char* text = nullptr;
  std::size_t length = 0;
  bool entry = false;
  std::string name;  // lower-cased; its buffer is reused
  std::string_view spelled;
  Lookup lookup;
  std::atomic<bool> done{false};
};

Lookahead::Lookahead(Platform& platform, FileDirectory& directory)
    : platform_(platform),
      directory_(directory),
      local_time_(platform.local_time()),
      processors_(platform.processors()),
      jobs_(new std::size_t[kWindow]),
      now_(new Slot) {
  threads_.reserve(kMaxThreads);
}

Lookahead::~Lookahead() { stop(); }

void Lookahead::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_.store(true);
  }
  work_ready_.notify_all();
  for (const std::unique_ptr<Thread>& t : threads_) t->join();
  threads_.clear();
  can_grow_ = false;
}

bool Lookahead::has_room() const {
  return tail_ - head_ < kWindow &&
         text_tail_ + 2 * kPieceSize - text_head_ <= kTextRoom;
}

Lookahead::Slot& Lookahead::slot(std::size_t index) {
  return slot_chunks_[index / kChunk][index % kChunk];
}

void Lookahead::push(std::string_view piece, bool entry) {
  // A piece never spans two pages of the text ring. Slots and pages are
  // made as the window first fills, so a short list costs little.
  std::uint64_t at = text_tail_;
  if (at % kPage + piece.size() > kPage) at += kPage - at % kPage;
  std::unique_ptr<char[]>& page = pages_[at % kTextRoom / kPage];
  if (!page) page.reset(new char[kPage]);
  char* const text = page.get() + at % kPage;
  std::memcpy(text, piece.data(), piece.size());
  text_tail_ = at + piece.size();

  const std::size_t index = tail_ % kWindow;
  std::unique_ptr<Slot[]>& chunk = slot_chunks_[index / kChunk];
  if (!chunk) chunk.reset(new Slot[kChunk]);
  Slot& slot = chunk[index % kChunk];
  slot.text_at = at;
  slot.text = text;
  slot.length = piece.size();
  slot.entry = entry;
  slot.lookup = Lookup();
  bool query = false;
  if (entry) {
    const std::string_view line(text, piece.size());
    query = lookup_name(line, &slot.name);
    slot.spelled = line.substr(0, slot.name.size());
  }
  slot.done.store(!query, std::memory_order_relaxed);
  if (query) {
    // A job's place is reused only after its piece has left the window,
    // and a piece leaves only once its job was taken and done.
    jobs_[published_jobs_ % kWindow] = index;
    ++published_jobs_;
    published_.store(published_jobs_);
  }
  ++tail_;

  if (query) adjust_pool();
  if (idle_.load() > 0 && published_jobs_ - claimed_.load() >= kWakeAfter)
    wake_threads();
}

void Lookahead::wake_threads() {
  std::lock_guard<std::mutex> lock(mutex_);
  work_ready_.notify_all();
}

Lookahead::Item Lookahead::front() {
  Slot& slot = this->slot(head_ % kWindow);
  std::size_t from = 0, to = 0;
  while (!slot.done.load(std::memory_order_acquire)) {
    adjust_pool();
    if (idle_.load() > 0 && claimed_.load() < published_jobs_) wake_threads();
    // Rather than wait, the driver runs the oldest lookups no thread has
    // taken: its own first, since they are taken in order.
    if (claim(&from, &to, false)) {
      run_jobs(from, to);
      continue;
    }
    // A cached query ends within microseconds: spin a little first.
    for (int i = 0; i < 4000 && !slot.done.load(std::memory_order_acquire);
         ++i) {
    }
    if (!slot.done.load(std::memory_order_acquire)) {
      std::unique_lock<std::mutex> lock(mutex_);
      // Sequentially consistent with the threads' store of done: either
      // the driver sees the lookup done or the thread sees it waiting.
      driver_waiting_.store(true);
      while (!slot.done.load()) done_.wait(lock);
      driver_waiting_.store(false);
    }
  }
  return {std::string_view(slot.text, slot.length), slot.entry, slot.name,
          slot.entry ? &slot.lookup : nullptr};
}

void Lookahead::pop() {
  ++head_;
  text_head_ = head_ == tail_ ? text_tail_ : slot(head_ % kWindow).text_at;
}

bool Lookahead::claim(std::size_t* from, std::size_t* to, bool wait) {
  for (;;) {
    if (stop_.load()) return false;
    std::size_t c = claimed_.load();
    const std::size_t p = published_.load();
    if (c < p) {
      std::size_t e = c + batch_.load(std::memory_order_relaxed);
      if (e > p) e = p;
      if (claimed_.compare_exchange_weak(c, e)) {
        *from = c;
        *to = e;
        return true;
      }
      continue;
    }
    if (!wait) return false;
    std::unique_lock<std::mutex> lock(mutex_);
    idle_.fetch_add(1);
    while (!stop_.load() && claimed_.load() >= published_.load())
      work_ready_.wait(lock);
    idle_.fetch_sub(1);
  }
}

Lookahead::Item Lookahead::now(std::string_view piece, bool entry) {
  Slot& slot = *now_;
  slot.lookup = Lookup();
  if (entry && lookup_name(piece, &slot.name)) {
    slot.spelled = piece.substr(0, slot.name.size());
    std::int64_t timed = 0, slow = 0;
    run_job(published_jobs_++, slot, &timed, &slow);
    // No thread runs yet (a new one sees all of this), so plain stores do.
    if (timed != 0) {
      slow_.store(slow_.load(std::memory_order_relaxed) + slow,
                  std::memory_order_relaxed);
      queries_.store(queries_.load(std::memory_order_relaxed) + timed,
                     std::memory_order_relaxed);
      adjust_pool();
    }
    claimed_.store(published_jobs_, std::memory_order_relaxed);
    published_.store(published_jobs_, std::memory_order_relaxed);
  }
  return {piece, entry, slot.name, entry ? &slot.lookup : nullptr};
}

void Lookahead::run_job(std::size_t job, Slot& slot, std::int64_t* timed,
                        std::int64_t* slow) {
  // Reading the clock costs as much as a cached query's own work: time
  // the first queries and then one in 32.
  if (job < kTimedFirst || job % 32 == 0) {
    const std::int64_t start = now_ns();
    slot.lookup = look_up(directory_, local_time_, slot.name, slot.spelled);
    if (now_ns() - start >= kWaitedNs) ++*slow;
    ++*timed;
  } else {
    slot.lookup = look_up(directory_, local_time_, slot.name, slot.spelled);
  }
}

void Lookahead::run_jobs(std::size_t from, std::size_t to) {
  std::int64_t timed = 0, slow = 0;
  for (std::size_t job = from; job < to; ++job) {
    Slot& slot = this->slot(jobs_[job % kWindow]);
    run_job(job, slot, &timed, &slow);
    slot.done.store(true);
    if (driver_waiting_.load()) {
      std::lock_guard<std::mutex> lock(mutex_);
      done_.notify_one();
    }
  }
  slow_.fetch_add(slow, std::memory_order_relaxed);
  queries_.fetch_add(timed, std::memory_order_relaxed);
}

void Lookahead::work() {
  std::size_t from = 0, to = 0;
  while (claim(&from, &to, true)) run_jobs(from, to);
}

void Lookahead::adjust_pool() {
  if (!can_grow_) return;
  const std::int64_t count = queries_.load(std::memory_order_relaxed);
  const bool sampled = count - sampled_queries_ >= kSample;
  if (!sampled && started_) return;
  started_ = true;
  // Until the queries have shown what they cost, one thread on a spare
  // processor takes them while the driver reads on.
  unsigned target = processors_ > 1 ? 1 : 0;
  if (sampled) {
    const std::int64_t slow = slow_.load(std::memory_order_relaxed);
    // Most of the recent queries decide, so that one slow query (the one
    // that read the directory for the case fallback, say) does not.
    const bool waiting = 2 * (slow - sampled_slow_) > count - sampled_queries_;
    sampled_queries_ = count;
    sampled_slow_ = slow;
    batch_.store(waiting ? 1 : kCheapBatch, std::memory_order_relaxed);
    target = pool_size(processors_, waiting);
  }
  while (threads_.size() < target) {
    std::unique_ptr<Thread> thread = platform_.start_thread([this] { work(); });
    if (!thread) {
      // A process or container limit: go on with the threads there are.
      can_grow_ = false;
      return;
    }
    threads_.push_back(std::move(thread));
  }
}

}  // namespace areastamp
