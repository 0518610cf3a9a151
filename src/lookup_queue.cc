#include "lookup_queue.h"

namespace areastamp {

LookupQueue::LookupQueue() : queued_(new Piece*[Window::kPieces]) {}

bool LookupQueue::publish(bool urgent, Totals* totals) {
  std::unique_lock<std::mutex> lock(mutex_, std::defer_lock);
  if (urgent)
    lock.lock();
  else if (!lock.try_lock())
    return false;
  published_ = published_copy_ = added_;
  const std::size_t waiting = published_ - taken_;
  // A thread woken for a few cheap queries costs more than they do; the
  // driver runs what is left when it needs it.
  const std::size_t enough = batch_ == 1 ? 1 : 2 * batch_;
  if (waiting > 0 && (urgent || waiting >= enough)) {
    // One thread for each batch that waits, as far as there are idle ones.
    std::size_t wake = (waiting + batch_ - 1) / batch_;
    for (int idle = idle_; wake > 0 && idle > 0; --wake, --idle)
      work_.notify_one();
  }
  *totals = totals_;
  return true;
}

bool LookupQueue::take(Batch* batch, bool wait) {
  std::unique_lock<std::mutex> lock(mutex_);
  return take_locked(lock, batch, wait);
}

bool LookupQueue::take_locked(std::unique_lock<std::mutex>& lock, Batch* batch,
                              bool wait) {
  while (wait && !stopped_ && taken_ == published_) {
    ++idle_;
    work_.wait(lock);
    --idle_;
  }
  if (stopped_ || taken_ == published_) return false;
  std::size_t n = published_ - taken_;
  if (n > batch_) n = batch_;
  for (std::size_t i = 0; i < n; ++i)
    batch->pieces[i] = queued_[(taken_ + i) % Window::kPieces];
  batch->size = n;
  taken_ += n;
  return true;
}

void LookupQueue::finish(const Batch& batch, const Totals& timings) {
  std::lock_guard<std::mutex> lock(mutex_);
  finish_locked(batch, timings);
}

bool LookupQueue::finish_and_take(Batch* batch, const Totals& timings) {
  std::unique_lock<std::mutex> lock(mutex_);
  finish_locked(*batch, timings);
  return take_locked(lock, batch, true);
}

void LookupQueue::finish_locked(const Batch& batch, const Totals& timings) {
  for (std::size_t i = 0; i < batch.size; ++i)
    // Release: the lookup written before is the driver's once it sees this
    // (acquire in Lookahead::next). The piece is not touched after it.
    batch.pieces[i]->done.store(true, std::memory_order_release);
  totals_.timed += timings.timed;
  totals_.waited += timings.waited;
  if (driver_waiting_) done_.notify_one();
}

void LookupQueue::wait_done(const Piece& piece) {
  std::unique_lock<std::mutex> lock(mutex_);
  driver_waiting_ = true;
  // done is set under the mutex, so no wake-up is missed.
  while (!piece.done.load(std::memory_order_acquire)) done_.wait(lock);
  driver_waiting_ = false;
}

void LookupQueue::set_batch(std::size_t batch) {
  batch = batch < 1 ? 1 : batch > kMaxBatch ? kMaxBatch : batch;
  if (batch == batch_copy_) return;
  batch_copy_ = batch;
  std::lock_guard<std::mutex> lock(mutex_);
  batch_ = batch;
}

void LookupQueue::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = true;
  }
  work_.notify_all();
}

}  // namespace areastamp
