// What validation guarantees is checked, not handled: a broken invariant stops the process with a
// short text, in release builds too, rather than let a quietly wrong result out.
#pragma once

namespace kestrix {

// Writes what and a line break to standard error and aborts.
[[noreturn]] void broken_invariant(const char* what);

// Aborts through broken_invariant when holds is false.
inline void expect_invariant(bool holds, const char* what) {
  if (!holds) [[unlikely]] {
    broken_invariant(what);
  }
}

}  // namespace kestrix
