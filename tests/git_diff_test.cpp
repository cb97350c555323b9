/*
 * Tests how git's unified diff output becomes the added line numbers of each file, and the
 * functions that run git for a root directory and a revision: changed_lines, show_prefix,
 * show_file and changed_requirement_ids. Table tests give parse_unified_diff and UnifiedDiffReader
 * literal diffs. A corpus and random diffs check that feeding the reader in pieces of any size
 * gives the same answer as the whole text. GitDiffRepo tests build real repositories through
 * TempRepo under LC_ALL=C. StandInGit tests put a shell script named git first on PATH to see the
 * child's arguments, how its streams are read and how its failures are worded.
 */
#include "git_diff.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <new>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "diff_repair.hpp"
#include "git_process.hpp"
#include "manifest.hpp"
#include "random.hpp"
#include "test_util.hpp"
#include "text.hpp"

namespace kestrix {
namespace {

using testing::git;
using testing::Random;
using testing::TempRepo;
using Ids = std::unordered_set<std::string>;

// Sets an environment variable for the life of one test and restores it afterwards.
class ScopedEnv {
 public:
  // The old value is saved before it is overwritten, so old_ stays empty only when getenv returned
  // null; that lets the destructor tell an unset variable from one set to an empty string.
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  // Copying is deleted because two copies would each restore the variable in their destructors,
  // the second undoing whatever happened after the first.
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  // Undoes the constructor: the saved value is put back with setenv, or the variable is removed
  // with unsetenv when it had none before.
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  // Only the pointer is kept, so the caller's string must outlive this object; every use in this
  // file passes a string literal.
  const char* name_;
  std::optional<std::string> old_;
};

// git's messages are compared whole, so they must come untranslated.
class GitDiffRepo : public ::testing::Test {
 private:
  // As a member, this sets LC_ALL=C before each test body runs and restores the old locale when
  // the fixture is destroyed.
  ScopedEnv locale_{"LC_ALL", "C"};
};

void commit_all(const TempRepo& repo) {
  // add -A stages deletions and new files as well as edits, so the commit records the work tree
  // exactly as the test left it.
  git(repo, {"add", "-A"});
  git(repo, {"commit", "-q", "-m", "state"});
}

// A repository with one commit of files, then the work tree rewritten with changes.
void init_with(const TempRepo& repo,
               const std::vector<std::pair<std::string, std::string>>& files) {
  // The repository is created before any file is written, so every given file goes into the one
  // commit that HEAD then names.
  git(repo, {"init", "-q"});
  for (const auto& [path, content] : files) repo.write(path, content);
  commit_all(repo);
}

// A file whose hunks add nothing is left out of the result rather than kept with an empty set, as
// the deletion cases expect {}.
TEST(GitDiff, ParsesAddedLinesOfAUnifiedDiff) {
  struct Case {
    const char* name;
    std::string_view diff;
    ChangedLines expected;
  };
  const Case cases[] = {
      {"new file of three lines",
       "diff --git a/n.c b/n.c\n"
       "new file mode 100644\n"
       "index 0000000..de98044\n"
       "--- /dev/null\n"
       "+++ b/n.c\n"
       "@@ -0,0 +1,3 @@\n"
       "+a\n"
       "+b\n"
       "+c\n",
       {{"n.c", {1, 2, 3}}}},
      {"replaced line and a later hunk of two",
       "--- a/m.c\n"
       "+++ b/m.c\n"
       "@@ -3 +3 @@ int main() {\n"
       "-old\n"
       "+new\n"
       "@@ -10,0 +11,2 @@\n"
       "+x\n"
       "+y\n",
       {{"m.c", {3, 11, 12}}}},
      {"deletions only and a deleted file",
       "--- a/d.c\n"
       "+++ b/d.c\n"
       "@@ -7,2 +6,0 @@\n"
       "-gone\n"
       "-gone\n"
       "--- a/e.c\n"
       "+++ /dev/null\n"
       "@@ -1 +0,0 @@\n"
       "-gone\n",
       {}},
      {"deleted file between two files",
       "+++ b/a.c\n"
       "@@ -1 +1 @@\n"
       "+a\n"
       "+++ /dev/null\n"
       "@@ -1 +0,0 @@\n"
       "-gone\n"
       "+++ b/b.c\n"
       "@@ -0,0 +1 @@\n"
       "+b\n",
       {{"a.c", {1}}, {"b.c", {1}}}},
      {"carriage returns",
       "--- a/w.c\r\n"
       "+++ b/w.c\r\n"
       "@@ -3 +3,2 @@\r\n"
       "+a\r\n"
       "+b\r\n",
       {{"w.c", {3, 4}}}},
      {"path with spaces, as git writes it with a closing tab",
       "+++ b/my dir/a file.c\t\n"
       "@@ -0,0 +1 @@\n"
       "+a\n",
       {{"my dir/a file.c", {1}}}},
      {"path with spaces, no tab",
       "+++ b/my dir/a file.c\n"
       "@@ -0,0 +5 @@\n"
       "+a\n",
       {{"my dir/a file.c", {5}}}},
      {"hunk header without + keeps the line number",
       "+++ b/h.c\n"
       "@@ -1 +4 @@\n"
       "+a\n"
       "@@ -9 @@\n"
       "+b\n",
       {{"h.c", {4, 5}}}},
      {"added lines that begin with ++ are added lines of the hunk",
       "+++ b/p.c\n"
       "@@ -0,0 +1,3 @@\n"
       "+a\n"
       "+++b\n"
       "+c\n",
       {{"p.c", {1, 2, 3}}}},
      // file content that looks like diff headers cannot move lines to another file
      {"added lines that read as headers stay content of their hunk",
       "+++ b/notes.md\n"
       "@@ -1,2 +1,5 @@\n"
       "-old\n"
       "\\ No newline at end of file\n"
       "-+++ b/gone.c\n"
       "+++ b/src/a.c\n"
       "+@@ -0,0 +1 @@\n"
       "+++ /dev/null\n"
       "++x\n"
       "+end\n"
       "+after the hunk\n",
       {{"notes.md", {1, 2, 3, 4, 5, 6}}}},
      {"lines beyond the counts are read by their prefixes",
       "+++ b/c.c\n"
       "@@ -1 +1 @@\n"
       "-a\n"
       "+b\n"
       "+++ b/d.c\n"
       "@@ -0,0 +7 @@\n"
       "+d\n",
       {{"c.c", {1}}, {"d.c", {7}}}},
      {"paths git quotes",
       "+++ \"b/t\\tab \\\"q\\\" \\\\ \\303\\251\\001.c\"\n"
       "@@ -0,0 +1 @@\n"
       "+a\n"
       "+++ \"b/new\\nline.c\"\n"
       "@@ -0,0 +2 @@\n"
       "+b\n"
       "+++ \"b/invalid \\377.c\"\n"
       "@@ -0,0 +3 @@\n"
       "+c\n",
       {{"t\tab \"q\" \\ \xC3\xA9\x01.c", {1}},
        {"new\nline.c", {2}},
        {"invalid \xEF\xBF\xBD.c", {3}}}},
      {"a header that cannot be read ends the file before it",
       "+++ b/a.c\n"
       "@@ -0,0 +1 @@\n"
       "+a\n"
       "+++ \"b/broken\\q.c\"\n"
       "@@ -0,0 +5 @@\n"
       "+b\n"
       "+++ \"b/unclosed.c\n"
       "@@ -0,0 +6 @@\n"
       "+c\n",
       {{"a.c", {1}}}},
      {"no file yet, and a header that is not a number",
       "@@ -0,0 +1 @@\n"
       "+a\n"
       "+++ b/q.c\n"
       "@@ -0,0 +x,2 @@\n"
       "+b\n"
       "+c\n",
       {{"q.c", {1}}}},
      {"context lines step the new side",
       "+++ b/u.c\n"
       "@@ -1,4 +1,6 @@\n"
       " // [impl->REQ-A]\n"
       "-2\n"
       "+two\n"
       "\n"  // a blank context line as diff.suppressBlankEmpty writes it
       " 4\n"
       "+5\n"
       "+6\n",
       {{"u.c", {2, 5, 6}}}},
      {"last line without a line feed", "+++ b/l.c\n@@ -0,0 +8 @@\n+a", {{"l.c", {8}}}},
      {"empty diff", "", {}},
  };
  for (const Case& c : cases) {
    // SCOPED_TRACE adds the case name to any failure reported inside this loop iteration, so a
    // failing expectation says which table row it came from.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_unified_diff(c.diff), c.expected);
  }
}

// A diff-like text made of the lines the reader tells apart, some of them far longer than a
// piece: headers (quoted, not UTF-8, with a tab), hunk headers whose counts may disagree with
// the lines, context, "\ No newline" remarks, lines beginning "++" or "--", CR LF endings.
std::string random_diff(Random& random) {
  // Each entry is one line without its ending. The entries are picked at random, so the same
  // header, hunk header or content line may appear anywhere, also where it makes no sense for git.
  static constexpr std::string_view lines[] = {
      "+++ b/a.c",
      "+++ b/dir/with space.c\t",
      "+++ b/bad \xFF\xC3.c",
      "+++ \"b/q\\\"uote\\303\\251.c\"",
      "+++ \"b/broken\\q.c\"",
      "+++ /dev/null",
      "--- a/a.c",
      "diff --git a/a.c b/a.c",
      "@@ -1,3 +1,4 @@ int main() {",
      "@@ -0,0 +1,5 @@",
      "@@ -7 +9 @@",
      "@@ -2,2 +3,0 @@",
      "@@ -1 @@ x+y",
      "@@ -1,2 +18446744073709551614,3 @@",
      "+added",
      "++i;",
      "+++",
      "+++ b/inside a hunk",
      "-removed",
      "--i;",
      " context",
      "",
      "\\ No newline at end of file",
      "\r",
      "plain",
      "+\xE2\x82",
  };
  std::string diff;
  // count runs from 0 to 199, so an empty diff is one of the possible results.
  const std::size_t count = random.below(200);
  for (std::size_t i = 0; i < count; ++i) {
    diff += lines[random.below(std::size(lines))];
    // About one line in forty gets a run of up to 149999 copies of one character from "x+-@ \r".
    // These are the lines far longer than a 64 KiB piece, which force the reader to carry one line
    // across many reads. below(6) never picks the string's closing null.
    if (random.below(40) == 0) diff.append(random.below(150000), "x+-@ \r"[random.below(6)]);
    // One line in four ends in CR LF, so the reader must accept both endings within one text.
    diff += random.below(4) == 0 ? "\r\n" : "\n";
  }
  // Half the time the last line loses its line feed. After a CR LF ending this leaves a trailing
  // CR.
  if (random.below(2) == 0 && !diff.empty()) diff.pop_back();  // no final line feed
  return diff;
}

// The reader given the diff in pieces of random lengths, 1 byte to 64 KiB, or of one byte each.
ChangedLines read_in_pieces(std::string_view diff, Random& random, bool bytewise) {
  UnifiedDiffReader reader;
  while (!diff.empty()) {
    // most is 1 byte by byte, otherwise a power of two from 1 to 65536. length is then between 1
    // and most and never 0, so each pass shortens diff and the loop ends.
    const std::size_t most = bytewise ? 1 : std::size_t{1} << random.below(17);
    const std::size_t length = std::min(diff.size(), 1 + random.below(most));
    reader.read(diff.substr(0, length));
    diff.remove_prefix(length);
  }
  // finish is called once, after the last piece. Because the result is compared with the
  // whole-text parse, it must also count a final line that has no line feed.
  return reader.finish();
}

std::string read_file(const std::filesystem::path& path) {
  // Binary mode keeps CR bytes as they are, so the corpus reaches the parser byte for byte.
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// git's output is read as it arrives, cut anywhere; the answer must be the whole text's. Repairing
// invalid UTF-8 first, as the reader does for the paths it keeps, must not change it either in
// text of the form git writes.
TEST(GitDiff, ReadingInPiecesAgreesWithTheWholeText) {
  std::vector<std::string> diffs;
  // Every file in the unified_diff directory under the KESTRIX_FUZZ_CORPUS root becomes one case,
  // ahead of the random ones.
  for (const auto& entry : std::filesystem::directory_iterator(
           std::filesystem::path(KESTRIX_FUZZ_CORPUS) / "unified_diff")) {
    diffs.push_back(read_file(entry.path()));
  }
  // A fixed seed makes the random diffs and piece lengths the same on every run, so a failure can
  // be reproduced from the diff index in its trace.
  Random random{.state = 42};
  for (int i = 0; i < 300; ++i) diffs.push_back(random_diff(random));
  for (std::size_t i = 0; i < diffs.size(); ++i) {
    SCOPED_TRACE("diff " + std::to_string(i));
    const ChangedLines whole = parse_unified_diff(diffs[i]);
    // The lossy_utf8 comparison runs only for texts where testing::mixes_escaped_and_invalid_bytes
    // is false.
    if (!testing::mixes_escaped_and_invalid_bytes(diffs[i])) {
      EXPECT_EQ(parse_unified_diff(lossy_utf8(diffs[i])), whole);
    }
    // Four splits per diff: split 0 feeds one byte at a time, and splits 1 to 3 draw random
    // lengths. All of them use the one Random, so each split cuts the text differently.
    for (int split = 0; split < 4; ++split) {
      // Byte by byte only where that stays quick; the random lengths cut the long lines.
      if (split == 0 && diffs[i].size() > 65536) continue;
      EXPECT_EQ(read_in_pieces(diffs[i], random, split == 0), whole);
    }
  }
}

// AddedLines sorts the runs and merges those that overlap or touch. Worked case: sorted, the first
// case is {1,2},{3,3},{4,6},{6,9},{20,20}. {3,3} touches {1,2}, {4,6} touches 3, {6,9} overlaps 6,
// giving {1,9}, while {20,20} stays apart.
TEST(GitDiff, AddedLinesAreHeldAsMergedRuns) {
  struct Case {
    const char* name;
    std::vector<LineRun> given;
    std::vector<LineRun> held;
  };
  // top checks merging at the largest value, where last + 1 would wrap to 0 in uint64_t
  // arithmetic; {top - 1, top} must still absorb {top, top}.
  constexpr std::uint64_t top = std::numeric_limits<std::uint64_t>::max();
  const Case cases[] = {
      {"touching and overlapping runs merge",
       {{4, 6}, {1, 2}, {3, 3}, {6, 9}, {20, 20}},
       {{1, 9}, {20, 20}}},
      {"a run inside another", {{1, 10}, {4, 5}}, {{1, 10}}},
      {"the largest line", {{top, top}, {top - 1, top}, {1, 1}}, {{1, 1}, {top - 1, top}}},
      {"none", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const AddedLines lines(c.given);
    EXPECT_EQ(lines.runs(), c.held);
    // The probes sit at run edges and beyond: 0 lies below every run, 10 and 11 sit at the end of
    // {1, 10} and just past it, and top - 1 and top are the largest values.
    for (const std::uint64_t line : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{4},
                                     std::uint64_t{10}, std::uint64_t{11}, top - 1, top}) {
      // A linear search of the expected runs is the reference that contains is checked against.
      const bool inside = std::ranges::any_of(
          c.held, [&](const LineRun& run) { return run.first <= line && line <= run.last; });
      EXPECT_EQ(lines.contains(line), inside) << line;
    }
  }
}

// A combined diff is told by its headers, wherever the pieces end; the same text inside a hunk
// is content.
TEST(GitDiff, TellsACombinedDiffByItsHeaders) {
  struct Case {
    const char* name;
    std::string diff;
    bool combined;
  };
  const Case cases[] = {
      {"diff --cc",
       "diff --cc a.c\nindex 1,2..3\n--- a/a.c\n+++ b/a.c\n@@@ -1,1 -1,1 +1,3 @@@\n++x\n", true},
      {"diff --combined", "diff --combined a.c\n", true},
      {"an octopus hunk", "+++ b/a.c\n@@@@ -1 -1 -1 +1 @@@@\n", true},
      {"a two-way diff", "diff --git a/a.c b/a.c\n+++ b/a.c\n@@ -1 +1,2 @@\n-a\n+b\n+c\n", false},
      {"header text added in a hunk", "+++ b/a.c\n@@ -0,0 +1,2 @@\n+diff --cc a.c\n+@@@ x\n",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each text is read whole, then in 1-byte and 3-byte pieces, so a header such as "diff --cc"
    // split across reads must still be recognised.
    for (const std::size_t piece : {c.diff.size(), std::size_t{1}, std::size_t{3}}) {
      UnifiedDiffReader reader;
      // substr shortens the last piece at the end of the text, so the final read may be shorter
      // than piece.
      for (std::size_t at = 0; at < c.diff.size(); at += piece) {
        reader.read(std::string_view(c.diff).substr(at, piece));
      }
      // combined() is asked without calling finish, so the answer must already follow from the
      // pieces read so far.
      EXPECT_EQ(reader.combined(), c.combined) << piece;
    }
  }
}

TEST_F(GitDiffRepo, ChangedLinesAreAddedLinesRelativeToTheRoot) {
  struct Case {
    const char* root;
    ChangedLines expected;
  };
  const Case cases[] = {
      {"", {{"sub/a.c", {2}}, {"subway/b.c", {1}}, {"other/c.c", {3}}, {"sub/new.c", {1, 2}}}},
      {"sub", {{"a.c", {2}}, {"new.c", {1, 2}}}},
      {"other", {{"c.c", {3}}}},
  };
  TempRepo repo;
  init_with(repo, {{"sub/a.c", "1\n2\n3\n"}, {"subway/b.c", "1\n"}, {"other/c.c", "1\n2\n"}});
  repo.write("sub/a.c", "1\ntwo\n3\n");
  repo.write("subway/b.c", "one\n");
  repo.write("other/c.c", "1\n2\n3\n");
  repo.write("sub/new.c", "x\ny\n");
  // sub/new.c is staged because git diff against a revision does not show untracked files.
  git(repo, {"add", "sub/new.c"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.root);
    EXPECT_EQ(changed_lines(repo.path() / c.root, "HEAD"), c.expected);
  }
}

TEST_F(GitDiffRepo, ChangedLinesComparesWithAnEarlierCommit) {
  TempRepo repo;
  init_with(repo, {{"a.c", "1\n2\n3\n"}, {"gone.c", "x\n"}});
  repo.write("a.c", "0\n1\n2\n3\n4\n");
  std::filesystem::remove(repo.path() / "gone.c");
  commit_all(repo);
  repo.write("a.c", "0\n1\n2\n3\n4\n5\n");
  EXPECT_EQ(changed_lines(repo.path(), "HEAD~1"), (ChangedLines{{"a.c", {1, 5, 6}}}));
}

// The user's configuration must not change what the parser reads: prefixes, paths relative to
// a subdirectory, merged hunks with context, converted text, quoted or coloured output.
TEST_F(GitDiffRepo, ChangedLinesIgnoresTheUsersDiffConfiguration) {
  TempRepo repo;
  init_with(
      repo,
      {{".gitattributes", "*.c diff=shift\n"}, {"sub/f.c", "1\n2\n3\n4\n"}, {"other/x.c", "1\n"}});
  const std::pair<const char*, const char*> settings[] = {
      {"diff.noprefix", "true"},
      {"diff.mnemonicPrefix", "true"},
      {"diff.relative", "true"},
      {"color.diff", "always"},
      {"color.ui", "always"},
      {"diff.interHunkContext", "5"},
      {"diff.shift.textconv", "sed 1d"},
      {"core.quotePath", "true"},
      {"diff.external", "false"},
  };
  // Each setting would change the form of git's output if the child honoured it: no or other
  // prefixes, paths relative to the cwd, colour codes, merged hunks, converted text, or an
  // external diff command.
  for (const auto& [key, value] : settings) git(repo, {"config", key, value});
  repo.write("sub/f.c", "1\ntwo\n3\nfour\n");
  // A name with non-ASCII bytes, which core.quotePath=true would make git write quoted with
  // escapes; it must come back as the raw bytes.
  repo.write("sub/\xC3\xA9 t.c", "e\n");
  repo.write("other/x.c", "one\n");
  git(repo, {"add", "-A"});
  // Despite diff.relative, the root sub alone decides which files are kept, so other/x.c is
  // dropped and the paths lose their "sub/" prefix.
  EXPECT_EQ(changed_lines(repo.path() / "sub", "HEAD"),
            (ChangedLines{{"f.c", {2, 4}}, {"\xC3\xA9 t.c", {1}}}));
}

// Names git quotes, and added text that reads like diff headers, keep their lines in their own
// file.
TEST_F(GitDiffRepo, ChangedLinesOfQuotedPathsAndHeaderLikeText) {
  TempRepo repo;
  init_with(repo, {{"a.c", "1\n"}});
  repo.write("a.c", "1\n2\n");
  repo.write("q\"uote.c", "x\n");
  repo.write("tab\there.c", "x\n");
  repo.write("new\nline.c", "x\ny\n");
  repo.write("back\\slash.c", "x\n");
  repo.write("notes.md", "++ b/a.c\n@@ -0,0 +1 @@\n+counted for notes.md\n++i;\n");
  git(repo, {"add", "-A"});
  EXPECT_EQ(changed_lines(repo.path(), "HEAD"), (ChangedLines{{"a.c", {2}},
                                                              {"q\"uote.c", {1}},
                                                              {"tab\there.c", {1}},
                                                              {"new\nline.c", {1, 2}},
                                                              {"back\\slash.c", {1}},
                                                              {"notes.md", {1, 2, 3, 4}}}));
}

// git refreshes the stat data of its index on a diff unless told not to; kestrix writes nothing.
TEST_F(GitDiffRepo, ChangedLinesLeavesTheIndexAsItIs) {
  TempRepo repo;
  init_with(repo, {{"a.c", "1\n"}});
  const std::filesystem::path index = repo.path() / ".git" / "index";
  // Moving a.c's modification time an hour ahead makes its stat data disagree with the index. git
  // would refresh the index on a diff in this case.
  std::filesystem::last_write_time(
      repo.path() / "a.c",
      std::filesystem::last_write_time(repo.path() / "a.c") + std::chrono::hours(1));
  // Inode, size and modification time are taken before and after. An index that was rewritten or
  // replaced would differ in at least one of them.
  struct stat before {};
  ASSERT_EQ(::stat(index.c_str(), &before), 0);
  // The content is unchanged, so the diff adds no lines, though the timestamp differs.
  EXPECT_EQ(changed_lines(repo.path(), "HEAD"), ChangedLines{});
  struct stat after {};
  ASSERT_EQ(::stat(index.c_str(), &after), 0);
  EXPECT_EQ(std::tie(after.st_ino, after.st_size, after.st_mtim.tv_sec, after.st_mtim.tv_nsec),
            std::tie(before.st_ino, before.st_size, before.st_mtim.tv_sec, before.st_mtim.tv_nsec));
}

TEST_F(GitDiffRepo, ShowPrefixIsTheRootsPlaceInTheWorkTree) {
  TempRepo repo;
  init_with(repo, {{"sub/deep/a.c", "a\n"}});
  // At the top of the work tree the prefix is empty. Below it, the prefix ends in a slash, as
  // "sub/deep/" shows.
  EXPECT_EQ(show_prefix(repo.path()), "");
  EXPECT_EQ(show_prefix(repo.path() / "sub" / "deep"), "sub/deep/");
  repo.write(" sub / a.c", "a\n");  // white space at the ends of a name is part of it
  // The directory is " sub " with both spaces, so the prefix keeps them and adds the slash.
  EXPECT_EQ(show_prefix(repo.path() / " sub "), " sub /");
}

TEST_F(GitDiffRepo, ShowPrefixOutsideAWorkTreeFails) {
  TempRepo repo;
  // The ceiling at the temporary directory's parent stops git's upward search there, so a
  // repository higher up cannot make this directory count as inside one.
  ScopedEnv ceiling("GIT_CEILING_DIRECTORIES", repo.path().parent_path().string());
  // git's whole message, newline included, follows the fixed "git rev-parse --show-prefix failed:
  // " text.
  EXPECT_EQ(show_prefix(repo.path()),
            std::unexpected<std::string>("git rev-parse --show-prefix failed: fatal: not a git "
                                         "repository (or any of the parent directories): .git\n"));
}

TEST_F(GitDiffRepo, ShowFileGivesTheTextAtTheRevisionOrNone) {
  struct Case {
    const char* root;
    const char* path;
    std::expected<std::optional<std::string>, std::string> expected;
  };
  const Case cases[] = {
      {"", "kestrix.toml", "top\n"},
      {"sub", "kestrix.toml", "sub\n"},  // looked up from the root, not the top
      {"", "absent.toml", std::nullopt},
      {"sub", "absent.toml", std::nullopt},
  };
  TempRepo repo;
  init_with(repo, {{"kestrix.toml", "top\n"}, {"sub/kestrix.toml", "sub\n"}});
  repo.write("absent.toml", "only on disk\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.root) + " " + c.path);
    EXPECT_EQ(show_file(repo.path() / c.root, "HEAD", c.path), c.expected);
  }
}

TEST_F(GitDiffRepo, UnresolvableRevisionGivesGitsWholeMessage) {
  TempRepo repo;
  init_with(repo, {{"kestrix.toml", "[[requirements]]\nid = \"REQ-A\"\n"}});
  // Here the error carries git diff's stderr; for changed_requirement_ids it carries git show's
  // stderr on "nope:./kestrix.toml".
  EXPECT_EQ(changed_lines(repo.path(), "nope"),
            std::unexpected<std::string>("git diff failed: fatal: bad revision 'nope'\n"));
  EXPECT_EQ(changed_requirement_ids(repo.path(), "nope"),
            std::unexpected<std::string>(
                "git show nope:./kestrix.toml: fatal: invalid object name 'nope'.\n"));
}

// A revision that looks like an option must stay a revision: "--output=FILE" would make git
// write that file.
TEST_F(GitDiffRepo, RevisionIsNeverReadAsAnOption) {
  TempRepo repo;
  init_with(repo, {{"kestrix.toml", "[[requirements]]\nid = \"REQ-A\"\n"}});
  // The revision follows --end-of-options in git diff's arguments, as the argument listing test
  // shows, so git calls it a bad revision instead of taking it as --output.
  EXPECT_EQ(
      changed_lines(repo.path(), "--output=written"),
      std::unexpected<std::string>("git diff failed: fatal: bad revision '--output=written'\n"));
  // git show also gets --end-of-options, yet this git still refuses the joined argument as an
  // option; it reports that and writes nothing.
  EXPECT_EQ(changed_requirement_ids(repo.path(), "--output=written"),
            std::unexpected<std::string>(
                "git show --output=written:./kestrix.toml: fatal: option "
                "'--output=written:./kestrix.toml' must come before non-option arguments\n"));
  // The files --output would have created are looked for both in the repository and in the test's
  // current directory.
  EXPECT_FALSE(std::filesystem::exists(repo.path() / "written"));
  EXPECT_FALSE(std::filesystem::exists(repo.path() / "written:./kestrix.toml"));
  EXPECT_FALSE(std::filesystem::exists("written"));
}

TEST_F(GitDiffRepo, ChangedRequirementIdsComparesTitlesWithTheRevision) {
  struct Case {
    const char* name;
    std::optional<std::string_view> base;  // none: no manifest at the revision
    std::string_view current;
    Ids expected;
  };
  // In the first case REQ-A's title changed and REQ-C is new, so both are returned. REQ-B is
  // unchanged, and REQ-GONE, found only at the revision, is not returned.
  const Case cases[] = {
      {"changed, unchanged and new titles",
       "[[requirements]]\nid = \"REQ-A\"\ntitle = \"Old\"\n"
       "[[requirements]]\nid = \"REQ-B\"\ntitle = \"Same\"\n"
       "[[requirements]]\nid = \"REQ-GONE\"\ntitle = \"Gone\"\n",
       "[[requirements]]\nid = \"REQ-A\"\ntitle = \"New\"\n"
       "[[requirements]]\nid = \"REQ-B\"\ntitle = \"Same\"\n"
       "[[requirements]]\nid = \"REQ-C\"\ntitle = \"Added\"\n",
       {"REQ-A", "REQ-C"}},
      {"absent and empty titles are equal",
       "[[requirements]]\nid = \"REQ-A\"\n[[requirements]]\nid = \"REQ-B\"\n",
       "[[requirements]]\nid = \"REQ-A\"\n[[requirements]]\nid = \"REQ-B\"\ntitle = \"\"\n",
       {}},
      {"case and surrounding spaces count",
       "[[requirements]]\nid = \"REQ-A\"\ntitle = \"Title\"\n"
       "[[requirements]]\nid = \"REQ-B\"\ntitle = \"Title\"\n",
       "[[requirements]]\nid = \"REQ-A\"\ntitle = \"title\"\n"
       "[[requirements]]\nid = \"REQ-B\"\ntitle = \" Title \"\n",
       {"REQ-A", "REQ-B"}},
      {"last base entry of an id wins",
       "[[requirements]]\nid = \"REQ-A\"\ntitle = \"First\"\n"
       "[[requirements]]\nid = \"REQ-A\"\ntitle = \"Last\"\n",
       "[[requirements]]\nid = \"REQ-A\"\ntitle = \"Last\"\n",
       {}},
      {"a base entry without id makes everything new",
       "[[requirements]]\nid = \"REQ-A\"\ntitle = \"T\"\n[[requirements]]\ntitle = \"No id\"\n",
       "[[requirements]]\nid = \"REQ-A\"\ntitle = \"T\"\n",
       {"REQ-A"}},
      {"a base with keys the manifest would refuse still gives titles",
       "scan = \"roots\"\n[[requirements]]\nid = \"REQ-A\"\ntitle = \"T\"\npriority = 3\n",
       "[[requirements]]\nid = \"REQ-A\"\ntitle = \"T\"\n",
       {}},
      {"no manifest at the revision",
       std::nullopt,
       "[[requirements]]\nid = \"REQ-A\"\n[[requirements]]\nid = \"REQ-B\"\ntitle = \"T\"\n",
       {"REQ-A", "REQ-B"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempRepo repo;
    // Without a base manifest a README is committed instead, so HEAD exists while kestrix.toml is
    // missing at that revision.
    init_with(repo, {{c.base ? "kestrix.toml" : "README", std::string(c.base.value_or("x"))}});
    repo.write("kestrix.toml", std::string(c.current));
    EXPECT_EQ(changed_requirement_ids(repo.path(), "HEAD"), c.expected);
  }
}

TEST_F(GitDiffRepo, ChangedRequirementIdsReadsTheManifestOfTheRoot) {
  TempRepo repo;
  init_with(repo, {{"kestrix.toml", "[[requirements]]\nid = \"REQ-A\"\ntitle = \"Top\"\n"},
                   {"sub/kestrix.toml", "[[requirements]]\nid = \"REQ-A\"\ntitle = \"Sub\"\n"}});
  // Both sides are read from sub/kestrix.toml and agree on "Sub", so nothing has changed, although
  // the top manifest has a different title.
  EXPECT_EQ(changed_requirement_ids(repo.path() / "sub", "HEAD"), Ids{});
  repo.write("sub/kestrix.toml", "[[requirements]]\nid = \"REQ-A\"\ntitle = \"Top\"\n");
  // The new title "Top" now differs from the committed "Sub", so REQ-A is reported.
  EXPECT_EQ(changed_requirement_ids(repo.path() / "sub", "HEAD"), Ids{"REQ-A"});
}

TEST_F(GitDiffRepo, ChangedRequirementIdsNeedsTheCurrentManifest) {
  TempRepo repo;
  init_with(repo, {{"kestrix.toml", "[[requirements]]\nid = \"REQ-A\"\n"}});
  std::filesystem::remove(repo.path() / "kestrix.toml");
  // Each failure of the current manifest is reported and not treated as an empty manifest: first a
  // missing file, then invalid UTF-8, then an entry without an id.
  EXPECT_EQ(changed_requirement_ids(repo.path(), "HEAD"),
            std::unexpected<std::string>("read current manifest: No such file or directory"));
  repo.write("kestrix.toml", "title = \"\xFF\"\n");
  EXPECT_EQ(changed_requirement_ids(repo.path(), "HEAD"),
            std::unexpected<std::string>("read current manifest: stream did not contain valid "
                                         "UTF-8"));
  const std::string broken = "[[requirements]]\ntitle = \"No id\"\n";
  repo.write("kestrix.toml", broken);
  // For the entry without an id, the error is requirement_titles' own message, passed on
  // unchanged.
  EXPECT_EQ(changed_requirement_ids(repo.path(), "HEAD"),
            std::unexpected(requirement_titles(broken).error()));
}

std::string inherited_path() {
  const char* path = std::getenv("PATH");
  // If PATH is unset the script directory is put in front of a fixed list, so the tools the
  // scripts use, such as head, tr and sleep, can still be found.
  return path != nullptr ? path : "/usr/bin:/bin";
}

// A stand-in git, first on PATH, shows what the child is given and how its output is read. It
// fails with 2, a code after which the prefix command does not run.
class StandInGit : public ::testing::Test {
 protected:
  // Lines for a script that resolves every word to one commit, as the real git would HEAD, so
  // that the review goes on to the diff.
  static constexpr std::string_view resolves_the_word =
      "case \"$3 $4\" in\n"
      "  'rev-parse --end-of-options') echo 0123abcd; exit 0 ;;\n"
      "  'cat-file -t') echo commit; exit 0 ;;\n"
      "esac\n";

  // Writes body after a shebang as "git" in the bin directory. Tests call it again to replace the
  // script between cases.
  void script(const std::string& body) const {
    bin_.write("git", "#!/bin/sh\n" + body + "\n");
    // permissions replaces all mode bits by default, leaving owner read, write and execute and
    // nothing for group or others.
    std::filesystem::permissions(bin_.path() / "git", std::filesystem::perms::owner_all);
  }
  const std::filesystem::path& root() const { return bin_.path(); }

 private:
  TempRepo bin_;
  // Declared after bin_, so it is built from bin_'s path and destroyed before bin_, restoring PATH
  // while the directory still exists.
  ScopedEnv path_{"PATH", bin_.path().string() + ":" + inherited_path()};
};

template <typename T>
std::string error_of(const std::expected<T, std::string>& result) {
  // A success becomes the text "(succeeded)", so an unexpected success still shows in the compared
  // string.
  return result ? "(succeeded)" : result.error();
}

TEST_F(StandInGit, PassesEachArgumentWholeWithoutAShell) {
  // The script writes each argument in brackets, one per line, to stderr, so the reported error
  // shows the exact argument list. It then answers the resolving calls with success and fails the
  // rest with 2.
  script("for a in \"$@\"; do printf '[%s]\\n' \"$a\" >&2; done\n" +
         std::string(resolves_the_word) + "exit 2");
  // A shell would split this at the spaces, run the command substitution and expand the star.
  // Passed as one argument, it reaches git unchanged.
  const std::string revision = "a b;$(touch x) *";
  // Every command begins with -C and the root, which names the directory git works in.
  const std::string root_arg = "[-C]\n[" + root().string() + "]\n";
  struct Case {
    const char* name;
    std::string error;
    std::string expected;
  };
  const Case cases[] = {
      {"diff", error_of(changed_lines(root(), revision)),
       "git diff failed: " + root_arg +
           "[-c]\n[core.quotePath=false]\n[-c]\n[core.bigFileThreshold=512m]\n[-c]\n"
           "[diff.autoRefreshIndex=false]\n[diff]\n[--unified="
           "0]\n[--no-color]\n"
           "[--no-ext-diff]\n[--no-textconv]\n[--src-prefix=a/]\n[--dst-prefix=b/]\n"
           "[--no-relative]\n[--inter-hunk-context=0]\n[--submodule=short]\n"
           "[--diff-algorithm=myers]\n[--indent-heuristic]\n[--find-renames]\n[-l1000]\n"
           "[--end-of-options]\n[" +
           revision + "]\n[--]\n"},
      {"prefix", error_of(show_prefix(root())),
       "git rev-parse --show-prefix failed: " + root_arg + "[rev-parse]\n[--show-prefix]\n"},
      {"show", error_of(show_file(root(), revision, "kestrix.toml")),
       "git show " + revision + ":./kestrix.toml: " + root_arg + "[show]\n[--end-of-options]\n[" +
           revision + ":./kestrix.toml]\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.error, c.expected);
  }
  // No file x in the root shows that the $(touch x) in the revision was never run.
  EXPECT_FALSE(std::filesystem::exists(root() / "x"));
}

TEST_F(StandInGit, ReadsBothStreamsWhole) {
  struct Case {
    const char* name;
    const char* script;
    std::string expected;
  };
  const Case cases[] = {
      {"empty standard input", "cat >&2; exit 2", "git diff failed: "},
      // a reader that waited for standard output to end first would never see it end
      {"much on both streams, standard error first",
       "head -c 300000 /dev/zero | tr '\\0' e >&2; head -c 300000 /dev/zero; exit 2",
       "git diff failed: " + std::string(300000, 'e')},
      {"killed by a signal", "echo boom >&2; kill -9 $$",
       "git diff failed: boom\nkilled by signal 9 (Killed)"},
      {"killed by a signal after a cut-off line", "printf boom >&2; kill -9 $$",
       "git diff failed: boom\nkilled by signal 9 (Killed)"},
      {"killed by a signal without a word", "kill -TERM $$",
       "git diff failed: killed by signal 15 (Terminated)"},
      {"invalid UTF-8", "printf 'bad \\377\\n' >&2; exit 2", "git diff failed: bad \xEF\xBF\xBD\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    script(std::string(resolves_the_word) + c.script);
    EXPECT_EQ(changed_lines(root(), "HEAD"), std::unexpected(c.expected));
  }
  // 300000 bytes on stdout with success: show_prefix returns them all, and with no trailing
  // newline here nothing is trimmed.
  script("head -c 300000 /dev/zero | tr '\\0' o; echo done >&2");
  EXPECT_EQ(show_prefix(root()), std::string(300000, 'o'));
}

// A consumer that throws, as when memory runs out while the diff is read, must leave no git
// behind, running or unreaped, and must not wait for one that is still busy.
TEST_F(StandInGit, AConsumerThatThrowsLeavesNoChildBehind) {
  struct Case {
    const char* name;
    const char* script;
  };
  const Case cases[] = {
      {"still writing", "while :; do echo diff; done"},
      {"sleeping", "echo diff; exec sleep 60"},
  };
  // Throws on the first piece of output, as a consumer that runs out of memory would.
  const OutputConsumer out_of_memory = [](std::string_view) { throw std::bad_alloc(); };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    script(c.script);
    const auto start = std::chrono::steady_clock::now();
    // The exception must come out of run_git itself, not be turned into an error value.
    EXPECT_THROW(run_git({"diff"}, out_of_memory), std::bad_alloc);
    // "sleep 60" keeps the child alive for a minute, so finishing well under 30 seconds means
    // run_git ended the child rather than waiting for it to exit.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    // waitpid(-1, ..., WNOHANG) fails with ECHILD only when the process has no children at all, so
    // the git is both gone and reaped.
    const pid_t left = ::waitpid(-1, nullptr, WNOHANG);
    // errno is saved right after waitpid, before any test macro can change it.
    const int error = errno;
    EXPECT_EQ(std::make_pair(left, error), std::make_pair(-1, ECHILD));
  }
}

// Outside a work tree git diff compares paths and fails with 1 or its usage code 129: the prefix
// command's one line explains it. Inside one, and on any other failure, git diff's message stands.
TEST_F(StandInGit, DiffFailureOutsideAWorkTreeIsExplainedByThePrefixCommand) {
  struct Case {
    int diff_code;
    const char* prefix_script;
    std::string expected;
  };
  // Prints git's message for a directory outside a work tree and exits 128, as the prefix command
  // would fail there.
  const std::string outside = "{ echo 'fatal: not a git repository' >&2; exit 128; }";
  const Case cases[] = {
      {1, outside.c_str(), "git rev-parse --show-prefix failed: fatal: not a git repository\n"},
      {129, outside.c_str(), "git rev-parse --show-prefix failed: fatal: not a git repository\n"},
      {128, outside.c_str(), "git diff failed: diff\n"},
      {1, "exit 0", "git diff failed: diff\n"},
      {129, "exit 0", "git diff failed: diff\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.diff_code) + " " + c.prefix_script);
    // The prefix script runs only when the third argument is rev-parse. For git diff the third
    // argument is -c, so it prints "diff" and exits with diff_code. Worked case: code 1 with the
    // failing prefix command gives the prefix command's message, while code 128 keeps git diff's
    // message.
    script(std::string(resolves_the_word) + "[ \"$3\" = rev-parse ] && " + c.prefix_script +
           "\necho diff >&2; exit " + std::to_string(c.diff_code));
    EXPECT_EQ(changed_lines(root(), "HEAD"), std::unexpected(c.expected));
  }
}

// Sets the current directory for the life of one test and restores it afterwards.
class ScopedCurrentPath {
 public:
  // The old current directory is saved before changing it, so the destructor can go back there.
  explicit ScopedCurrentPath(const std::filesystem::path& path)
      : old_(std::filesystem::current_path()) {
    std::filesystem::current_path(path);
  }
  ScopedCurrentPath(const ScopedCurrentPath&) = delete;
  ScopedCurrentPath& operator=(const ScopedCurrentPath&) = delete;
  ~ScopedCurrentPath() { std::filesystem::current_path(old_); }

 private:
  std::filesystem::path old_;
};

// kestrix runs in the repository it checks: a "git" there, reached through an empty or relative
// entry of PATH, is the pull request's program and must never run.
TEST(GitDiff, OnlyAbsoluteSearchPathEntriesAreSearched) {
  TempRepo repo;
  // The script creates "ran" in its current directory, which is the repository while
  // ScopedCurrentPath is in force, so that file proves the script ran.
  repo.write("git", "#!/bin/sh\n: > ran\nexit 2\n");
  std::filesystem::permissions(repo.path() / "git", std::filesystem::perms::owner_all);
  const ScopedCurrentPath here(repo.path());
  {
    // An empty entry, ".", "./" and "sub/..": none of them is absolute, so all are skipped, and
    // git is reported as not found.
    ScopedEnv path("PATH", ":.:./:sub/..");
    EXPECT_EQ(changed_lines(repo.path(), "HEAD"),
              std::unexpected<std::string>("git diff: No such file or directory"));
    EXPECT_FALSE(std::filesystem::exists(repo.path() / "ran"));
  }
  // "." is skipped again and the absolute entry finds the script. It fails with nothing on stderr,
  // so the message ends right after "git diff failed: ".
  ScopedEnv path("PATH", ".:" + repo.path().string());
  EXPECT_EQ(changed_lines(repo.path(), "HEAD"), std::unexpected<std::string>("git diff failed: "));
  EXPECT_TRUE(std::filesystem::exists(repo.path() / "ran"));
}

// The steps that resolve the word belong to the operation they serve, so a git that cannot be
// run is reported as that operation: the diff for review, the show for lint.
TEST(GitDiff, GitThatCannotBeRunGivesThePlatformsText) {
  TempRepo bin;
  bin.write("kestrix.toml", "[[requirements]]\nid = \"REQ-A\"\n");
  // PATH holds only this directory, which has no git, so each operation reports the platform's
  // text for a missing file under its own name.
  ScopedEnv path("PATH", bin.path().string());
  const std::filesystem::path root = bin.path();
  EXPECT_EQ(changed_lines(root, "HEAD"),
            std::unexpected<std::string>("git diff: No such file or directory"));
  EXPECT_EQ(
      changed_requirement_ids(root, "HEAD"),
      std::unexpected<std::string>("git show HEAD:./kestrix.toml: No such file or directory"));
  EXPECT_EQ(show_prefix(root),
            std::unexpected<std::string>("git rev-parse --show-prefix: No such file or directory"));
  EXPECT_EQ(
      show_file(root, "HEAD", "kestrix.toml"),
      std::unexpected<std::string>("git show HEAD:./kestrix.toml: No such file or directory"));
  bin.write("git", "#!/bin/sh\nexit 0\n");
  // The script now exists but lacks execute permission, so starting it fails with the platform's
  // permission text.
  std::filesystem::permissions(
      bin.path() / "git", std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_EQ(changed_lines(root, "HEAD"),
            std::unexpected<std::string>("git diff: Permission denied"));
  EXPECT_EQ(changed_requirement_ids(root, "HEAD"),
            std::unexpected<std::string>("git show HEAD:./kestrix.toml: Permission denied"));
}

}  // namespace
}  // namespace kestrix
