// The scan's byte search over one file's buffer: the first or last of a few bytes, line breaks
// counted, comment marks and triple quotes found, sixteen bytes at a time with SSE2 and eight at
// a time elsewhere. Inline, so each search compiles into the loop that calls it.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "simd.hpp"

namespace kestrix {

// Whether any of the eight bytes of block is zero.
constexpr bool has_zero_byte(std::uint64_t block) {
  return ((block - 0x0101010101010101ULL) & ~block & 0x8080808080808080ULL) != 0;
}

// The first position from i on that holds a or b, or npos. Code is mostly neither, so eight bytes
// are tested at a time before the byte that matched is looked for.
inline std::size_t find_either(std::string_view line, std::size_t i, char a, char b) {
  const std::uint64_t spread_a = 0x0101010101010101ULL * static_cast<unsigned char>(a);
  const std::uint64_t spread_b = 0x0101010101010101ULL * static_cast<unsigned char>(b);
  for (; i + 8 <= line.size(); i += 8) {
    std::uint64_t block;
    std::memcpy(&block, line.data() + i, 8);
    if (has_zero_byte(block ^ spread_a) || has_zero_byte(block ^ spread_b)) break;
  }
  for (; i < line.size(); ++i) {
    if (line[i] == a || line[i] == b) return i;
  }
  return std::string_view::npos;
}

// The first position in [from, end) of a byte equal to one of Bytes, or end. Bytes of code are
// mostly none of them, so they are tested sixteen (or eight) at a time.
template <char... Bytes>
std::size_t find_any(const char* data, std::size_t from, std::size_t end) {
#if KESTRIX_SSE2
  const auto mask = [](const char* at) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    __m128i any = _mm_setzero_si128();
    ((any = _mm_or_si128(any, _mm_cmpeq_epi8(block, _mm_set1_epi8(Bytes)))), ...);
    return static_cast<std::uint32_t>(_mm_movemask_epi8(any));
  };
  for (; from + 64 <= end; from += 64) {
    const std::uint64_t found = mask(data + from) | std::uint64_t{mask(data + from + 16)} << 16 |
                                std::uint64_t{mask(data + from + 32)} << 32 |
                                std::uint64_t{mask(data + from + 48)} << 48;
    if (found != 0) return from + static_cast<std::size_t>(std::countr_zero(found));
  }
  for (; from + 16 <= end; from += 16) {
    const std::uint32_t found = mask(data + from);
    if (found != 0) return from + static_cast<std::size_t>(std::countr_zero(found));
  }
#else
  for (; from + 8 <= end; from += 8) {
    std::uint64_t block;
    std::memcpy(&block, data + from, 8);
    if ((has_zero_byte(block ^ (0x0101010101010101ULL * static_cast<unsigned char>(Bytes))) ||
         ...)) {
      break;
    }
  }
#endif
  for (; from < end; ++from) {
    if (((data[from] == Bytes) || ...)) return from;
  }
  return end;
}

// The first position in [from, end) holding byte, or end.
inline std::size_t find_byte(const char* data, std::size_t from, std::size_t end, char byte) {
  if (from >= end) return end;
  const void* found = std::memchr(data + from, byte, end - from);
  return found == nullptr ? end : static_cast<std::size_t>(static_cast<const char*>(found) - data);
}

// The number of "\n" in [from, end).
inline std::uint64_t count_newlines(const char* data, std::size_t from, std::size_t end) {
  std::uint64_t count = 0;
#if KESTRIX_SSE2
  const __m128i newline = _mm_set1_epi8('\n');
  const __m128i zero = _mm_setzero_si128();
  const auto matches = [&](std::size_t at) {
    return _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at)), newline);
  };
  while (from + 64 <= end) {
    // Per-byte counters, up to four a step of 64 bytes, summed before any can pass 255.
    __m128i counters = zero;
    for (int round = 0; round < 63 && from + 64 <= end; ++round, from += 64) {
      counters = _mm_sub_epi8(counters,
                              _mm_add_epi8(_mm_add_epi8(matches(from), matches(from + 16)),
                                           _mm_add_epi8(matches(from + 32), matches(from + 48))));
    }
    const __m128i sums = _mm_sad_epu8(counters, zero);
    count += static_cast<std::uint64_t>(_mm_extract_epi16(sums, 0) + _mm_extract_epi16(sums, 4));
  }
#endif
  for (; from < end; ++from) count += data[from] == '\n' ? 1 : 0;
  return count;
}

// The last position in [from, end) of a byte equal to one of Bytes, or end. For short stretches:
// from a point on a line back to its start.
template <char... Bytes>
std::size_t find_last_any(const char* data, std::size_t from, std::size_t end) {
  for (std::size_t i = end; i > from; --i) {
    if (((data[i - 1] == Bytes) || ...)) return i - 1;
  }
  return end;
}

// The last position in [from, end) holding byte, or end.
inline std::size_t find_last_byte(const char* data, std::size_t from, std::size_t end, char byte) {
  if (from >= end) return end;
#if defined(__GLIBC__)
  const void* found = ::memrchr(data + from, byte, end - from);
  return found == nullptr ? end : static_cast<std::size_t>(static_cast<const char*>(found) - data);
#else
  for (std::size_t i = end; i > from; --i) {
    if (data[i - 1] == byte) return i - 1;
  }
  return end;
#endif
}

// The last position in [from, end) where "/*" or "*/" begins within the range, or end.
inline std::size_t find_last_comment_mark(const char* data, std::size_t from, std::size_t end) {
  if (end - from < 2) return end;
  std::size_t limit = end - 1;  // marks begin before it
#if KESTRIX_SSE2
  const __m128i slash = _mm_set1_epi8('/');
  const __m128i star = _mm_set1_epi8('*');
  while (limit >= from + 16) {
    const std::size_t at = limit - 16;
    const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
    const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at + 1));
    const __m128i marks =
        _mm_or_si128(_mm_and_si128(_mm_cmpeq_epi8(first, slash), _mm_cmpeq_epi8(second, star)),
                     _mm_and_si128(_mm_cmpeq_epi8(first, star), _mm_cmpeq_epi8(second, slash)));
    const auto found = static_cast<std::uint32_t>(_mm_movemask_epi8(marks));
    if (found != 0) return at + static_cast<std::size_t>(31 - std::countl_zero(found));
    limit = at;
  }
#endif
  for (std::size_t at = limit; at > from; --at) {
    const char a = data[at - 1];
    const char b = data[at];
    if ((a == '/' && b == '*') || (a == '*' && b == '/')) return at - 1;
  }
  return end;
}

// The first position in [from, end) where three of the same quote, double or single, begin; or end.
inline std::size_t find_triple_quote(const char* data, std::size_t from, std::size_t end) {
#if KESTRIX_SSE2
  // Quotes are common in code while runs of three are rare, so 64 bytes at a time are turned
  // into masks of both quotes; a run that begins in the last two bytes of a block is found in the
  // next one, which therefore starts 62 bytes on.
  const __m128i double_quote = _mm_set1_epi8('"');
  const __m128i single_quote = _mm_set1_epi8('\'');
  for (; from + 64 <= end; from += 62) {
    std::uint64_t doubles = 0;
    std::uint64_t singles = 0;
    for (int part = 0; part < 4; ++part) {
      const __m128i block =
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + from + 16 * part));
      doubles |= std::uint64_t{static_cast<std::uint32_t>(
                     _mm_movemask_epi8(_mm_cmpeq_epi8(block, double_quote)))}
                 << (16 * part);
      singles |= std::uint64_t{static_cast<std::uint32_t>(
                     _mm_movemask_epi8(_mm_cmpeq_epi8(block, single_quote)))}
                 << (16 * part);
    }
    const std::uint64_t runs =
        ((doubles & doubles >> 1 & doubles >> 2) | (singles & singles >> 1 & singles >> 2)) &
        ((std::uint64_t{1} << 62) - 1);
    if (runs != 0) return from + static_cast<std::size_t>(std::countr_zero(runs));
  }
#endif
  for (; from + 2 < end; ++from) {
    const char c = data[from];
    if ((c == '"' || c == '\'') && data[from + 1] == c && data[from + 2] == c) return from;
  }
  return end;
}

}  // namespace kestrix
