// The status queries of the entry lines ahead of the writer, overlapped.
//
// The driver pushes each piece of the list as it reads it and pops them in
// the same order to write them. Pieces wait in a bounded window; the lookups
// of the entries among them run on a pool of threads meanwhile, so that a
// slow file system (a NAS, sshfs, a CD) has many queries in flight at once
// instead of one. Only the driver's thread pushes, pops, prints and writes:
// the threads run the queries and hand back values. With no threads (one
// processor and a fast disk), nothing waits in the window: the driver runs
// each query as it reads the entry, one at a time as a plain loop would,
// and keeps timing them, so that a slow mount still gets its threads.
#ifndef AREASTAMP_LOOKAHEAD_H
#define AREASTAMP_LOOKAHEAD_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "listing.h"
#include "platform.h"

namespace areastamp {

// How many threads should run the queries on the given number of
// processors: a query that is only a cached lookup is work for a
// processor, so threads pay only on spare processors; queries that wait
// on a device or a network pay on any machine, many at once.
unsigned pool_size(unsigned processors, bool waiting);

inline constexpr unsigned kMaxThreads = 64;

class Lookahead {
 public:
  // Space for kWindow pieces and their text: neither the list nor a line can
  // make it grow.
  static constexpr std::size_t kWindow = 4096;
  static constexpr std::size_t kTextRoom = std::size_t{512} << 10;

  Lookahead(Platform& platform, FileDirectory& directory);
  ~Lookahead();  // stops the threads
  Lookahead(const Lookahead&) = delete;
  Lookahead& operator=(const Lookahead&) = delete;

  // There is room for one more piece of up to kPieceSize characters.
  bool has_room() const;
  bool empty() const { return head_ == tail_; }

  // Keeps a copy of the piece. For an entry line its lookup is queued.
  void push(std::string_view piece, bool entry);

  // The piece can be written at once, without a copy: nothing is in the
  // window before it, and it needs no lookup or no thread could run it.
  bool at_once(bool entry) const {
    return head_ == tail_ && (!entry || threads_.empty());
  }

  struct Item {
    std::string_view text;
    bool entry;
    std::string_view name;  // the lookup name of an entry
    const Lookup* lookup;   // what its query found; null for other pieces
  };
  // The piece with its lookup run here and now, when at_once(). Valid
  // until the next call.
  Item now(std::string_view piece, bool entry);
  // The oldest piece, once its lookup is done. Valid until pop().
  Item front();
  void pop();

  // Stops the threads and waits for them; nothing may be pushed after.
  void stop();

 private:
  struct Slot;
  Slot& slot(std::size_t index);  // one made by push()
  bool claim(std::size_t* from, std::size_t* to, bool wait);
  void run_jobs(std::size_t from, std::size_t to);
  void run_job(std::size_t job, Slot& slot, std::int64_t* timed,
               std::int64_t* slow);
  void work();
  void wake_threads();
  void adjust_pool();  // cheap unless there is a new sample

  Platform& platform_;
  FileDirectory& directory_;
  const LocalTime& local_time_;
  const unsigned processors_;

  // Pieces from head_ to tail_ (counted from the start of the list) are in
  // the window, their text from text_head_ to text_tail_ in a ring.
  static constexpr std::size_t kChunk = 64;
  static constexpr std::size_t kPage = std::size_t{8} << 10;
  std::unique_ptr<Slot[]> slot_chunks_[kWindow / kChunk];
  std::unique_ptr<char[]> pages_[kTextRoom / kPage];
  std::unique_ptr<std::size_t[]> jobs_;  // the slots of queued lookups
  std::unique_ptr<Slot> now_;            // the lookup run at once
  std::size_t head_ = 0;
  std::size_t tail_ = 0;
  std::uint64_t text_head_ = 0;
  std::uint64_t text_tail_ = 0;

  // Lookups are taken in order: jobs from claimed_ to published_ wait for
  // a thread, or for the driver when it needs one of them first.
  std::size_t published_jobs_ = 0;
  std::atomic<std::size_t> published_{0};
  std::atomic<std::size_t> claimed_{0};
  std::atomic<std::size_t> batch_{1};
  std::atomic<bool> stop_{false};

  // What the timed queries took so far, to size the pool.
  std::atomic<std::int64_t> queries_{0};
  std::atomic<std::int64_t> slow_{0};  // those that waited
  std::int64_t sampled_queries_ = 0;   // as of the last sizing
  std::int64_t sampled_slow_ = 0;
  bool started_ = false;  // the pool was sized once

  std::mutex mutex_;
  std::condition_variable work_ready_;  // threads wait for lookups
  std::condition_variable done_;        // the driver waits for one
  std::atomic<int> idle_{0};
  std::atomic<bool> driver_waiting_{false};

  std::vector<std::unique_ptr<Thread>> threads_;
  bool can_grow_ = true;
};

}  // namespace areastamp

#endif
