// The status queries of the window's entries, taken by threads in the
// order they were queued.
//
// Everything the threads and the driver share here is guarded by one
// mutex; the only other hand-off is a piece's done flag (see Window). The
// driver queues a piece after writing it and publishes the queue under the
// mutex, so a thread that takes the piece under the mutex sees all of it.
#ifndef AREASTAMP_LOOKUP_QUEUE_H
#define AREASTAMP_LOOKUP_QUEUE_H

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include "window.h"

namespace areastamp {

class LookupQueue {
 public:
  using Piece = Window::Piece;
  static constexpr std::size_t kMaxBatch = 32;

  struct Batch {
    Piece* pieces[kMaxBatch];
    std::size_t size = 0;
  };

  // What the timed queries took so far.
  struct Totals {
    std::int64_t timed = 0;
    std::int64_t waited = 0;  // those that took kWaitedNs or more
  };

  LookupQueue();

  // Driver: queues the query of a piece in the window. Threads see it from
  // the next publish() on. A place of the ring is written again only after
  // Window::kPieces more queries, when its piece has left the window: that
  // query was taken and done by then.
  // True when a whole batch is waiting to be published.
  bool add(Piece* piece) {
    queued_[added_++ % Window::kPieces] = piece;
    return added_ - published_copy_ >= batch_copy_;
  }

  // Driver: hands the queued queries to the threads, wakes idle threads
  // when enough wait for them, and gives the totals so far. Unless urgent,
  // it gives up when the threads hold the queue, and hands them on later:
  // the driver reads and writes for everyone, and must not sleep.
  bool publish(bool urgent, Totals* totals);

  // Takes the oldest queries not taken yet, at most the batch size. A
  // thread waits for them, and gets false once the queue is stopped; the
  // driver does not wait, and gets false when there are none.
  bool take(Batch* batch, bool wait);

  // After a batch's lookups are written: sets each piece's done flag,
  // adds the batch's timings and wakes the driver if it waits. A thread
  // then takes its next batch in the same step, as take() would.
  void finish(const Batch& batch, const Totals& timings);
  bool finish_and_take(Batch* batch, const Totals& timings);

  // Driver: waits until the piece is done; its query was taken already.
  void wait_done(const Piece& piece);

  // Driver: how many queries a thread takes at once from now on.
  void set_batch(std::size_t batch);
  // Threads waiting in take() get false, now and from then on.
  void stop();

 private:
  std::unique_ptr<Piece*[]> queued_;
  std::size_t added_ = 0;           // the driver's alone
  std::size_t published_copy_ = 0;  // the driver's copy of published_
  std::size_t batch_copy_ = 1;      // the driver's copy of batch_

  std::mutex mutex_;
  std::condition_variable work_;  // threads wait for queries
  std::condition_variable done_;  // the driver waits for a piece
  void finish_locked(const Batch& batch, const Totals& timings);
  bool take_locked(std::unique_lock<std::mutex>& lock, Batch* batch, bool wait);
  // All guarded by mutex_:
  std::size_t published_ = 0;  // queries from taken_ to published_ wait
  std::size_t taken_ = 0;
  std::size_t batch_ = 1;
  int idle_ = 0;  // threads waiting in take()
  bool driver_waiting_ = false;
  bool stopped_ = false;
  Totals totals_;
};

}  // namespace areastamp

#endif
