// The status queries of the entry lines ahead of the writer, overlapped.
//
// The driver pushes each piece of the list as it reads it and takes them
// back in the same order to write them. Pieces wait in a bounded window
// while a pool of threads runs their queries, so that a slow file system
// (a NAS, sshfs, a CD) has many queries in flight at once instead of one.
// Only the driver's thread pushes, pops, prints and writes: the threads run
// the queries and hand back values. With no threads (one processor and a
// fast disk) there is no window at all: the driver runs each query as it
// reads the entry, as a plain loop would, and times some of them, so that
// a slow mount still gets its threads.
#ifndef AREASTAMP_LOOKAHEAD_H
#define AREASTAMP_LOOKAHEAD_H

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "lookup_queue.h"
#include "platform.h"
#include "pool_sizing.h"
#include "window.h"

namespace areastamp {

class Lookahead {
 public:
  using Piece = Window::Piece;

  Lookahead(Platform& platform, FileDirectory& directory);
  ~Lookahead();  // stops the threads
  Lookahead(const Lookahead&) = delete;
  Lookahead& operator=(const Lookahead&) = delete;

  // There is room to take one more piece of up to kPieceSize characters.
  bool has_room() const { return !window_ || window_->has_room(); }

  // Takes the next piece of the list, which must have room. Gives it back,
  // its lookup done, when it is to be written at once: nothing waits
  // before it, and no thread would run its query. Else keeps a copy, with
  // its query queued, and gives null. What it gives stays valid until the
  // next call.
  const Piece* take(std::string_view piece, bool entry);

  // The oldest piece kept, once its lookup is done, and no longer kept;
  // null when none is. Valid until the next take().
  const Piece* next();

  // Stops the threads and waits for them; nothing may be taken after.
  void stop();

 private:
  LookupQueue::Totals run_queries(const LookupQueue::Batch& batch);
  void work();
  void publish(bool urgent);
  void adjust_pool(const LookupQueue::Totals& totals);
  void grow(unsigned threads);

  Platform& platform_;
  FileDirectory& directory_;
  const LocalTime& local_time_;

  // Made just before the first thread starts, never after; without it
  // every query runs here and now.
  std::unique_ptr<Window> window_;
  LookupQueue queue_;
  std::vector<std::unique_ptr<Thread>> threads_;
  PoolSizing sizing_;
  std::uint64_t queries_ = 0;
  LookupQueue::Totals own_;  // queries run here and now

  Piece now_;  // the piece given back at once
  char now_name_[kPieceSize];
};

}  // namespace areastamp

#endif
