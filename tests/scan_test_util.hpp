// Printers and a builder for the scan's results, shared by the scan's tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <utility>

#include "scan.hpp"

namespace kestrix {

// gtest finds these PrintTo overloads by argument-dependent lookup in namespace kestrix, so a
// failing comparison prints stage, id and path:line instead of raw bytes.
inline void PrintTo(const Tag& tag, std::ostream* os) {
  *os << "{" << tag.stage << ", " << tag.id << ", " << tag.path << ":" << tag.line << "}";
}
inline void PrintTo(const MalformedTag& place, std::ostream* os) {
  *os << "{" << place.path << ":" << place.line << "}";
}
inline void PrintTo(const ScanError& error, std::ostream* os) {
  *os << "{" << error.path << ", \"" << error.message << "\"}";
}
// Each vector is printed through PrintToString, which in turn uses the element overloads above.
inline void PrintTo(const ScanResult& result, std::ostream* os) {
  *os << "{tags=" << ::testing::PrintToString(result.tags)
      << ", malformed=" << ::testing::PrintToString(result.malformed)
      << ", errors=" << ::testing::PrintToString(result.errors) << "}";
}

// Takes the strings by value and moves them in, so an expected tag is written as one call.
inline Tag tag(std::string stage, std::string id, std::string path, std::uint64_t line) {
  return {.stage = std::move(stage), .id = std::move(id), .path = std::move(path), .line = line};
}

}  // namespace kestrix
