// Seeded random numbers for generated test inputs.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kestrix::testing {

// A small linear congruential generator: the same seed gives the same inputs on every platform.
struct Random {
  std::uint64_t state;
  std::uint64_t next() {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return state >> 33;
  }
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
};

}  // namespace kestrix::testing
