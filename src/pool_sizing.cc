#include "pool_sizing.h"

namespace areastamp {

namespace {
constexpr unsigned kMaxCheapThreads = 8;
constexpr std::size_t kCheapBatch = 32;
}  // namespace

PoolPlan plan_for(unsigned processors, bool waiting) {
  if (waiting) return {kMaxThreads, 1};
  const unsigned spare = processors > 1 ? processors - 1 : 0;
  return {spare < kMaxCheapThreads ? spare : kMaxCheapThreads, kCheapBatch};
}

PoolPlan PoolSizing::first() const {
  // One query at a time until they are known: the sample then comes in
  // as soon as the queries allow, whatever they cost.
  return {processors_ > 1 ? 1u : 0u, 1};
}

bool PoolSizing::update(std::int64_t timed, std::int64_t waited,
                        PoolPlan* plan) {
  if (!planned_) {
    planned_ = true;
    *plan = first();
  } else {
    const std::int64_t count = timed - sampled_timed_;
    if (count < kSample) return false;
    const bool waiting = 2 * (waited - sampled_waited_) > count;
    sampled_timed_ = timed;
    sampled_waited_ = waited;
    *plan = plan_for(processors_, waiting);
  }
  if (plan->threads > most_) plan->threads = most_;
  return true;
}

}  // namespace areastamp
