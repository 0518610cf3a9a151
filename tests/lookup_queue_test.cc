/*
 * Takes pieces of a Window through a LookupQueue: added, published, taken in batches and finished.
 * The first test does it all on one thread to pin down order and batch sizes, the second hands a
 * piece to a worker and back.
 */
#include "lookup_queue.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace areastamp {
namespace {

// With batches of 4, add() first reports a full batch at index 3, and goes on doing so because
// nothing is published meanwhile. The ten pieces then leave as 4, 4 and 2.
TEST(LookupQueue, TakenInOrderInBatchesOnlyOncePublished) {
  const std::unique_ptr<Window> made = Window::make();
  ASSERT_TRUE(made);
  Window& window = *made;
  LookupQueue queue;
  queue.set_batch(4);
  std::vector<Window::Piece*> pieces;
  std::vector<int> due;  // a whole batch waits to be published
  for (int i = 0; i < 10; ++i) {
    pieces.push_back(&window.push("NAME" + std::to_string(i) + " x\n", true));
    if (queue.add(pieces.back())) due.push_back(i);
  }
  EXPECT_EQ(due, (std::vector<int>{3, 4, 5, 6, 7, 8, 9}));
  LookupQueue::Batch batch;
  EXPECT_FALSE(queue.take(&batch, false)) << "nothing published yet";
  LookupQueue::Totals totals;
  EXPECT_TRUE(queue.publish(false, &totals)) << "no thread holds the queue";
  std::vector<Window::Piece*> taken;
  std::vector<std::size_t> sizes;
  while (queue.take(&batch, false)) {
    sizes.push_back(batch.size);
    taken.insert(taken.end(), batch.pieces, batch.pieces + batch.size);
    queue.finish(batch, {});
  }
  EXPECT_EQ(sizes, (std::vector<std::size_t>{4, 4, 2}));
  EXPECT_EQ(taken, pieces);
  for (const Window::Piece* p : pieces) EXPECT_TRUE(p->done.load());
}

// The driver waiting for a piece is woken by the thread that finishes it;
// a thread waiting for work is let go by stop().
TEST(LookupQueue, WaitsEndWhenTheWorkIsDoneOrStopped) {
  const std::unique_ptr<Window> made = Window::make();
  ASSERT_TRUE(made);
  Window& window = *made;
  LookupQueue queue;
  Window::Piece& piece = window.push("FILE.ZIP x\n", true);
  queue.add(&piece);
  LookupQueue::Totals totals;
  queue.publish(true, &totals);
  std::thread worker([&queue] {
    LookupQueue::Batch batch;
    for (bool more = queue.take(&batch, true); more;) {
      // Written before the piece is finished, so that the driver sees it once wait_done() returns.
      for (std::size_t i = 0; i < batch.size; ++i)
        batch.pieces[i]->lookup.size = 42;
      more = queue.finish_and_take(&batch, {1, 0});
    }
  });
  queue.wait_done(piece);
  EXPECT_EQ(piece.lookup.size, 42);
  // Nothing new is queued here; the call fetches the totals, with the one timed query the worker
  // reported.
  queue.publish(true, &totals);
  EXPECT_EQ(totals.timed, 1);
  // Must come before join(), or the worker would wait for work forever.
  queue.stop();
  worker.join();
  LookupQueue::Batch batch;
  EXPECT_FALSE(queue.take(&batch, true));
}

}  // namespace
}  // namespace areastamp
