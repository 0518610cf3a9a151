#include "pool_sizing.h"

#include <gtest/gtest.h>

#include <vector>

namespace areastamp {
namespace {

TEST(PoolSizing, PlanFromProcessorsAndWaiting) {
  struct Case {
    unsigned processors;
    bool waiting;
    unsigned threads;
    std::size_t batch;
  } cases[] = {
      {1, false, 0, 32},  {2, false, 1, 32}, {4, false, 3, 32},
      {15, false, 8, 32}, {1, true, 64, 1},  {2, true, 64, 1},
      {64, true, 64, 1},
  };
  for (const Case& c : cases) {
    const PoolPlan plan = plan_for(c.processors, c.waiting);
    EXPECT_EQ(plan.threads, c.threads) << c.processors << " " << c.waiting;
    EXPECT_EQ(plan.batch, c.batch) << c.processors << " " << c.waiting;
  }
  EXPECT_EQ(PoolSizing(1).first().threads, 0u);
  EXPECT_EQ(PoolSizing(4).first().threads, 1u);
  EXPECT_EQ(PoolSizing(4).first().batch, 1u);
}

// Running totals in, the first plan at once and then a plan each time a
// further sample of 32 is in; the majority of that sample alone decides.
TEST(PoolSizing, EachSampleDecidesByItsMajority) {
  struct Step {
    std::int64_t timed, waited;
    int threads;  // -1: no new plan
  } steps[] = {
      {1, 1, 1},      // the first plan, whatever the first query took
      {2, 2, -1},     // the first, slow query (the listing, say) alone
      {31, 1, -1},    // not a whole sample yet
      {32, 1, 3},     // cheap: the spare processors
      {63, 32, -1},   //
      {64, 33, 64},   // all of the last 32 waited
      {96, 49, 3},    // exactly half is no majority
      {128, 66, 64},  // 17 of 32 is
      {200, 66, 3},   // a long stretch counts as one sample
      {232, 98, 2},   // after limit(2): no more threads than that
  };
  PoolSizing sizing(4);
  for (const Step& s : steps) {
    PoolPlan plan{};
    if (s.timed == 232) sizing.limit(2);
    const bool planned = sizing.update(s.timed, s.waited, &plan);
    EXPECT_EQ(planned ? static_cast<int>(plan.threads) : -1, s.threads)
        << s.timed << " " << s.waited;
  }
}

TEST(PoolSizing, TimedQueries) {
  std::vector<std::uint64_t> timed;
  for (std::uint64_t n = 250; n < 330; ++n)
    if (timed_query(n)) timed.push_back(n);
  EXPECT_EQ(timed, (std::vector<std::uint64_t>{250, 251, 252, 253, 254, 255,
                                               256, 288, 320}));
}

}  // namespace
}  // namespace areastamp
