// The one way a broken invariant is reported.
#include "invariant.hpp"

#include <cstdio>
#include <cstdlib>

namespace kestrix {

void broken_invariant(const char* what) {
  std::fputs(what, stderr);
  std::fputc('\n', stderr);
  std::abort();
}

}  // namespace kestrix
