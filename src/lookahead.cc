#include "lookahead.h"

#include <chrono>
#include <new>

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
  can_grow_ = false;
}

const Lookahead::Piece& Lookahead::now(std::string_view piece, bool entry) {
  now_.text = piece;
  now_.entry = entry;
  now_.query = false;
  now_.name = {};
  now_.lookup = Lookup();
  if (entry) now_.name = lookup_name(piece, now_name_, &now_.query);
  if (now_.query) {
    now_.timed = timed_query(queries_++);
    run_query(directory_, local_time_, now_, &own_);
    if (now_.timed || !sized_) adjust_pool({});
  }
  return now_;
}

void Lookahead::push(std::string_view piece, bool entry) {
  Piece& p = window_->push(piece, entry);
  if (!p.query) return;
  p.timed = timed_query(queries_++);
  queue_.add(&p);
  if (queue_.unpublished() >= batch_) publish(false);
}

const Lookahead::Piece& Lookahead::front() {
  Piece& p = window_->front();
  // Acquire: pairs with the release in LookupQueue::finish, so the lookup
  // the thread wrote is seen whole.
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
  return p;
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
  if (!can_grow_) return;
  PoolPlan plan{};
  if (!sizing_.update(own_.timed + totals.timed, own_.waited + totals.waited,
                      &plan)) {
    if (sized_) return;
    plan = sizing_.first();
  }
  sized_ = true;
  if (plan.batch != batch_) {
    batch_ = plan.batch;
    queue_.set_batch(batch_);
  }
  grow(plan.threads);
}

void Lookahead::grow(unsigned threads) {
  if (threads <= threads_.size()) return;
  // The window is made before any thread can run, and only once: a run
  // without threads never needs it.
  if (!window_) {
    try {
      window_ = std::make_unique<Window>();
    } catch (const std::bad_alloc&) {
      can_grow_ = false;  // one query at a time, then
      return;
    }
  }
  while (threads_.size() < threads) {
    std::unique_ptr<Thread> thread = platform_.start_thread([this] { work(); });
    if (!thread) {
      // A process, container or memory limit: go on with the threads
      // there are.
      can_grow_ = false;
      return;
    }
    threads_.push_back(std::move(thread));
  }
}

}  // namespace areastamp
