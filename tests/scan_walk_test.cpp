/*
 * Tests for rel_path and for scan. scan walks each scan root under a repository directory on disk
 * and scans the files it finds by the kind their names give. Each test builds a temporary
 * repository with TempRepo, sometimes adding symbolic links, a FIFO, removed permissions or a very
 * deep tree. It then compares the whole ScanResult, including the paths reported relative to the
 * repository and the exact error messages.
 */
#include "scan_walk.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <tuple>
#include <utility>
#include <vector>

#include "scan.hpp"
#include "scan_test_util.hpp"
#include "test_util.hpp"

namespace kestrix {
namespace {

using testing::DeepTree;
using testing::TempRepo;
using Files = std::vector<std::pair<std::string, std::string>>;

const StageSet stages = stage_set({StageDef{.name = "review", .description = std::nullopt}});

// The platform's own message for an errno value, so expected error texts match whatever the C
// library produces.
std::string os_text(int error) { return std::error_code(error, std::system_category()).message(); }

// The walk follows the file system's order; tests that span several directories compare in a
// fixed order instead.
ScanResult sorted(ScanResult result) {
  // Sorting on every field of each record makes the comparison independent of directory order;
  // equal keys mean identical records, so the unstable sort cannot change the outcome.
  std::ranges::sort(result.tags, {},
                    [](const Tag& t) { return std::tie(t.path, t.line, t.stage, t.id); });
  std::ranges::sort(result.malformed, {},
                    [](const MalformedTag& m) { return std::tie(m.path, m.line); });
  std::ranges::sort(result.errors, {},
                    [](const ScanError& e) { return std::tie(e.path, e.message); });
  return result;
}

// rel_path strips the root by whole components and drops "." components and repeated or trailing
// slashes, but keeps ".." as written; a path equal to the root gives the empty string.
TEST(RelPath, DropsTheRootAndDotComponents) {
  struct Case {
    std::string_view root;
    std::string_view path;
    std::string expected;
  };
  const Case cases[] = {
      {"/repo", "/repo/./src/app.c", "src/app.c"},
      {"/repo", "/repo/./docs/guide.md", "docs/guide.md"},
      {"/repo", "/repo/src/../docs/guide.md", "src/../docs/guide.md"},
      {"/repo/", "/repo//src///a.rs/", "src/a.rs"},
      {"/repo", "/repository/a.rs", "repository/a.rs"},  // whole components only
      {"/repo", "/repo", ""},
      {"/repo", "/repo/x\xFFy.md", "x\xEF\xBF\xBDy.md"},
      {"/", "/a/b", "a/b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(rel_path(c.root, c.path), c.expected);
  }
}

// ---- The walk, on disk, through the scan ----

TEST(Scan, NoScanRootsGiveNothing) {
  const TempRepo repo(Files{{"a.rs", "// [impl->REQ-1]\n"}});
  // An empty list of scan roots scans nothing, even with tagged files present.
  EXPECT_EQ(scan(repo.path(), {}, stages), ScanResult{});
}

TEST(Scan, WalksEverythingBelowTheRootIncludingDotDirectories) {
  const TempRepo repo(Files{
      {"src/app.c", "int x;\n// [impl->REQ-1]\n"},
      {".git/hooks/pre-commit.sh", "# [int->REQ-2]\n"},
      {".hidden.py", "# [unit->REQ-3]\n"},
      {".bashrc", "# [unit->REQ-4]\n"},  // a leading dot starts no extension
      {"docs/a/b/guide.md", "[doc->REQ-1]\n[doc->REQ-]\n"},
      {"notes.txt", "[doc->REQ-9]\n"},
      {"empty.rs", ""},
  });
  EXPECT_EQ(sorted(scan(repo.path(), {"."}, stages)),
            (ScanResult{.tags = {tag("int", "REQ-2", ".git/hooks/pre-commit.sh", 1),
                                 tag("unit", "REQ-3", ".hidden.py", 1),
                                 tag("doc", "REQ-1", "docs/a/b/guide.md", 1),
                                 tag("impl", "REQ-1", "src/app.c", 2)},
                        .malformed = {{"docs/a/b/guide.md", 2}},
                        .errors = {}}));
}

// Reported paths begin with the scan root as written, without a leading "./" or trailing slash and
// with ".." kept; a file given as the root is scanned itself.
TEST(Scan, KeepsTheScanRootAsWritten) {
  const TempRepo repo(Files{{"docs/guide.md", "[doc->REQ-1]\n"}, {"src/x.rs", ""}});
  struct Case {
    std::string root;
    std::string path;
  };
  const Case cases[] = {
      {".", "docs/guide.md"},
      {"./docs", "docs/guide.md"},
      {"docs/", "docs/guide.md"},
      {"src/../docs", "src/../docs/guide.md"},
      {"docs/guide.md", "docs/guide.md"},  // a file as scan root
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.root);
    EXPECT_EQ(scan(repo.path(), {c.root}, stages).tags,
              (std::vector<Tag>{tag("doc", "REQ-1", c.path, 1)}));
  }
}

// Roots are not de-duplicated: src/a.rs is reached from both "." and "src", so its tag and the
// malformed place of its second bracket each appear twice.
TEST(Scan, OverlappingRootsScanTwice) {
  const TempRepo repo(Files{{"src/a.rs", "// [impl->REQ-1] [impl->x y]\n"}});
  EXPECT_EQ(scan(repo.path(), {".", "src"}, stages),
            (ScanResult{
                .tags = {tag("impl", "REQ-1", "src/a.rs", 1), tag("impl", "REQ-1", "src/a.rs", 1)},
                .malformed = {{"src/a.rs", 1}, {"src/a.rs", 1}},
                .errors = {}}));
}

// Below a root, links to directories, links to files and dangling links are all passed over, so
// only real/a.rs is scanned once.
TEST(Scan, FollowsNoSymbolicLinkBelowTheRoot) {
  const TempRepo repo(Files{{"real/a.rs", "// [impl->REQ-1]\n"}});
  std::filesystem::create_directory_symlink(repo.path() / "real", repo.path() / "linked");
  std::filesystem::create_symlink(repo.path() / "real/a.rs", repo.path() / "b.rs");
  std::filesystem::create_symlink(repo.path() / "missing", repo.path() / "dangling.rs");
  EXPECT_EQ(
      scan(repo.path(), {"."}, stages),
      (ScanResult{.tags = {tag("impl", "REQ-1", "real/a.rs", 1)}, .malformed = {}, .errors = {}}));
}

// A root that is itself a link to a directory is descended, and its file is reported under the
// link's name; the file link b.rs given as a root yields nothing.
TEST(Scan, DescendsARootThatLinksToADirectory) {
  const TempRepo repo(Files{{"real/a.rs", "// [impl->REQ-1]\n"}});
  std::filesystem::create_directory_symlink("real", repo.path() / "linked");
  std::filesystem::create_symlink("real/a.rs", repo.path() / "b.rs");
  EXPECT_EQ(scan(repo.path(), {"linked", "b.rs"}, stages),
            (ScanResult{
                .tags = {tag("impl", "REQ-1", "linked/a.rs", 1)}, .malformed = {}, .errors = {}}));
}

// Invalid UTF-8 gives one error for the file and none of its tags, though its first line holds a
// valid tag; bad.bin has no kind and yields nothing.
TEST(Scan, InvalidUtf8IsAnErrorOfItsFile) {
  const TempRepo repo(Files{{"src/bad.rs", "// [impl->REQ-1]\n\xFF\n"}, {"src/bad.bin", "\xFF"}});
  EXPECT_EQ(scan(repo.path(), {"src"}, stages),
            (ScanResult{.tags = {},
                        .malformed = {},
                        .errors = {{"src/bad.rs", "stream did not contain valid UTF-8"}}}));
}

// A FIFO is passed over both inside a walked directory and when named as a root, and no error is
// recorded for it.
TEST(Scan, PassesOverFifos) {
  const TempRepo repo(Files{{"src/a.rs", "// [impl->REQ-1]\n"}});
  ASSERT_EQ(::mkfifo((repo.path() / "src/pipe.rs").c_str(), 0644), 0);
  EXPECT_EQ(
      scan(repo.path(), {"src", "src/pipe.rs"}, stages),
      (ScanResult{.tags = {tag("impl", "REQ-1", "src/a.rs", 1)}, .malformed = {}, .errors = {}}));
}

// The error names the root as written, while the message carries the full path.
TEST(Scan, AMissingRootIsAnError) {
  const TempRepo repo;
  const std::string full = (repo.path() / "gone").string();
  EXPECT_EQ(scan(repo.path(), {"gone"}, stages),
            (ScanResult{.tags = {},
                        .malformed = {},
                        .errors = {{"gone", "IO error for operation on " + full + ": " +
                                                os_text(ENOENT)}}}));
}

TEST(Scan, AnUnlistableDirectoryIsAnErrorAndTheWalkGoesOn) {
  // Permission checks do not stop the root user, so the unlistable directory would be read and the
  // expectation would fail.
  if (::geteuid() == 0) GTEST_SKIP() << "root may list any directory";
  const TempRepo repo(
      {{"src/secret/x.rs", "// [impl->REQ-2]\n"}, {"src/a.rs", "// [impl->REQ-1]\n"}});
  // With every permission removed from src/secret, listing it fails. The error names the directory
  // relative to the repository, and the message carries the path as the walk built it, "./"
  // included. The sibling file is still scanned.
  std::filesystem::permissions(repo.path() / "src/secret", std::filesystem::perms::none);
  const std::string full = (repo.path() / "./src/secret").string();
  EXPECT_EQ(scan(repo.path(), {"."}, stages),
            (ScanResult{.tags = {tag("impl", "REQ-1", "src/a.rs", 1)},
                        .malformed = {},
                        .errors = {{"src/secret", "IO error for operation on " + full + ": " +
                                                      os_text(EACCES)}}}));
}

TEST(Scan, AnUnreadableFileIsAnError) {
  if (::geteuid() == 0) GTEST_SKIP() << "root may read any file";
  const TempRepo repo(Files{{"a.rs", "// [impl->REQ-1]\n"}});
  std::filesystem::permissions(repo.path() / "a.rs", std::filesystem::perms::none);
  // Reading a file fails with the bare OS text, without the "IO error" prefix that directory
  // errors carry.
  EXPECT_EQ(scan(repo.path(), {"."}, stages),
            (ScanResult{.tags = {}, .malformed = {}, .errors = {{"a.rs", os_text(EACCES)}}}));
}

TEST(Scan, AVeryDeepTreeEndsInAnErrorNotACrash) {
  const TempRepo repo(Files{{"deep/a.md", "[doc->REQ-1]\n"}});
  // 10000 nested directories named "d" below deep.
  const DeepTree tree(repo.path() / "deep", 10000);
  // The first directory whose path the platform refuses is reported; the walk stops there.
  std::string full = (repo.path() / "deep").string();
  std::string relative = "deep";
  // "/d" is appended until the full path reaches PATH_MAX, which names the first directory the
  // platform refuses; relative grows in step so the error names that same directory. The tag in
  // deep/a.md, beside the deep branch, is still found.
  while (full.size() < PATH_MAX) {
    full += "/d";
    relative += "/d";
  }
  EXPECT_EQ(scan(repo.path(), {"deep"}, stages),
            (ScanResult{.tags = {tag("doc", "REQ-1", "deep/a.md", 1)},
                        .malformed = {},
                        .errors = {{relative, "IO error for operation on " + full + ": " +
                                                  os_text(ENAMETOOLONG)}}}));
}

}  // namespace
}  // namespace kestrix
