// A parameter of the safety suites: a case's name, which becomes the test's name, and the
// function that makes the case afresh for each test.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace safety {

template <typename Case>
struct NamedCase {
  const char* name;
  Case (*make)();
};

// Test names carry the case; this keeps gtest from printing its bytes.
template <typename Case>
void PrintTo(const NamedCase<Case>& c, std::ostream* out) {
  *out << c.name;
}

template <typename Case>
std::string case_name(const testing::TestParamInfo<NamedCase<Case>>& param) {
  return param.param.name;
}

}  // namespace safety
