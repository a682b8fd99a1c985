#include "platform/image/cluster_chain.h"

namespace platform::image {

FatResult ClusterChain::step(std::uint32_t cluster, std::uint32_t& following, Step& kind) {
  std::uint32_t value = 0;
  if (FatResult read = fat_.get(cluster, value); !read) {
    return read;
  }
  kind = fat_.is_end_of_chain(value)        ? Step::kEnd
         : geometry_.is_data_cluster(value) ? Step::kNext
                                            : Step::kDamaged;
  following = kind == Step::kNext ? value : 0;
  return FatResult::done();
}

FatResult ClusterChain::next(std::uint32_t cluster, std::uint32_t& following) {
  Step kind = Step::kEnd;
  if (FatResult stepped = step(cluster, following, kind); !stepped) {
    return stepped;
  }
  return kind != Step::kDamaged ? FatResult::done() : FatResult::failed(kGeneralFailure);
}

FatResult ClusterChain::seek(std::uint32_t first, std::uint32_t index, ChainCursor& cursor,
                             std::uint32_t& cluster) {
  if (!geometry_.is_data_cluster(first)) {
    return FatResult::failed(kGeneralFailure);
  }
  ChainCursor at{0, first};
  if (cursor.cluster != 0 && cursor.index <= index) {
    at = cursor;
  }
  for (std::uint32_t steps = 0; at.index < index && at.cluster != 0; ++at.index, ++steps) {
    if (steps == geometry_.cluster_count) {
      return FatResult::failed(kGeneralFailure);  // a loop
    }
    if (FatResult stepped = next(at.cluster, at.cluster); !stepped) {
      return stepped;
    }
  }
  if (at.cluster != 0) {
    cursor = at;
  }
  cluster = at.cluster;
  return FatResult::done();
}

// Moves `cluster` on by `steps` links that a walk has already found whole.
FatResult ClusterChain::advance(std::uint32_t& cluster, std::uint32_t steps) {
  for (std::uint32_t i = 0; i < steps; ++i) {
    if (FatResult stepped = next(cluster, cluster); !stepped) {
      return stepped;
    }
  }
  return FatResult::done();
}

// A chain that loops with `loop_length` clusters in the loop: the clusters before the first
// one met again are those before the loop and the loop's own. It is damage when that happens
// within the first `limit` clusters.
FatResult ClusterChain::loop_entry_count(std::uint32_t first, std::uint32_t loop_length,
                                         std::uint32_t limit, ChainWalk& walk) {
  std::uint32_t slow = first;
  std::uint32_t fast = first;
  if (FatResult moved = advance(fast, loop_length); !moved) {
    return moved;
  }
  std::uint32_t before_loop = 0;
  while (slow != fast) {
    if (FatResult moved = advance(slow, 1); !moved) {
      return moved;
    }
    if (FatResult moved = advance(fast, 1); !moved) {
      return moved;
    }
    ++before_loop;
  }
  const std::uint64_t distinct = std::uint64_t{before_loop} + loop_length;
  if (distinct >= limit) {
    return FatResult::done();
  }
  walk.damaged = true;
  walk.count = static_cast<std::uint32_t>(distinct);
  walk.last = slow;  // where the loop begins; its last cluster links back here
  return advance(walk.last, loop_length - 1);
}

FatResult ClusterChain::walk(std::uint32_t first, std::uint32_t limit, ChainWalk& walk) {
  walk = {};
  if (first == 0 || limit == 0) {
    return FatResult::done();
  }
  if (!geometry_.is_data_cluster(first)) {
    walk.damaged = true;
    return FatResult::done();
  }
  // Brent: `saved` waits at the cluster reached after each power of two steps; meeting it
  // again means a loop of `since_saved` clusters. Past `limit` the walk goes on (a few times
  // `limit` at most) only to see whether the clusters before it repeat; what it meets there
  // is none of the walked part's business.
  const std::uint64_t steps_allowed = std::uint64_t{limit} * 4 + 4;
  std::uint32_t current = first;
  std::uint32_t saved = first;
  std::uint32_t power = 1;
  std::uint32_t since_saved = 0;
  for (std::uint64_t reached = 1; reached <= steps_allowed; ++reached) {
    if (reached <= limit) {
      walk.count = static_cast<std::uint32_t>(reached);
      walk.last = current;
    }
    std::uint32_t value = 0;
    if (FatResult read = fat_.get(current, value); !read) {
      return read;
    }
    if (reached <= limit && (value == 0 || fat_.is_bad(value))) {
      walk.damaged = true;  // a cluster of the walked part that is free or bad: not allocated
      return FatResult::done();
    }
    if (fat_.is_end_of_chain(value) || !geometry_.is_data_cluster(value)) {
      walk.damaged = !fat_.is_end_of_chain(value) && reached < limit;
      return FatResult::done();
    }
    current = value;
    ++since_saved;
    if (current == saved) {
      return loop_entry_count(first, since_saved, limit, walk);
    }
    if (since_saved == power) {
      saved = current;
      power *= 2;
      since_saved = 0;
    }
  }
  return FatResult::done();
}

FatResult ClusterChain::measure(std::uint32_t first, std::uint32_t& count, std::uint32_t& last) {
  ChainWalk whole;
  if (FatResult walked = walk(first, geometry_.cluster_count + 1, whole); !walked) {
    return walked;
  }
  if (whole.damaged || whole.count > geometry_.cluster_count) {
    return FatResult::failed(kGeneralFailure);
  }
  count = whole.count;
  last = whole.last;
  return FatResult::done();
}

FatResult ClusterChain::free_clusters(std::uint32_t first, std::uint32_t count) {
  std::uint32_t current = first;
  for (std::uint32_t freed = 0; freed < count && geometry_.is_data_cluster(current); ++freed) {
    std::uint32_t value = 0;
    if (FatResult read = fat_.get(current, value); !read) {
      return read;
    }
    if (value == 0 || fat_.is_bad(value)) {
      return FatResult::done();  // not this chain's to free
    }
    if (FatResult freed_one = fat_.set(current, 0); !freed_one) {
      return freed_one;
    }
    current = fat_.is_end_of_chain(value) ? 0 : value;
  }
  return FatResult::done();
}

FatResult ClusterChain::append(std::uint32_t previous, std::uint32_t& cluster) {
  std::uint32_t found = 0;
  if (FatResult searched = fat_.find_free(found); !searched) {
    return searched;
  }
  if (FatResult marked = fat_.set(found, fat_.end_of_chain()); !marked) {
    return marked;
  }
  if (previous != 0) {
    if (FatResult linked = fat_.set(previous, found); !linked) {
      return linked;
    }
  }
  cluster = found;
  return FatResult::done();
}

}  // namespace platform::image
