// Hostile input end to end: repositories, manifests, command lines and git set-ups that a broken
// or malicious pull request can bring. Every run must end in findings or in one clean error, and
// must leave the repository exactly as it found it.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "test_util.hpp"

namespace kestrix::testing {
namespace {

namespace fs = std::filesystem;
using Files = std::vector<std::pair<std::string, std::string>>;

// ---- What the repository holds ----

// One entry below the root, with what changes when anything writes to it, replaces it or adds
// to or removes from it (a directory's times change with its entries). A directory that cannot
// be listed is an entry with the error.
struct Entry {
  // Full path of the entry, built from the root's own string plus "/"-joined names, and the key
  // the snapshot is sorted by.
  std::string path;
  // Taken from lstat, so a symbolic link records its own type and bits, and a file replaced by an
  // entry of another kind or given new permissions compares unequal.
  mode_t mode = 0;
  // A file replaced by a new one under the same path (for instance by rename) keeps its path but
  // gets another inode, so this catches replacement even when size and content match.
  ino_t inode = 0;
  // Directories record zero, so their sizes, which vary by file system, never take part; a change
  // to a directory's entries shows in its times instead.
  off_t size = 0;
  std::tuple<time_t, long, time_t, long> times;  // modification and change, seconds and ns
  // The errno of a failed opendir or lstat, zero otherwise; when it is set, the other fields keep
  // their defaults.
  int error = 0;
  // The defaulted comparison checks every field, so two snapshots compare with the vector's own
  // ==.
  bool operator==(const Entry&) const = default;
};

// Found by GoogleTest for failure messages; inode and times are left out, so two entries that
// differ only there print the same.
void PrintTo(const Entry& entry, std::ostream* os) {
  *os << entry.path << " mode=" << entry.mode << " size=" << entry.size << " error=" << entry.error;
}

// Every entry below root, by path. Paths are walked whole, so a tree deeper than the platform's
// path limit ends in an error entry there, the same one before and after a run.
std::vector<Entry> snapshot(const fs::path& root) {
  // Unsorted results of the walk; the order comes from readdir and the stack and is fixed only by
  // the sort at the end.
  std::vector<Entry> entries;
  // The walk starts at the root itself, which gets no entry of its own unless it cannot be opened.
  std::vector<std::string> pending{root.string()};
  while (!pending.empty()) {
    // Taking from the back makes the walk depth first; since the result is sorted, the order does
    // not matter.
    const std::string directory = std::move(pending.back());
    pending.pop_back();
    DIR* const handle = ::opendir(directory.c_str());
    // A directory that cannot be listed, for lack of permission or because its path is too long,
    // becomes an entry with the errno instead of ending the test.
    if (handle == nullptr) {
      entries.push_back({.path = directory, .error = errno});
      continue;
    }
    // readdir returns null both at the end and on error, and the two are not told apart here.
    while (const dirent* item = ::readdir(handle)) {
      const std::string_view name = item->d_name;
      // Skipping these two keeps the walk from returning to the same directory or climbing above
      // the root.
      if (name == "." || name == "..") continue;
      // Paths grow with depth; once one passes the platform's limit, opendir fails and the error
      // entry stands in for everything below it.
      const std::string path = directory + "/" + std::string(name);
      struct stat status {};
      // lstat does not follow links, so loops, dangling links and links to "/" are recorded as
      // links and never walked.
      if (::lstat(path.c_str(), &status) != 0) {
        entries.push_back({.path = path, .error = errno});
        continue;
      }
      entries.push_back({.path = path,
                         .mode = status.st_mode,
                         .inode = status.st_ino,
                         .size = S_ISDIR(status.st_mode) ? 0 : status.st_size,
                         .times = {status.st_mtim.tv_sec, status.st_mtim.tv_nsec,
                                   status.st_ctim.tv_sec, status.st_ctim.tv_nsec}});
      // Only real directories are pushed: a link to a directory has a link type under lstat.
      if (S_ISDIR(status.st_mode)) pending.push_back(path);
    }
    ::closedir(handle);
  }
  // Sorting by path makes snapshots taken before and after a run comparable whatever order readdir
  // returned.
  std::ranges::sort(entries, {}, &Entry::path);
  return entries;
}

// ---- Cases ----

struct Case {
  // Shown by SCOPED_TRACE so a failure names its row of the table.
  std::string name;
  Files files;
  std::function<void(const TempRepo&)> setup;  // special files the table cannot write
  // Arguments for the kestrix run, without the program name.
  std::vector<std::string> args;
  // Compared whole: standard output, standard error and exit code must all match.
  Outcome expected;
  // Extra environment entries passed on to run_kestrix with the arguments.
  std::vector<std::string> environment;
};

// Each case gets a fresh repository, so nothing one case creates can affect the next.
void run_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TempRepo repo(c.files);
    // Setup runs after the table's files are written and before the first snapshot, so its special
    // files belong to the state the run must keep.
    if (c.setup) c.setup(repo);
    // Taken after setup, so only what kestrix itself does can make the two snapshots differ.
    const std::vector<Entry> before = snapshot(repo.path());
    EXPECT_EQ(run_kestrix(repo, c.args, c.environment), c.expected);
    // Also catches changes to directory times, so even a file created and removed again by the run
    // fails the case.
    EXPECT_EQ(snapshot(repo.path()), before);
  }
}

// The target is stored as given and is resolved relative to the link's directory; it is not
// checked, which is what lets loops and dangling links be made.
void symlink(const TempRepo& repo, const std::string& target, const std::string& link) {
  std::error_code error;
  // The error_code form reports failure through the assertion below instead of throwing.
  fs::create_symlink(target, repo.path() / link, error);
  // In a void helper an ASSERT returns only from the helper, so the case still runs after a
  // failure here.
  ASSERT_FALSE(error) << error.message();
}

// No process opens either end, so the FIFO has no writer during the run.
void fifo(const TempRepo& repo, const std::string& path) {
  ASSERT_EQ(::mkfifo((repo.path() / path).c_str(), 0644), 0) << std::strerror(errno);
}

// A socket file stays behind when the socket that was bound to it is closed.
void socket_file(const TempRepo& repo, const std::string& path) {
  // Zero-initialised, so the address is all zeros apart from the family and path set below.
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string full = (repo.path() / path).string();
  // sun_path has a fixed size, and the full path plus its NUL must fit; a long temporary directory
  // would fail here.
  ASSERT_LT(full.size(), sizeof address.sun_path);
  // Copying size + 1 bytes brings the terminating NUL along.
  std::memcpy(address.sun_path, full.c_str(), full.size() + 1);
  // The socket type does not matter: nothing listens, and only the file bind creates is used.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  // EXPECT rather than ASSERT, so the descriptor is still closed when bind fails.
  EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0)
      << std::strerror(errno);
  ::close(fd);
}

// One requirement that needs impl evidence, and a file that gives it.
const std::string manifest = "[[requirements]]\nid = \"REQ-1\"\nrequired_stages = [\"impl\"]\n";
// A pair of its own so cases with a different manifest can still add the same evidence.
const std::pair<std::string, std::string> evidence = {"src/ok.c", "// [impl->REQ-1]\n"};

// The manifest and evidence go after the given files, so REQ-1 is always complete and any finding
// comes from the given files or the setup.
Files with_manifest(Files files) {
  files.emplace_back("kestrix.toml", manifest);
  files.push_back(evidence);
  return files;
}

// The check report of REQ-1 with its evidence, and the finding lines given.
Outcome complete_check(const std::vector<std::string>& findings) {
  // The count comes from the list, so two finding lines give "2 findings"; the stage line always
  // shows only impl present.
  std::string out = "1 requirements: 1 complete, 0 incomplete, " + std::to_string(findings.size()) +
                    " findings\n  [OK] REQ-1  required: [impl]  stages: -doc +impl -unit -int\n";
  // A report with no findings has no findings section at all.
  if (!findings.empty()) out += "\nFindings:\n";
  // Every finding is expected at severity must.
  for (const std::string& finding : findings) out += "  [must] " + finding + "\n";
  // Exit code 1 whenever any finding is given, 0 otherwise.
  return {.out = out, .err = "", .code = findings.empty() ? 0 : 1};
}

// The text of a literal that may hold NUL bytes, all of it.
template <std::size_t size>
std::string bytes(const char (&text)[size]) {
  // size counts the literal's terminating NUL, which is dropped; embedded NULs stay, where a const
  // char* constructor would stop at the first: bytes("a\0b") has size 4 and gives three bytes.
  return std::string(text, size - 1);
}

Outcome manifest_error(const std::string& message) {
  // A manifest error prints nothing on standard output and exits with 2.
  return {.out = "", .err = "manifest_error: " + message + "\n", .code = 2};
}

// The reader's message for invalid text, expected both in scan errors and in manifest errors.
const std::string not_utf8 = "stream did not contain valid UTF-8";

TEST(Hostile, Repositories) {
  // Findings are listed sorted by path, so the expected lines below run from CMakeLists.txt to
  // src/d.py.
  run_cases({
      {.name = "files that are not UTF-8, in every kind",
       // Each holds a tag of an undeclared id: none may reach the scan.
       .files = with_manifest({
           {"src/a.rs", "// [impl->REQ-9] overlong \xC0\xAF\n"},
           {"src/b.c", "// [impl->REQ-9] overlong \xE0\x80\xAF\n"},
           {"src/c.js", "// [impl->REQ-9] surrogate \xED\xA0\x80\n"},
           {"src/d.py", "# [impl->REQ-9] truncated at the end \xE2\x82"},
           {"docs/e.md", "[impl->REQ-9] lone continuation \x80\n"},
           {"CMakeLists.txt", "# [impl->REQ-9] beyond U+10FFFF \xF4\x90\x80\x80\n"},
           {"ci/f.yml", "# [impl->REQ-9] \xFF\n"},
           {"g.sh", "# [impl->REQ-9] truncated \xF0\x9F\x98 inside\n"},
       }),
       .args = {"check"},
       .expected = complete_check({
           "scan_error CMakeLists.txt \u2014 " + not_utf8,
           "scan_error ci/f.yml \u2014 " + not_utf8,
           "scan_error docs/e.md \u2014 " + not_utf8,
           "scan_error g.sh \u2014 " + not_utf8,
           "scan_error src/a.rs \u2014 " + not_utf8,
           "scan_error src/b.c \u2014 " + not_utf8,
           "scan_error src/c.js \u2014 " + not_utf8,
           "scan_error src/d.py \u2014 " + not_utf8,
       })},
      {.name = "NUL bytes: text like any other, never white space",
       .files = with_manifest({{"src/nul.py", bytes("x\0y # [impl->REQ-1]\n# [impl->\0REQ-1]\n")}}),
       .args = {"check"},
       .expected = complete_check(
           {"parse_error src/nul.py:2 \u2014 Tag-shaped token does not match [stage->REQ-ID]"})},
      {.name = "file names that are not UTF-8 or hold a line feed, in JSON",
       .files = {{"kestrix.toml", "required_stages = []\n"},
                 {"src/a\xFF.c", "// [impl->REQ-9]\n"},
                 {"src/b\nc.c", "// [impl->REQ-9]\n"}},
       .args = {"check", "--json"},
       .expected = {.out = R"({
  "schemaVersion": 1,
  "summary": {
    "requirementCount": 0,
    "completeCount": 0,
    "incompleteCount": 0,
    "findingCount": 2
  },
  "requirements": [],
  "findings": [
    {
      "code": "undeclared_id",
      "severity": "must",
      "requirementId": "REQ-9",
      "path": "src/a)"
                           "\xEF\xBF\xBD"
                           R"(.c",
      "line": 1,
      "message": "Tag references an ID not declared in the manifest"
    },
    {
      "code": "undeclared_id",
      "severity": "must",
      "requirementId": "REQ-9",
      "path": "src/b\nc.c",
      "line": 1,
      "message": "Tag references an ID not declared in the manifest"
    }
  ]
}
)",
                    .err = "",
                    .code = 1}},
      {.name = "symbolic link loops and dangling links below the root",
       .files = with_manifest({}),
       .setup =
           [](const TempRepo& repo) {
             // A link to itself, two links pointing at each other, a dangling link, links to src,
             // to the repository root and to "/", several named like sources; the expected report
             // has no findings, so none of them may be read or followed.
             symlink(repo, "loop.rs", "src/loop.rs");
             symlink(repo, "b.c", "src/a.c");
             symlink(repo, "a.c", "src/b.c");
             symlink(repo, "nowhere.md", "src/dangling.md");
             symlink(repo, ".", "src/here.py");
             symlink(repo, "..", "src/up");
             symlink(repo, "/", "src/root");
           },
       .args = {"check"},
       .expected = complete_check({})},
      {.name = "FIFOs and sockets named like sources, below and as scan roots",
       .files = {{"kestrix.toml",
                  "[scan]\nroots = [\".\", \"src/pipe.rs\", \"src/socket.c\"]\n" + manifest},
                 evidence},
       .setup =
           [](const TempRepo& repo) {
             // Opening a FIFO for reading blocks until a writer opens it, and none ever does, so a
             // run that tried to read these files would hang.
             fifo(repo, "src/pipe.rs");
             fifo(repo, "src/pipe.md");
             // Also listed as a scan root in the manifest, like src/pipe.rs.
             socket_file(repo, "src/socket.c");
           },
       .args = {"check"},
       .expected = complete_check({})},
      {.name = "a scan root that links back into the repository is walked through the link",
       .files = {{"kestrix.toml", "[scan]\nroots = [\"self\"]\n" + manifest}, evidence},
       .setup = [](const TempRepo& repo) { symlink(repo, ".", "self"); },
       .args = {"trace", "REQ-1"},
       .expected = {.out = "REQ-1\n"
                           "  required stages: [impl]\n"
                           "  [--] doc (not required)\n"
                           "  [OK] impl\n"
                           "        self/src/ok.c:1\n"
                           "  [--] unit (not required)\n"
                           "  [--] int (not required)\n",
                    .err = "",
                    .code = 0}},
  });
}

// All openings, then all closings: nested("[", "]", 2) gives "[[]]".
std::string nested(std::string_view open, std::string_view close, int depth) {
  std::string text;
  for (int i = 0; i < depth; ++i) text.append(open);
  for (int i = 0; i < depth; ++i) text.append(close);
  return text;
}

// parts counts the keys: dotted_key(3) gives "a.a.a", and any count below 2 gives "a".
std::string dotted_key(int parts) {
  std::string key = "a";
  for (int i = 1; i < parts; ++i) key += ".a";
  return key;
}

TEST(Hostile, Manifests) {
  // Every bad-manifest case runs check beside the usual evidence and expects only a manifest
  // error.
  const auto bad_manifest = [](std::string name, std::string text, std::string error) {
    return Case{.name = std::move(name),
                .files = {{"kestrix.toml", std::move(text)}, evidence},
                .args = {"check"},
                .expected = manifest_error(error)};
  };
  // Both prefixes open a parenthesis that each expected message closes.
  const std::string unreadable = "cannot read kestrix.toml (";
  const std::string unparsable = "cannot parse kestrix.toml (";
  // Built with the helper and then switched to lint, since the helper always runs check.
  Case lint_not_utf8 = bad_manifest("lint reads the manifest itself", "# \xED\xA0\x80\n" + manifest,
                                    unreadable + not_utf8 + ")");
  lint_not_utf8.args = {"lint"};
  // Every one of these must end in one manifest error and leave the repository as it was.
  run_cases({
      bad_manifest("an overlong form", "# \xC0\x80\n" + manifest, unreadable + not_utf8 + ")"),
      bad_manifest("a surrogate", manifest + "# \xED\xA0\x80\n", unreadable + not_utf8 + ")"),
      bad_manifest("a truncated sequence", manifest + "# \xE2\x82", unreadable + not_utf8 + ")"),
      lint_not_utf8,
      bad_manifest("a NUL byte in a string", bytes("[[requirements]]\nid = \"REQ-1\0\"\n"),
                   unparsable +
                       "Error while parsing string: unescaped control characters other than TAB "
                       "(U+0009) are explicitly prohibited at line 2 column 12)"),
      bad_manifest("a NUL byte in a comment", bytes("# \0\n") + manifest,
                   unparsable +
                       "Error while parsing comment: control characters other than TAB (U+0009) "
                       "are explicitly prohibited in comments at line 1 column 3)"),
      bad_manifest("a letter the reader does not class as white space or not", "a = 1 \xCE\xAB\n",
                   unparsable +
                       "Error while parsing key-value pair: expected a comment or whitespace, "
                       "saw '\xCE\xAB' at line 1 column 7)"),
      bad_manifest(
          "arrays nested deeper than the reader allows", "a = " + nested("[", "]", 100000) + "\n",
          unparsable + "Error while parsing value: exceeded maximum nested value depth of 256 "
                       "(TOML_MAX_NESTED_VALUES) at line 1 column 261)"),
      bad_manifest("inline tables nested deeper than the reader allows",
                   "a = " + nested("{b = ", "}", 100000) + "\n",
                   unparsable +
                       "Error while parsing value: exceeded maximum nested value depth of 256 "
                       "(TOML_MAX_NESTED_VALUES) at line 1 column 1285)"),
      bad_manifest("a table header a million keys deep", "[" + dotted_key(1000000) + "]\n",
                   unparsable + "dotted key of more than 64 parts at line 1 column 2)"),
      bad_manifest("a dotted key a million keys deep", manifest + dotted_key(1000000) + " = 1\n",
                   unparsable + "dotted key of more than 64 parts at line 4 column 1)"),
      {.name = "a manifest that is a symbolic link loop",
       .files = {evidence},
       .setup = [](const TempRepo& repo) { symlink(repo, "kestrix.toml", "kestrix.toml"); },
       .args = {"check"},
       .expected = manifest_error(unreadable + "Too many levels of symbolic links)")},
      {.name = "a manifest that is a dangling link",
       .files = {evidence},
       .setup = [](const TempRepo& repo) { symlink(repo, "gone.toml", "kestrix.toml"); },
       .args = {"check"},
       .expected = manifest_error(unreadable + "No such file or directory)")},
      {.name = "a manifest that links to a device without end",
       .files = {evidence},
       .setup = [](const TempRepo& repo) { symlink(repo, "/dev/zero", "kestrix.toml"); },
       .args = {"lint"},
       .expected = manifest_error(unreadable + "not a regular file)")},
      {.name = "a manifest that is a FIFO without a writer reads as empty",
       .files = {},
       .setup = [](const TempRepo& repo) { fifo(repo, "kestrix.toml"); },
       .args = {"check"},
       .expected = {.out = "0 requirements: 0 complete, 0 incomplete, 0 findings\n",
                    .err = "",
                    .code = 0}},
      {.name = "a scan root that is a symbolic link loop",
       .files = {{"kestrix.toml", "[scan]\nroots = [\"loop\"]\n"}},
       .setup = [](const TempRepo& repo) { symlink(repo, "loop", "loop"); },
       .args = {"check"},
       .expected = manifest_error("scan root 'loop' is unreadable or does not exist")},
      {.name = "a scan root that is a dangling link",
       .files = {{"kestrix.toml", "[scan]\nroots = [\"gone\"]\n"}},
       .setup = [](const TempRepo& repo) { symlink(repo, "nowhere", "gone"); },
       .args = {"check"},
       .expected = manifest_error("scan root 'gone' is unreadable or does not exist")},
      {.name = "a scan root that links out of the repository",
       .files = {{"kestrix.toml", "[scan]\nroots = [\"out\"]\n"}},
       .setup = [](const TempRepo& repo) { symlink(repo, "/", "out"); },
       .args = {"check"},
       .expected = manifest_error("scan root 'out' escapes the repository root")},
  });
}

// Each command line is run against the same manifest and evidence, each case in a fresh
// repository.
TEST(Hostile, CommandLines) {
  // A complete repository, so any output must come from the arguments alone.
  const Files files = with_manifest({});
  // Linux takes no single argument longer than 128 KiB.
  const std::string long_id(100000, 'A');
  // Each expects exit code 2 with only standard error written.
  run_cases({
      {.name = "a --changed-since value that looks like an option is no value",
       .files = files,
       .args = {"review", "--changed-since", "-p"},
       .expected = {.out = "",
                    .err = "--changed-since: 1 required REF missing\n"
                           "Run with --help for more information.\n",
                    .code = 2}},
      {.name = "an argument that is not UTF-8",
       .files = files,
       .args = {"trace", "REQ-\xFF"},
       .expected = {.out = "",
                    .err = "Invalid UTF-8 in argument: REQ-\xEF\xBF\xBD\n"
                           "Run with --help for more information.\n",
                    .code = 2}},
      {.name = "an argument of 100 kB",
       .files = files,
       .args = {"trace", long_id},
       .expected = {.out = "",
                    .err = "trace error: requirement '" + long_id +
                           "' is not declared in the manifest\n",
                    .code = 2}},
      {.name = "a --fail-on value with a line feed",
       .files = files,
       .args = {"check", "--fail-on", "must\n"},
       .expected = {.out = "",
                    .err = "invalid argument: --fail-on expects must, should, or could (got "
                           "'must\\n')\n",
                    .code = 2}},
  });
}

// ---- git ----

void commit_all(const TempRepo& repo) {
  // -A stages deletions as well as new and changed files.
  git(repo, {"add", "-A"});
  // -q keeps git's output quiet.
  git(repo, {"commit", "-q", "-m", "state"});
}

// A git work tree whose first commit holds base, with changed then written and staged.
void init_with_change(const TempRepo& repo, const Files& base, const Files& changed) {
  // -q keeps git's output quiet.
  git(repo, {"init", "-q"});
  for (const auto& [path, content] : base) repo.write(path, content);
  // The base files become HEAD, the commit the changed files are compared against.
  commit_all(repo);
  // Written after the commit, so they differ from HEAD.
  for (const auto& [path, content] : changed) repo.write(path, content);
  // Staged but not committed, so they show as changes since HEAD.
  git(repo, {"add", "-A"});
}

// Falls back to a fixed list when PATH is unset, so the tests that put a directory in front of it
// still find the real git.
std::string inherited_path() {
  const char* path = std::getenv("PATH");
  return path != nullptr ? path : "/usr/bin:/bin";
}

// Runs kestrix in the repository and checks that it left everything as it was.
Outcome run_unchanged(const TempRepo& repo, const std::vector<std::string>& args,
                      const std::vector<std::string>& environment = {}) {
  // Taken before the run, so anything kestrix writes, removes or touches shows as a difference.
  const std::vector<Entry> before = snapshot(repo.path());
  Outcome outcome = run_kestrix(repo, args, environment);
  // Checked here so callers can compare the outcome with another run and still have the repository
  // checked.
  EXPECT_EQ(snapshot(repo.path()), before);
  return outcome;
}

// A manifest with a title and no required_stages.
const std::string titled = "[[requirements]]\nid = \"REQ-1\"\ntitle = \"Alpha\"\n";

// Added text that reads like diff headers must not move the change to another file.
TEST(Hostile, AddedTextThatReadsLikeADiffHeader) {
  // In a diff each added line gets a "+" in front, so these lines come out as "+++ b/src/a.c",
  // "+@@ -0,0 +1 @@", "++x" and "+++i;".
  const std::string notes = "++ b/src/a.c\n@@ -0,0 +1 @@\n+x\n++i;\n";
  const TempRepo repo;
  init_with_change(repo, {{"kestrix.toml", titled}, {"src/a.c", "// [impl->REQ-1]\n"}},
                   {{"notes.md", notes}});
  const TempRepo expected({{"kestrix.toml", titled}, {"src/a.c", "//\n"}, {"notes.md", notes}});
  EXPECT_EQ(run_unchanged(repo, {"review", "--changed-since", "HEAD"}),
            run_kestrix(expected, {"review"}));
}

// A git in the repository, reached through an empty entry of PATH, is the pull request's own
// program: the real one must run instead.
TEST(Hostile, AGitInTheRepositoryNeverRuns) {
  const TempRepo repo;
  // If run, the script creates the file "ran" and prints a diff that claims src/a.c gained a line.
  const std::string fake = "#!/bin/sh\n: > ran\nprintf '+++ b/src/a.c\\n@@ -0,0 +1 @@\\n+x\\n'\n";
  init_with_change(repo,
                   {{"kestrix.toml", titled}, {"src/a.c", "// [impl->REQ-1]\n"}, {"git", fake}},
                   {{"src/b.c", "// [unit->REQ-1]\n"}});
  // Makes the script executable, for its owner only.
  fs::permissions(repo.path() / "git", fs::perms::owner_all);
  // Stages the new mode of git along with src/b.c.
  git(repo, {"add", "-A"});
  // What the review must match: only the change to src/b.c, as if no script existed.
  const TempRepo expected({{"kestrix.toml", titled}, {"src/b.c", "// [unit->REQ-1]\n"}});
  // An empty PATH entry and "." both stand for the current directory, which for the run is the
  // repository holding the script.
  for (const std::string& path : {":" + inherited_path(), ".:" + inherited_path()}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(run_unchanged(repo, {"review", "--changed-since", "HEAD"}, {"PATH=" + path}),
              run_kestrix(expected, {"review"}));
    // A run of the script would leave this file behind.
    EXPECT_FALSE(fs::exists(repo.path() / "ran"));
  }
}

// The repository's own git configuration must not change what is read from git, nor make git
// write to it.
TEST(Hostile, AGitConfigurationThatChangesTheDiff) {
  const TempRepo repo;
  init_with_change(
      repo,
      {{"kestrix.toml", titled}, {".gitattributes", "*.c diff=shift\n"}, {"src/a.c", "int a;\n"}},
      {});
  // Each setting, if honoured, would change what git diff prints: prefixes, paths, colour codes,
  // context, a textconv through sed 1d that drops the first line, an external diff program, quoted
  // names or a refreshed index.
  const std::pair<const char*, const char*> settings[] = {
      {"diff.noprefix", "true"},
      {"diff.mnemonicPrefix", "true"},
      {"diff.relative", "true"},
      {"color.ui", "always"},
      {"diff.context", "5"},
      {"diff.interHunkContext", "5"},
      {"diff.shift.textconv", "sed 1d"},
      {"diff.external", "false"},
      {"core.quotePath", "true"},
      {"diff.autoRefreshIndex", "true"},
  };
  // Written to the repository's own configuration, the one a pull request could bring.
  for (const auto& [key, value] : settings) git(repo, {"config", key, value});
  repo.write("src/a.c", "int a;\n// [impl->REQ-1]\n");
  // A name with non-ASCII bytes, which core.quotePath would print escaped.
  repo.write("src/\xC3\xA9t\xC3\xA9.c", "// [unit->REQ-1]\n");
  git(repo, {"add", "-A"});
  // A file whose stat data alone changed would have git refresh the index.
  fs::last_write_time(repo.path() / "kestrix.toml",
                      fs::last_write_time(repo.path() / "kestrix.toml") + std::chrono::hours(1));
  const TempRepo expected({{"kestrix.toml", titled},
                           {"src/a.c", "\n// [impl->REQ-1]\n"},
                           {"src/\xC3\xA9t\xC3\xA9.c", "// [unit->REQ-1]\n"}});
  // The snapshot check fails if git wrote the refreshed index back.
  EXPECT_EQ(run_unchanged(repo, {"review", "--changed-since", "HEAD"}),
            run_kestrix(expected, {"review"}));
}

// Far deeper than PATH_MAX allows as a path.
TEST(Hostile, ATreeTenThousandLevelsDeep) {
  const TempRepo repo(with_manifest({}));
  // Ten thousand directories below src, each one level deeper.
  const DeepTree tree(repo.path() / "src", 10000);
  // The walk reports the first directory whose path the platform refuses, and goes no deeper.
  std::string full = (repo.path() / "./src").string();
  // Follows full name for name, so it holds the same tail without the repository's path.
  std::string relative = "src";
  // Stops at the first path whose length reaches PATH_MAX; with a limit of 4096 that is the
  // shortest /d/… path of 4096 characters or more.
  while (full.size() < PATH_MAX) {
    full += "/d";
    relative += "/d";
  }
  // The snapshot's own walk meets the same limit and records the same error entry each time.
  const std::vector<Entry> before = snapshot(repo.path());
  EXPECT_EQ(run_kestrix(repo, {"check"}),
            complete_check({"scan_error " + relative + " \u2014 IO error for operation on " + full +
                            ": File name too long"}));
  // The deep tree must still be untouched after the run.
  EXPECT_EQ(snapshot(repo.path()), before);
}

// The text of count copies of piece.
std::string repeated(std::string_view piece, std::size_t count) {
  // One allocation up front; a count of zero gives an empty string.
  std::string text;
  text.reserve(piece.size() * count);
  for (std::size_t i = 0; i < count; ++i) text.append(piece);
  return text;
}

// Memory that runs out, in our code or in a library's, ends the run with one line, never with an
// abort. The first limit leaves room to start and to read each file, not for what the file holds.
// The second leaves room to read, scan and trace a manifest of 200,000 requirements with 600,000
// findings (about 424 MiB of address space), not for its JSON documents (116 to 211 MB; trace's
// fits from about 512 MiB): memory runs out while the document is written.
TEST(Hostile, MemoryThatRunsOutEndsTheRunInOneLine) {
#if defined(KESTRIX_SANITIZED)
  // Address-space limits would end such a build before it did any work.
  GTEST_SKIP() << "the sanitizers reserve terabytes of address space";
#endif
  // 200,000 requirements with no stages, for the cases that run out of memory on the manifest or
  // its documents.
  std::string requirements;
  for (int id = 1; id <= 200000; ++id) {
    requirements += "[[requirements]]\nid = \"REQ-" + std::to_string(id) + "\"\n";
  }
  // The fields that vary between memory-limit cases.
  struct Limited {
    std::string name;
    Files files;
    std::vector<std::string> args;
    // Limit on address space in mebibytes.
    int limit_mib = 0;
  };
  const Files traced = {{"kestrix.toml", requirements}};
  // The tags file is 14 bytes a line times 1,200,000 lines, 16,800,000 bytes.
  const Limited cases[] = {
      {.name = "a million tags in one file",
       .files = with_manifest({{"docs/tags.md", repeated("[impl->REQ-1]\n", 1200000)}}),
       .args = {"check"},
       .limit_mib = 128},
      {.name = "a manifest too big for the TOML reader",
       .files = traced,
       .args = {"check"},
       .limit_mib = 128},
      {.name = "the check document",
       .files = traced,
       .args = {"check", "--json"},
       .limit_mib = 464},
      {.name = "the list document", .files = traced, .args = {"list", "--json"}, .limit_mib = 464},
      {.name = "the trace document",
       .files = traced,
       .args = {"trace", "REQ-1", "--json"},
       .limit_mib = 464},
  };
  // Each case in a fresh repository.
  for (const Limited& c : cases) {
    SCOPED_TRACE(c.name);
    const TempRepo repo(c.files);
    // prlimit sets the address-space limit in bytes, so the mebibytes are shifted by 20: 128 << 20
    // is 134,217,728.
    std::vector<std::string> argv = {"prlimit", "--as=" + std::to_string(c.limit_mib << 20), "--",
                                     KESTRIX_BINARY};
    // kestrix's own arguments go after the binary.
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    // run_program rather than run_kestrix, since the program started is prlimit; only one line on
    // standard error and exit code 2 may come of it.
    EXPECT_EQ(run_program(repo.path(), argv),
              (Outcome{.out = "", .err = "Cannot allocate memory\n", .code = 2}));
  }
}

TEST(Hostile, UnreadableEntries) {
  // Permission bits do not stop root, so the expected errors could not occur.
  if (::geteuid() == 0) GTEST_SKIP() << "root may read anything";
  const TempRepo repo(with_manifest(
      {{"src/secret.c", "// [impl->REQ-9]\n"}, {"src/private/a.c", "// [impl->REQ-9]\n"}}));
  // No bits at all: the file can be listed but not read.
  fs::permissions(repo.path() / "src/secret.c", fs::perms::none);
  // The directory can no longer be listed, so nothing below it is seen.
  fs::permissions(repo.path() / "src/private", fs::perms::none);
  // The directory error comes from the walk and quotes the "./" form of the full path; the file
  // error is plain; both sorted by path.
  EXPECT_EQ(run_unchanged(repo, {"check"}),
            complete_check({"scan_error src/private \u2014 IO error for operation on " +
                                (repo.path() / "./src/private").string() + ": Permission denied",
                            "scan_error src/secret.c \u2014 Permission denied"}));
  // Once the manifest itself is unreadable, the run ends in a manifest error with no report.
  fs::permissions(repo.path() / "kestrix.toml", fs::perms::none);
  EXPECT_EQ(run_unchanged(repo, {"check"}),
            manifest_error("cannot read kestrix.toml (Permission denied)"));
}

// Creates and removes files and directories below churn/ until it is destroyed.
class Churn {
 public:
  // stop_ is declared before thread_, so it is initialised before the thread starts and reads it.
  explicit Churn(const TempRepo& repo)
      : thread_([this, &repo] {
          std::error_code ignored;
          // Cycles over four directories, so one is being removed while others are being filled.
          for (int round = 0; !stop_; ++round) {
            const std::string directory = "churn/" + std::to_string(round % 4);
            for (int i = 0; i < 20; ++i) {
              // Each new file holds a tag for REQ-1, so a file that is read adds only evidence,
              // not findings.
              repo.write(directory + "/" + std::to_string(i) + ".c", "// [impl->REQ-1]\n");
            }
            // Failures of the removal are ignored; the next round writes again.
            fs::remove_all(repo.path() / directory, ignored);
          }
        }) {}
  // The flag ends the loop only after the current round, so join can wait for up to one round's
  // writes.
  ~Churn() {
    stop_ = true;
    thread_.join();
  }
  // The thread keeps a pointer to this object, so it must not be copied.
  Churn(const Churn&) = delete;
  Churn& operator=(const Churn&) = delete;

 private:
  std::atomic<bool> stop_ = false;
  std::thread thread_;
};

// The finding lines of a check report, without their severity.
std::vector<std::string> finding_lines(std::string_view report) {
  // Empty when the report has no findings section.
  std::vector<std::string> lines;
  const std::size_t start = report.find("\nFindings:\n");
  if (start == std::string_view::npos) return lines;
  // Drops everything up to and including the header.
  report.remove_prefix(start + std::string_view("\nFindings:\n").size());
  while (!report.empty()) {
    // For the last line without a line feed, find gives npos and substr takes the rest.
    std::string_view line = report.substr(0, report.find('\n'));
    // The min keeps the step within the text when no line feed ends the line.
    report.remove_prefix(std::min(report.size(), line.size() + 1));
    // "  [must] " is nine characters; a line with another prefix is kept as it is.
    if (line.starts_with("  [must] ")) line.remove_prefix(9);
    lines.emplace_back(line);
  }
  return lines;
}

// Entries that come and go while the walk runs: what vanished between listing and reading is a
// scan error that says so, and nothing else may come of it.
TEST(Hostile, EntriesThatVanishDuringTheWalk) {
  // A complete repository, so the only findings possible are from the churn.
  const TempRepo repo(with_manifest({}));
  const std::string missing = "No such file or directory";
  // Runs for the whole loop and stops when the test ends.
  const Churn churn(repo);
  // Twenty runs give the churn many chances to catch the walk in the middle.
  for (int run = 0; run < 20; ++run) {
    SCOPED_TRACE(run);
    const Outcome outcome = run_kestrix(repo, {"check"});
    const std::vector<std::string> findings = finding_lines(outcome.out);
    for (const std::string& finding : findings) {
      // "scan_error churn/N/I.c — No such file..." for a file, the walk's message for a
      // directory.
      const std::size_t dash = finding.find(" \u2014 ");
      // "scan_error " is 11 characters, so the path runs from there to the dash.
      const std::string path = finding.substr(11, dash - 11);
      const std::string file_message = "scan_error " + path + " \u2014 " + missing;
      const std::string directory_message = "scan_error " + path +
                                            " \u2014 IO error for operation on " +
                                            (repo.path() / "." / path).string() + ": " + missing;
      // Any finding outside churn/, or with another message, fails here with its text.
      EXPECT_TRUE(path.starts_with("churn/") &&
                  (finding == file_message || finding == directory_message))
          << finding;
    }
    // The whole outcome must equal a complete report with exactly these findings, so exit code and
    // summary are checked too.
    EXPECT_EQ(outcome, complete_check(findings));
  }
}

}  // namespace
}  // namespace kestrix::testing
