// Which call a fault-injecting double fails, and how, in the one vocabulary every such double
// speaks (the host in testing/, the block device in testing/image): the Nth call counted from 1,
// once or from then on, with which error.
#pragma once

#include <cerrno>
#include <cstdint>

namespace test_doubles {

struct FaultPlan {
  enum class Span : std::uint8_t { kOnce, kFromThenOn };

  std::uint64_t call = 0;  // counted from 1; 0 fails no call
  Span span = Span::kOnce;
  // The errno a failed host call reports. A block device fails without a reason of its own.
  int error = EIO;

  static constexpr FaultPlan none() { return {}; }
  static constexpr FaultPlan once(std::uint64_t call, int error = EIO) {
    return {call, Span::kOnce, error};
  }
  static constexpr FaultPlan from(std::uint64_t call, int error = EIO) {
    return {call, Span::kFromThenOn, error};
  }
  // Once, or from then on when `and_after`.
  static constexpr FaultPlan at(std::uint64_t call, bool and_after, int error = EIO) {
    return and_after ? from(call, error) : once(call, error);
  }

  // Whether call number `number` is one to fail.
  constexpr bool fails(std::uint64_t number) const {
    return call != 0 && (number == call || (span == Span::kFromThenOn && number > call));
  }
};

}  // namespace test_doubles
