#include "pool_sizing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

namespace areastamp {
namespace {

// Cheap queries are work for the processors: their pool stays below the
// processors (the driver keeps one busy) and grows with them. Queries that
// wait get more threads than cheap ones on any machine, each taking one
// query at a time. Until the queries are known, one query at a time.
TEST(PoolSizing, PlanFromProcessorsAndWaiting) {
  unsigned cheap_before = 0;
  for (unsigned processors = 1; processors <= 256; ++processors) {
    const PoolPlan cheap = plan_for(processors, false);
    const PoolPlan waiting = plan_for(processors, true);
    EXPECT_LT(cheap.threads, processors) << processors;
    EXPECT_GE(cheap.threads, cheap_before) << processors;
    EXPECT_GE(cheap.batch, 1u) << processors;
    EXPECT_GT(waiting.threads, cheap.threads) << processors;
    EXPECT_LE(waiting.threads, kMaxThreads) << processors;
    EXPECT_EQ(waiting.batch, 1u) << processors;
    const PoolPlan first = PoolSizing(processors).first();
    EXPECT_LT(first.threads, processors) << processors;
    EXPECT_LE(first.threads, 1u) << processors;
    EXPECT_EQ(first.batch, 1u) << processors;
    cheap_before = cheap.threads;
  }
  // A spare processor is put to work.
  EXPECT_GE(plan_for(2, false).threads, 1u);
  EXPECT_EQ(PoolSizing(2).first().threads, 1u);
}

// Running totals in, the first plan at once and then a plan each time a
// further sample of 32 is in; the majority of that sample alone decides.
TEST(PoolSizing, EachSampleDecidesByItsMajority) {
  enum Plan { none, first, cheap, waiting };
  struct Step {
    std::int64_t timed, waited;
    Plan plan;
  } steps[] = {
      {1, 1, first},       // whatever the first query took
      {2, 2, none},        // the first, slow query (the listing, say) alone
      {31, 1, none},       // not a whole sample yet
      {32, 1, cheap},      //
      {63, 32, none},      //
      {64, 33, waiting},   // all of the last 32 waited
      {96, 49, cheap},     // exactly half is no majority
      {128, 66, waiting},  // 17 of 32 is
      {200, 66, cheap},    // a long stretch counts as one sample
      {232, 98, waiting},  // after limit(2): no more threads than that
  };
  PoolSizing sizing(4);
  for (const Step& s : steps) {
    if (s.timed == 232) sizing.limit(2);
    PoolPlan plan{};
    const bool planned = sizing.update(s.timed, s.waited, &plan);
    EXPECT_EQ(planned, s.plan != none) << s.timed << " " << s.waited;
    if (!planned) continue;
    PoolPlan expected =
        s.plan == first ? sizing.first() : plan_for(4, s.plan == waiting);
    if (s.timed >= 232) expected.threads = std::min(expected.threads, 2u);
    EXPECT_EQ(plan.threads, expected.threads) << s.timed << " " << s.waited;
    EXPECT_EQ(plan.batch, expected.batch) << s.timed << " " << s.waited;
  }
}

// The first queries are all timed, so that the first samples come in at
// once; later ones sparsely (the clock costs as much as a cached query),
// but never so sparsely that a mount turned slow goes unseen for long.
TEST(PoolSizing, TimedQueries) {
  const std::uint64_t sample = PoolSizing::kSample;
  for (std::uint64_t n = 0; n < 4 * sample; ++n)
    EXPECT_TRUE(timed_query(n)) << n;
  const std::uint64_t from = std::uint64_t{1} << 20;
  const std::uint64_t stretch = 64 * sample;
  std::uint64_t timed = 0;
  std::uint64_t last = from;
  for (std::uint64_t n = from; n < from + stretch; ++n) {
    if (!timed_query(n)) continue;
    EXPECT_LE(n - last, 2 * sample) << n;
    last = n;
    ++timed;
  }
  EXPECT_GE(timed, 1u);
  EXPECT_LE(timed, stretch / 8);
}

}  // namespace
}  // namespace areastamp
