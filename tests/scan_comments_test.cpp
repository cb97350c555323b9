/*
 * Table-driven tests for splitting text into lines and for pulling comment pieces out of single
 * lines by file kind. Each case feeds its lines one at a time to the extractor under test. A state
 * variable (an open-block flag or an open triple quote) is threaded through those calls, just as
 * it must be carried across the lines of one file. The test then compares the pieces gathered per
 * line and the state left after the last line. The state starts fresh for each case, so no case
 * depends on what another case left behind.
 */
#include "scan_comments.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>
#include <vector>

namespace kestrix {
namespace {

using Segments = std::vector<std::vector<std::string_view>>;

// Splitting yields one more line than there are line feeds: "\n\n" gives three empty lines and ""
// gives one, so a trailing line feed always leaves an empty last line.
TEST(Lines, AreCutAtLineFeedsOnly) {
  struct Case {
    std::string_view text;
    std::vector<std::string_view> lines;
  };
  const Case cases[] = {
      {"", {""}},
      {"a", {"a"}},
      {"a\n", {"a", ""}},
      {"a\nb", {"a", "b"}},
      {"a\r\nb\r\n", {"a", "b", ""}},  // the same lines as with "\n"
      {"a\rb\nc", {"a\rb", "c"}},      // a lone "\r" breaks no line
      {"a\r\r\n", {"a\r", ""}},        // only one "\r" goes
      {"a\r", {"a\r"}},                // and only before a "\n"
      {"\n\n", {"", "", ""}},
  };
  for (const Case& c : cases) {
    // PrintToString quotes and escapes the text, so carriage returns and line feeds are readable
    // in a failure message.
    SCOPED_TRACE(::testing::PrintToString(c.text));
    EXPECT_EQ(split_lines(c.text), c.lines);
  }
}

TEST(CommentSegments, CStyle) {
  struct Case {
    std::string_view name;
    std::vector<std::string_view> lines;  // consecutive lines of one file
    // Each inner vector lists, in order, the comment pieces found on the matching line; an empty
    // inner vector means that line held none.
    Segments segments;                    // per line
    // Whether a block comment is still unclosed after the last line; it defaults to false so most
    // cases can leave it out.
    bool open_after = false;
  };
  const Case cases[] = {
      {"line comment after code", {"x = 1; // [impl->REQ-1]"}, {{"// [impl->REQ-1]"}}},
      {"no comment", {"int x = 1;", ""}, {{}, {}}},
      {"slashes inside a string", {R"(s = "http://x"; /* a */ y)"}, {{"/* a */"}}},
      {"escaped quote keeps the string open", {R"(s = "a\" // b"; // c)"}, {{"// c"}}},
      {"escaped backslash ends before the quote", {R"(s = "a\\"; // c)"}, {{"// c"}}},
      {"double quote between single quotes opens a string to the end of the line",
       {R"(c = '"'; // [impl->REQ-1])", "x; // y"},
       {{}, {"// y"}}},
      {"block over three lines",
       {"code(); /* one", "two", "three */ more(); // four"},
       {{"/* one"}, {"two"}, {"three */", "// four"}}},
      {"two blocks on one line", {"a /* b */ c /* d */ e"}, {{"/* b */", "/* d */"}}},
      {"slash star slash opens a block", {"a /*/ b", "c */"}, {{"/*/ b"}, {"c */"}}, false},
      {"blocks do not nest", {"/* a /* b */ c */"}, {{"/* a /* b */"}}},
      {"line comment wins over block", {"a //* b", "c */ d"}, {{"//* b"}, {}}},
      {"empty line inside a block", {"/* a", "", "*/"}, {{"/* a"}, {""}, {"*/"}}},
      {"block left open", {"/* a", "b"}, {{"/* a"}, {"b"}}, true},
      {"star slash in code means nothing", {"a */ b // c"}, {{"// c"}}},
      {"string ends with its line", {R"(s = "open)", "// c"}, {{}, {"// c"}}},
      {"backslash at the end of a string line", {R"(s = "a\)", "// c"}, {{}, {"// c"}}},
      {"comment inside a block is text", {"/* a // b */ c // d"}, {{"/* a // b */", "// d"}}},
      {"quote inside a block opens no string", {"/* \" */ // e"}, {{"/* \" */", "// e"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts closed for each case and is updated in place by every call, so a block opened on one
    // line makes the following lines part of the comment until a closing star slash.
    bool open_block = false;
    Segments segments;
    for (const std::string_view line : c.lines)
      segments.push_back(c_style_segments(line, open_block));
    EXPECT_EQ(segments, c.segments);
    EXPECT_EQ(open_block, c.open_after);
  }
}

TEST(CommentSegments, Python) {
  struct Case {
    std::string_view name;
    std::vector<std::string_view> lines;
    Segments segments;
    // The triple-quote marker still open after the last line, or nullopt when every string closed;
    // the open marker decides what closes it, so ''' is not closed by """.
    std::optional<std::string_view> open_after;
  };
  const Case cases[] = {
      {"hash after code", {"x = 1  # [impl->REQ-1]"}, {{"# [impl->REQ-1]"}}, std::nullopt},
      {"hash inside a string starts the comment",
       {R"(s = "a # b" # [impl->REQ-1])"},
       {{R"(# b" # [impl->REQ-1])"}},
       std::nullopt},
      {"triple quotes on one line, then a comment",
       {R"(x = """doc""" + y  # c)"},
       {{R"("""doc""")", "# c"}},
       std::nullopt},
      {"docstring over three lines",
       {R"(    """Start)", "    middle", R"(    end""" + x)"},
       {{R"("""Start)"}, {"    middle"}, {R"(    end""")"}},
       std::nullopt},
      {"single triple quotes close only with single ones",
       {"x = '''a \"\"\" b", "c ''' d # e"},
       {{"'''a \"\"\" b"}, {"c '''", "# e"}},
       std::nullopt},
      {"double triple quotes close only with double ones",
       {R"(x = """a ''' b)", R"(c """)"},
       {{R"("""a ''' b)"}, {R"(c """)"}},
       std::nullopt},
      {"triple quotes inside a comment open nothing",
       {R"(# say """)", "x = 1"},
       {{R"(# say """)"}, {}},
       std::nullopt},
      {"hash inside an open string is string",
       {R"(x = """ a # b)", "c # d"},
       {{R"(""" a # b)"}, {"c # d"}},
       std::string_view(R"(""")")},
      {"empty line inside an open string",
       {"'''", "", "'''"},
       {{"'''"}, {}, {"'''"}},
       std::nullopt},
      {"lone and double quotes are no marker", {R"(a = "" + '' # c)"}, {{"# c"}}, std::nullopt},
      {"four quotes open with the first three",
       {R"(x = """")", R"(""")"},
       {{R"("""")"}, {R"(""")"}},
       std::nullopt},
      {"two strings on one line", {"'''a''' '''b''' c"}, {{"'''a'''", "'''b'''"}}, std::nullopt},
      {"closing at the end of the line",
       {R"(""")", R"(a""")"},
       {{R"(""")"}, {R"(a""")"}},
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Carries the open triple quote from one call to the next, as open_block does for C-style
    // text.
    std::optional<std::string_view> open_quote;
    Segments segments;
    for (const std::string_view line : c.lines)
      segments.push_back(python_segments(line, open_quote));
    EXPECT_EQ(segments, c.segments);
    EXPECT_EQ(open_quote, c.open_after);
  }
}

// comment_segments chooses its rules by kind. Shell, YAML and CMake lines are cut at the first
// hash with quotes ignored. Markdown lines come back whole, even when empty. JavaScript follows
// the C-style rules.
TEST(CommentSegments, HashAndWholeLine) {
  struct Case {
    std::string_view line;
    FileKind kind;
    std::vector<std::string_view> segments;
  };
  const Case cases[] = {
      {"echo \"# not a string here\" # c", FileKind::sh, {"# not a string here\" # c"}},
      {"key: value", FileKind::yml, {}},
      {"# [impl->REQ-1]", FileKind::cmake, {"# [impl->REQ-1]"}},
      {"", FileKind::sh, {}},
      {"# Heading", FileKind::md, {"# Heading"}},
      {"    code() // anything", FileKind::md, {"    code() // anything"}},
      {"", FileKind::md, {""}},
      {"a = 1 // b", FileKind::js, {"// b"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    bool open_block = false;
    EXPECT_EQ(comment_segments(c.line, c.kind, open_block), c.segments);
    // None of these single lines leaves a block open, so the flag must come back false for every
    // kind.
    EXPECT_FALSE(open_block);
  }
}

}  // namespace
}  // namespace kestrix
