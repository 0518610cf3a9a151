// How many threads should run the status queries, decided from how long
// the queries take. Pure bookkeeping: no clock, no threads.
#ifndef AREASTAMP_POOL_SIZING_H
#define AREASTAMP_POOL_SIZING_H

#include <cstddef>
#include <cstdint>

namespace areastamp {

// Queries that wait keep up to this many in flight, so that the mount's
// server, not the pool, bounds them; 256 small stacks reserve 32 MiB.
inline constexpr unsigned kMaxThreads = 256;
// A query that took this long waited for a device or a network; a cached
// one takes a microsecond or two.
inline constexpr std::int64_t kWaitedNs = 50000;

// Which queries are timed: the first ones, then one in 32, since reading
// the clock costs as much as a cached query's own work. n counts the
// queries of the run from 0.
inline bool timed_query(std::uint64_t n) { return n < 256 || n % 32 == 0; }

struct PoolPlan {
  unsigned threads;   // the pool grows to this many
  std::size_t batch;  // lookups a thread takes at once
};

// A query that is only a cached lookup is work for a processor, so threads
// pay only on spare processors (the driver keeps one busy with reading and
// writing); queries that wait on a device or a network pay on any machine,
// many at once, each taken alone.
PoolPlan plan_for(unsigned processors, bool waiting);

class PoolSizing {
 public:
  static constexpr std::int64_t kSample = 32;

  explicit PoolSizing(unsigned processors) : processors_(processors) {}

  // Until the queries have shown what they cost: one thread on a spare
  // processor takes them, one at a time, while the driver reads on.
  PoolPlan first() const;

  // Takes the running totals of timed queries and of those among them that
  // waited. True, with a new plan, the first time (first()) and then each
  // time a further sample of kSample timed queries is complete: most of the
  // sample decides, so that one slow query (the one that read the
  // directory, say) does not.
  bool update(std::int64_t timed, std::int64_t waited, PoolPlan* plan);

  // No plan asks for more threads than this from now on: a thread could
  // not be started, or the run ends.
  void limit(unsigned threads) { most_ = threads; }

 private:
  unsigned processors_;
  unsigned most_ = kMaxThreads;
  bool planned_ = false;
  std::int64_t sampled_timed_ = 0;
  std::int64_t sampled_waited_ = 0;
};

}  // namespace areastamp

#endif
