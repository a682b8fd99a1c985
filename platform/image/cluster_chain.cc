/*
 * Follows, measures, frees and grows chains by reading and setting one FAT entry at a time through
 * fat_. The walks share next(), which turns an end mark into 0 and refuses any other value that is
 * no data cluster, so their loops stop on 0. Results come back through reference parameters; the
 * returned bool tells only whether the work succeeded.
 */
#include "platform/image/cluster_chain.h"

namespace platform::image {

bool ClusterChain::next(std::uint32_t cluster, std::uint32_t& following) {
  std::uint32_t value = 0;
  if (!fat_.get(cluster, value)) {
    return false;
  }
  // This test comes first because end marks lie outside the data clusters and would fail the range
  // check below.
  if (fat_.is_end_of_chain(value)) {
    following = 0;
    return true;
  }
  if (!geometry_.is_data_cluster(value)) {
    return fault_.fail(kGeneralFailure);
  }
  following = value;
  return true;
}

bool ClusterChain::at(std::uint32_t first, std::uint32_t index, std::uint32_t& cluster) {
  if (!geometry_.is_data_cluster(first)) {
    return fault_.fail(kGeneralFailure);
  }
  if (index >= geometry_.cluster_count) {
    cluster = 0;
    return true;
  }
  std::uint32_t current = first;
  for (std::uint32_t step = 0; step < index && current != 0; ++step) {
    if (!next(current, current)) {
      return false;
    }
  }
  cluster = current;
  return true;
}

bool ClusterChain::seek(std::uint32_t first, std::uint32_t index, ChainCursor& cursor,
                        std::uint32_t& cluster) {
  if (!geometry_.is_data_cluster(first)) {
    return fault_.fail(kGeneralFailure);
  }
  ChainCursor at{0, first};
  // Links lead only forward, so a cursor past `index` is no help: from a cursor at 5, index 7
  // takes two steps, while index 3 starts again at `first`.
  if (cursor.cluster != 0 && cursor.index <= index) {
    at = cursor;
  }
  for (std::uint32_t steps = 0; at.index < index && at.cluster != 0; ++at.index, ++steps) {
    if (steps == geometry_.cluster_count) {
      return fault_.fail(kGeneralFailure);  // a loop
    }
    if (!next(at.cluster, at.cluster)) {
      return false;
    }
  }
  // A walk past the end keeps the old cursor, since cluster 0 in it would mean nothing remembered.
  if (at.cluster != 0) {
    cursor = at;
  }
  cluster = at.cluster;
  return true;
}

bool ClusterChain::measure(std::uint32_t first, std::uint32_t& count, std::uint32_t& last) {
  count = 0;
  last = 0;
  if (first == 0) {
    return true;
  }
  if (!geometry_.is_data_cluster(first)) {
    return fault_.fail(kGeneralFailure);
  }
  std::uint32_t current = first;
  while (current != 0) {
    if (count == geometry_.cluster_count) {
      return fault_.fail(kGeneralFailure);  // longer than the volume: a loop
    }
    ++count;
    last = current;
    if (!next(current, current)) {
      return false;
    }
  }
  return true;
}

bool ClusterChain::free_from(std::uint32_t first) {
  std::uint32_t current = first;
  for (std::uint32_t step = 0; current != 0; ++step) {
    // The link is read before the entry is cleared, or the rest of the chain could no longer be
    // found.
    std::uint32_t following = 0;
    if (step == geometry_.cluster_count || !next(current, following) || !fat_.set(current, 0)) {
      return step == geometry_.cluster_count ? fault_.fail(kGeneralFailure) : false;
    }
    current = following;
  }
  return true;
}

bool ClusterChain::append(std::uint32_t previous, std::uint32_t& cluster) {
  std::uint32_t found = 0;
  // The new cluster gets its end mark before `previous` points to it, so the chain never leads to
  // a free entry.
  if (!fat_.find_free(found) || !fat_.set(found, fat_.end_of_chain())) {
    return false;
  }
  if (previous != 0 && !fat_.set(previous, found)) {
    return false;
  }
  cluster = found;
  return true;
}

}  // namespace platform::image
