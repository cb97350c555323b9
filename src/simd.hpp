// Whether the SSE2 byte search is compiled: on x86-64, which always has SSE2, unless the build
// asks for the portable loops alone (KESTRIX_SIMD=OFF), which every other processor runs.
#pragma once

#if defined(__x86_64__) && !defined(KESTRIX_NO_SIMD)
#define KESTRIX_SSE2 1
#include <emmintrin.h>
#else
#define KESTRIX_SSE2 0
#endif
