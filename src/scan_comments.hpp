// The four comment styles: which parts of a line are comment text (C-style with block comments
// across lines, Python with triple-quoted strings across lines, from "#" on, the whole line).
#pragma once

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "scan_bytes.hpp"
#include "scan_kinds.hpp"

namespace kestrix {

// The lines of text in order, numbered by position from 1; a "\r" directly before a "\n" is not
// part of its line. Views into text.
std::vector<std::string_view> split_lines(std::string_view text);

// The comment segments of one line, left to right; views into line. open_block carries a block
// comment that is still open from one line of a file to the next; start each file with false.
std::vector<std::string_view> c_style_segments(std::string_view line, bool& open_block);

// As c_style_segments for Python: open_quote carries the delimiter of a triple-quoted string that
// is still open ("\"\"\"" or "'''", views of static text); start each file with none.
std::vector<std::string_view> python_segments(std::string_view line,
                                              std::optional<std::string_view>& open_quote);

// The segments of every kind but py, which needs python_segments' own state: C-style for rs, c
// and js, the whole line for md, from the first "#" for cmake, yml and sh. Views into line.
std::vector<std::string_view> comment_segments(std::string_view line, FileKind kind,
                                               bool& open_block);

// The same cuts without collecting them, inline for the whole-text scan, which cuts only the
// lines that hold a tag-shaped pair.

// Calls emit(segment) for each C-style comment segment of line, left to right: a "//" comment to
// the end of the line, a block comment, or the part of a block open from an earlier line that
// lies on this one. open_block carries that block from line to line. Views into line.
template <class Emit>
void for_each_c_style_segment(std::string_view line, bool& open_block, Emit&& emit) {
  const std::size_t n = line.size();
  std::size_t i = 0;
  std::size_t start = 0;  // of the open block's segment; 0 for a block from an earlier line
  bool in_string = false;
  while (i < n) {
    if (open_block) {
      // Inside a block only "*/" means anything.
      const std::size_t close = line.find("*/", i);
      if (close == std::string_view::npos) break;
      emit(line.substr(start, close + 2 - start));
      open_block = false;
      i = close + 2;
    } else if (in_string) {
      const std::size_t p = find_either(line, i, '\\', '"');
      if (p == std::string_view::npos) return;  // a string ends with its line
      if (line[p] == '\\') {
        i = std::min(p + 2, n);  // the escaped byte, whatever it is, cannot end the string
      } else {
        in_string = false;
        i = p + 1;
      }
    } else {
      const std::size_t p = find_either(line, i, '/', '"');
      if (p == std::string_view::npos) return;
      if (line[p] == '"') {
        in_string = true;
        i = p + 1;
      } else if (p + 1 < n && line[p + 1] == '/') {
        emit(line.substr(p));  // "//" before "/*": "//*" is a line comment
        return;
      } else if (p + 1 < n && line[p + 1] == '*') {
        start = p;
        open_block = true;
        i = p + 2;
      } else {
        i = p + 1;
      }
    }
  }
  if (open_block) emit(line.substr(start));
}

inline constexpr std::string_view triple_double = "\"\"\"";
inline constexpr std::string_view triple_single = "'''";

// As for_each_c_style_segment for Python: a "#" comment, or a triple-quoted string, which may
// stay open into later lines. open_quote is the quote character of a triple-quoted string still
// open from an earlier line, '\0' for none: a character, since GCC 12 takes an optional view
// carried from line to line for uninitialised.
template <class Emit>
void for_each_python_segment(std::string_view line, char& open_quote, Emit&& emit) {
  const std::size_t n = line.size();
  std::size_t i = 0;
  while (i < n) {
    if (open_quote != '\0') {
      const std::string_view delimiter = open_quote == '"' ? triple_double : triple_single;
      const std::size_t close = line.find(delimiter, i);
      if (close == std::string_view::npos) {
        emit(line.substr(i));
        return;
      }
      emit(line.substr(i, close + 3 - i));
      open_quote = '\0';
      i = close + 3;
      continue;
    }
    // The earliest "#", "\"\"\"" or "'''"; a lone quote is no marker.
    std::size_t q = i;
    for (;; ++q) {
      q = line.find_first_of("#\"'", q);
      if (q == std::string_view::npos) return;
      if (line[q] == '#') {
        emit(line.substr(q));
        return;
      }
      if (q + 2 < n && line[q + 1] == line[q] && line[q + 2] == line[q]) break;
    }
    const std::string_view delimiter = line[q] == '"' ? triple_double : triple_single;
    const std::size_t close = line.find(delimiter, q + 3);
    if (close == std::string_view::npos) {
      emit(line.substr(q));
      open_quote = line[q];
      return;
    }
    emit(line.substr(q, close + 3 - q));
    i = close + 3;
  }
}

// From the first "#" to the end of line, if there is one.
template <class Emit>
void for_each_hash_segment(std::string_view line, Emit&& emit) {
  const std::size_t hash = line.find('#');
  if (hash != std::string_view::npos) emit(line.substr(hash));
}

}  // namespace kestrix
