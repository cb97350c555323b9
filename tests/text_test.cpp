/*
 * Tests the text helpers with table-driven gtest cases: UTF-8 validation, lossy repair of invalid
 * bytes, decoding of one scalar value, Unicode white space and trimming, one-line escaping of
 * control characters, and reading a whole file as text. Each table loop wraps its check in
 * SCOPED_TRACE, so a failing row names itself. The file tests build their inputs in a TempRepo,
 * which removes the directory when it goes out of scope. They add special files beside the regular
 * ones (a symbolic link to a device, FIFOs, a sparse file) to reach the paths taken for files that
 * are not regular.
 */
#include "text.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include "test_util.hpp"

namespace kestrix {
namespace {

using testing::TempRepo;

// The UTF-8 encoding of the replacement character; the lossy cases below build their expected text
// from copies of it.
constexpr std::string_view replacement = "\xEF\xBF\xBD";  // U+FFFD

// The valid rows sit just inside each limit that an invalid row steps past, such as the last
// scalar value against the first one above it, or the code points on either side of the
// surrogates. The ASCII-run rows put the interesting byte after 8, 10 and 17 plain bytes, so
// errors are checked at several offsets.
TEST(Utf8, Validity) {
  struct Case {
    std::string_view name;
    std::string_view bytes;
    bool valid;
  };
  const Case cases[] = {
      {"empty", "", true},
      {"ASCII", "plain text", true},
      {"two bytes", "\xC3\xA9", true},
      {"three bytes", "\xE2\x82\xAC", true},
      {"four bytes", "\xF0\x9D\x84\x9E", true},
      {"last scalar value U+10FFFF", "\xF4\x8F\xBF\xBF", true},
      {"just below the surrogates", "\xED\x9F\xBF", true},
      {"just above the surrogates", "\xEE\x80\x80", true},
      {"multibyte after an ASCII run", "abcdefghij\xC3\xA9k", true},
      {"overlong NUL", "\xC0\x80", false},
      {"overlong two bytes", "\xC1\xBF", false},
      {"overlong three bytes", "\xE0\x80\x80", false},
      {"overlong three bytes, top", "\xE0\x9F\xBF", false},
      {"overlong four bytes", "\xF0\x8F\xBF\xBF", false},
      {"high surrogate", "\xED\xA0\x80", false},
      {"low surrogate", "\xED\xBF\xBF", false},
      {"above U+10FFFF", "\xF4\x90\x80\x80", false},
      {"lead byte beyond F4", "\xF5\x80\x80\x80", false},
      {"byte FF", "\xFF", false},
      {"stray continuation", "a\x80", false},
      {"truncated two bytes", "\xC3", false},
      {"truncated three bytes", "\xE2\x82", false},
      {"truncated four bytes", "\xF0\x9D\x84", false},
      {"continuation missing mid-text", "\xE2\x82x", false},
      {"invalid after an ASCII run of eight", "abcdefgh\xFF", false},
      {"truncated after a long ASCII run", "abcdefghijklmnopq\xC3", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid);
  }
}

// A truncated but well-started sequence becomes a single replacement. A lead byte that no valid
// sequence can continue with the bytes after it (overlong, surrogate, above U+10FFFF) gives one
// replacement for itself and one for each continuation byte. So the four-byte row above U+10FFFF
// yields four replacements.
TEST(Utf8, LossyReplacesEachMaximalInvalidPart) {
  const std::string r(replacement);
  struct Case {
    std::string_view name;
    std::string_view bytes;
    std::string text;
  };
  const Case cases[] = {
      {"valid unchanged", "a\xC3\xA9z", "a\xC3\xA9z"},
      {"single bad byte",
       "a\xFF"
       "b",
       "a" + r + "b"},
      {"truncated sequence at the end is one replacement", "x\xF0\x9D\x84", "x" + r},
      {"truncated sequence before ASCII",
       "\xE2\x82"
       "A",
       r + "A"},
      {"overlong form: each byte", "\xC0\x80", r + r},
      {"surrogate: lead alone, then each continuation", "\xED\xA0\x80", r + r + r},
      {"above U+10FFFF", "\xF4\x90\x80\x80", r + r + r + r},
      {"valid sequence after a broken one", "\xC3\xE2\x82\xAC", r + "\xE2\x82\xAC"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = lossy_utf8(c.bytes);
    EXPECT_EQ(text, c.text);
    // Whatever the input, the repaired text must itself pass validation, so no replacement may
    // leave a stray byte behind.
    EXPECT_TRUE(is_valid_utf8(text));
  }
}

// decode_utf8 reads one scalar value at a byte index and reports how many bytes it used. The
// second row starts at index 1, past the leading 'x', so the index counts bytes, not characters.
TEST(Utf8, DecodesScalarValues) {
  struct Case {
    std::string_view text;
    std::size_t index;
    char32_t value;
    std::size_t length;
  };
  const Case cases[] = {
      {"a", 0, U'a', 1},
      {"x\xC3\xA9", 1, 0xE9, 2},
      {"\xE3\x80\x80", 0, 0x3000, 3},
      {"\xF4\x8F\xBF\xBF", 0, 0x10FFFF, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const Decoded decoded = decode_utf8(c.text, c.index);
    EXPECT_EQ(decoded.value, c.value);
    EXPECT_EQ(decoded.length, c.length);
  }
}

TEST(WhiteSpace, FollowsTheUnicodeProperty) {
  struct Case {
    char32_t c;
    bool white;
  };
  const Case cases[] = {
      {U' ', true},    {U'\t', true},   {U'\n', true},   {0x0B, true},   {0x0C, true},
      {U'\r', true},   {0x85, true},    {0xA0, true},    {0x1680, true}, {0x2000, true},
      {0x200A, true},  {0x2028, true},  {0x2029, true},  {0x202F, true}, {0x205F, true},
      {0x3000, true},  {U'a', false},   {0x08, false},   {0x1F, false},  {0x200B, false},
      {0x180E, false}, {0xFEFF, false}, {0x2060, false}, {0x0E, false},
  };
  for (const Case& c : cases) {
    // Cast so that a failing row is traced as its code point number.
    SCOPED_TRACE(static_cast<unsigned>(c.c));
    EXPECT_EQ(is_white_space(c.c), c.white);
  }
}

// Each row gives the result of trimming the start, the end and both ends. Multibyte white space is
// removed as a whole character. The last row shows that a tab after a two-byte letter is cut
// without touching the letter's bytes.
TEST(WhiteSpace, Trims) {
  struct Case {
    std::string_view text;
    std::string_view start;
    std::string_view end;
    std::string_view both;
  };
  const Case cases[] = {
      {"", "", "", ""},
      {"  ", "", "", ""},
      {" a b ", "a b ", " a b", "a b"},
      {"\xC2\xA0x\xE3\x80\x80", "x\xE3\x80\x80", "\xC2\xA0x", "x"},  // U+00A0, U+3000
      {"\xC2\x85x\xC2\x85", "x\xC2\x85", "\xC2\x85x", "x"},          // U+0085
      {"\xE2\x80\x8Bx\xE2\x80\x8B", "\xE2\x80\x8Bx\xE2\x80\x8B",     // U+200B is not
       "\xE2\x80\x8Bx\xE2\x80\x8B", "\xE2\x80\x8Bx\xE2\x80\x8B"},
      {"\xC3\xA9\t", "\xC3\xA9\t", "\xC3\xA9", "\xC3\xA9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(trim_white_space_start(c.text), c.start);
    EXPECT_EQ(trim_white_space_end(c.text), c.end);
    EXPECT_EQ(trim_white_space(c.text), c.both);
  }
}

// The last case shows that multibyte white space counts, not only ASCII spaces.
TEST(WhiteSpace, Contains) {
  EXPECT_FALSE(contains_white_space(""));
  EXPECT_FALSE(contains_white_space("a\xC3\xA9z"));
  EXPECT_TRUE(contains_white_space("a b"));
  EXPECT_TRUE(contains_white_space("a\xE3\x80\x80"));
}

TEST(OneLine, EscapesControlCharactersOnly) {
  struct Case {
    std::string_view text;
    std::string_view expected;
  };
  const Case cases[] = {
      {"plain text", "plain text"},
      {"a\nb\tc\rd", "a\\nb\\tc\\rd"},
      {std::string_view("\0\x01\x1b\x1f\x7f", 5), "\\u{0}\\u{1}\\u{1b}\\u{1f}\\u{7f}"},
      {"\u0080\u0085\u009f", "\\u{80}\\u{85}\\u{9f}"},               // C1
      {"\u00a0\u00c5\u2028 \\ ' \"", "\u00a0\u00c5\u2028 \\ ' \""},  // kept as they are
      {"\xC2", "\xC2"},                 // a cut-off sequence is no control character
      {"\xFF\xC2\x85", "\xFF\\u{85}"},  // nor is an invalid byte, but C1 after it still is
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(one_line(c.text), c.expected);
  }
}

// The 100000-byte file checks that the whole content comes back even when it is far longer than
// the small files.
TEST(ReadTextFile, ReadsWholeValidFiles) {
  const std::string large(100000, 'x');
  const TempRepo repo({{"empty", ""}, {"text", "line 1\nl\xC3\xAFne 2"}, {"large", large}});
  struct Case {
    std::string_view name;
    std::string_view content;
  };
  const Case cases[] = {{"empty", ""}, {"text", "line 1\nl\xC3\xAFne 2"}, {"large", large}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto text = read_text_file(repo.path() / c.name);
    // ASSERT ends this row on failure and prints the error text, so *text is never read from an
    // empty result.
    ASSERT_TRUE(text.has_value()) << text.error();
    EXPECT_EQ(*text, c.content);
  }
}

// System failures report their plain errno descriptions. Invalid UTF-8 and anything that is not a
// regular file report the message constants that the tested code exposes.
TEST(ReadTextFile, Failures) {
  // "bad" starts with a valid line, so the invalid byte is only found if the whole file is
  // checked. "dir/file" exists only so that "dir" is a directory.
  const TempRepo repo({{"bad", "ok\n\xC3("}, {"dir/file", ""}});
  struct Case {
    std::string_view name;
    std::string_view error;
  };
  const Case cases[] = {
      {"missing", "No such file or directory"},
      {"dir", "Is a directory"},
      {"bad", invalid_utf8_message},
      // devices never end or wait for input; a symbolic link may lead to one
      {"zero", not_a_file_message},
      {"/dev/null", not_a_file_message},
  };
  // The link is made here because TempRepo writes only regular files. The row passes only if the
  // link's target is recognised as a device rather than read.
  std::filesystem::create_symlink("/dev/zero", repo.path() / "zero");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Joining an absolute name such as /dev/null replaces the repository path, so that row opens
    // the real device.
    const auto text = read_text_file(repo.path() / c.name);
    ASSERT_FALSE(text.has_value());
    EXPECT_EQ(text.error(), c.error);
  }
}

// The buffer overload reuses the caller's string. A shorter read after a longer one must leave
// only its own bytes, and a failed read leaves the buffer empty rather than keeping the earlier or
// the invalid content.
TEST(ReadTextFile, ReusedBufferHoldsOnlyTheLastRead) {
  const TempRepo repo({{"long", "a much longer first file"}, {"short", "b"}, {"bad", "\xFF"}});
  std::string buffer = "stale";
  ASSERT_TRUE(read_text_file(repo.path() / "long", buffer).has_value());
  EXPECT_EQ(buffer, "a much longer first file");
  ASSERT_TRUE(read_text_file(repo.path() / "short", buffer).has_value());
  EXPECT_EQ(buffer, "b");
  EXPECT_FALSE(read_text_file(repo.path() / "bad", buffer).has_value());
  EXPECT_EQ(buffer, "");
}

// A size that memory cannot hold (a sparse file, /proc/kcore) is a read error, not an abort.
TEST(ReadTextFile, AFileLargerThanMemoryIsAReadError) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer ends the process on an allocation it cannot serve";
#endif
  // Only the heuristic and strict overcommit modes refuse the allocation up front; with "always"
  // the read would go on through a terabyte of zeros.
  std::ifstream overcommit("/proc/sys/vm/overcommit_memory");
  // Mode 1 is the always-overcommit mode; starting from 1 makes an unreadable setting skip as
  // well.
  int mode = 1;
  if (!(overcommit >> mode) || mode == 1) GTEST_SKIP() << "memory is overcommitted always";
  const TempRepo repo;
  const std::filesystem::path huge = repo.path() / "huge";
  { std::ofstream create(huge); }
  std::error_code error;
  // 1 << 40 is 1099511627776 bytes, one terabyte. Extending the empty file this way writes no
  // data, and a filesystem that cannot hold it reports an error, so the test skips.
  std::filesystem::resize_file(huge, std::uintmax_t{1} << 40, error);
  if (error) GTEST_SKIP() << "no sparse file of a terabyte here: " << error.message();
  const auto text = read_text_file(huge);
  ASSERT_FALSE(text.has_value());
  // The expected text is the ENOMEM description, so the failed allocation comes back as an
  // ordinary error value.
  EXPECT_EQ(text.error(), "Cannot allocate memory");
}

// A FIFO without a writer must not block the run; it reads as empty.
TEST(ReadTextFile, FifoWithoutWriterReadsEmpty) {
  const TempRepo repo;
  const std::filesystem::path fifo = repo.path() / "fifo";
  // No process opens this FIFO for writing. If the read waited for a writer, the test would hang
  // instead of failing.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto text = read_text_file(fifo);
  ASSERT_TRUE(text.has_value()) << text.error();
  EXPECT_EQ(*text, "");
}

// The read must not stop at the bytes present when it starts; only the close by the last writer
// ends the input.
TEST(ReadTextFile, FifoIsReadToItsWritersEnd) {
  const TempRepo repo;
  const std::filesystem::path fifo = repo.path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Read-write, so the open does not wait for a reader and the FIFO has a writer from the start.
  const int writer = ::open(fifo.c_str(), O_RDWR);
  ASSERT_GE(writer, 0);
  ASSERT_EQ(::write(writer, "first ", 6), 6);
  // The second write comes 100 ms later and is followed by the close. A reader that stopped early
  // would return only "first ".
  std::thread late([writer] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(::write(writer, "second", 6), 6);
    ::close(writer);
  });
  const auto text = read_text_file(fifo);
  // The thread closes the writer descriptor, so it must be joined before the test's locals go
  // away.
  late.join();
  ASSERT_TRUE(text.has_value()) << text.error();
  EXPECT_EQ(*text, "first second");
}

}  // namespace
}  // namespace kestrix
