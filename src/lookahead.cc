#include "lookahead.h"

#include <chrono>

#include "lookup.h"

namespace areastamp {

namespace {

std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// One query, timed when the piece says so.
void run_query(FileDirectory& directory, const LocalTime& local_time,
               Window::Piece& piece, LookupQueue::Totals* timings) {
  if (!piece.timed) {
    piece.lookup = look_up(directory, local_time, piece.name, piece.spelled());
    return;
  }
  const std::int64_t start = now_ns();
  piece.lookup = look_up(directory, local_time, piece.name, piece.spelled());
  if (now_ns() - start >= kWaitedNs) ++timings->waited;
  ++timings->timed;
}

}  // namespace

Lookahead::Lookahead(Platform& platform, FileDirectory& directory)
    : platform_(platform),
      directory_(directory),
      local_time_(platform.local_time()),
      sizing_(platform.processors()) {
  threads_.reserve(kMaxThreads);
}

Lookahead::~Lookahead() { stop(); }

void Lookahead::stop() {
  queue_.stop();
  for (const std::unique_ptr<Thread>& thread : threads_) thread->join();
  threads_.clear();
  sizing_.limit(0);
}

const Lookahead::Piece* Lookahead::take(std::string_view piece, bool entry) {
  const bool waiting = window_ && !window_->empty();
  if (!waiting && (!entry || threads_.empty())) {
    now_.reset(piece, entry, now_name_);
    if (now_.query) {
      now_.timed = timed_query(queries_++);
      run_query(directory_, local_time_, now_, &own_);
      if (now_.timed) adjust_pool({});
    }
    return &now_;
  }
  // Something waits, or a thread is there: the window was made.
  Piece& p = window_->push(piece, entry);
  if (p.query) {
    p.timed = timed_query(queries_++);
    if (queue_.add(&p)) publish(false);
  }
  return nullptr;
}

const Lookahead::Piece* Lookahead::next() {
  if (!window_ || window_->empty()) return nullptr;
  Piece& p = window_->front();
  // Acquire: pairs with the release in LookupQueue::finish_locked, so the
  // lookup the thread wrote is seen whole.
  while (!p.done.load(std::memory_order_acquire)) {
    publish(true);
    // Rather than wait, the driver runs the oldest queries no thread has
    // taken: its own first, since they are taken in order.
    LookupQueue::Batch batch;
    if (queue_.take(&batch, false)) {
      queue_.finish(batch, run_queries(batch));
      continue;
    }
    queue_.wait_done(p);
  }
  // Its place is taken again only by a later take().
  window_->pop();
  return &p;
}

LookupQueue::Totals Lookahead::run_queries(const LookupQueue::Batch& batch) {
  LookupQueue::Totals timings;
  for (std::size_t i = 0; i < batch.size; ++i)
    run_query(directory_, local_time_, *batch.pieces[i], &timings);
  return timings;
}

void Lookahead::work() {
  LookupQueue::Batch batch;
  if (!queue_.take(&batch, true)) return;
  while (queue_.finish_and_take(&batch, run_queries(batch))) {
  }
}

void Lookahead::publish(bool urgent) {
  LookupQueue::Totals totals;
  if (queue_.publish(urgent, &totals)) adjust_pool(totals);
}

void Lookahead::adjust_pool(const LookupQueue::Totals& totals) {
  PoolPlan plan{};
  if (!sizing_.update(own_.timed + totals.timed, own_.waited + totals.waited,
                      &plan))
    return;
  queue_.set_batch(plan.batch);
  grow(plan.threads);
}

void Lookahead::grow(unsigned threads) {
  if (threads <= threads_.size()) return;
  // The window is made before any thread can run, and only once: a run
  // without threads never needs it.
  if (!window_) {
    window_ = Window::make();
    if (!window_) {
      sizing_.limit(0);  // one query at a time, then
      return;
    }
  }
  while (threads_.size() < threads) {
    std::unique_ptr<Thread> thread = platform_.start_thread([this] { work(); });
    if (!thread) {
      // A process, container or memory limit: go on with the threads
      // there are.
      sizing_.limit(static_cast<unsigned>(threads_.size()));
      return;
    }
    threads_.push_back(std::move(thread));
  }
}

}  // namespace areastamp
