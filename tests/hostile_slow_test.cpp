// Hostile input by size: lines and files of hundreds of megabytes, and repositories of a hundred
// thousand requirements and a million tags, made at run time. Slow by nature, so they run as
// tests of their own (ctest label "slow").
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "test_util.hpp"

namespace kestrix::testing {
namespace {

using Files = std::vector<std::pair<std::string, std::string>>;

// Writes count copies of piece to the file, after head and before tail.
void write_repeated(const TempRepo& repo, const std::string& path, const std::string& head,
                    const std::string& piece, std::size_t count, const std::string& tail) {
  std::filesystem::create_directories((repo.path() / path).parent_path());
  std::ofstream out(repo.path() / path, std::ios::binary);
  out << head;
  // Pieces are written in blocks, so no test holds a whole file in memory.
  std::string block;
  const std::size_t per_block = std::max<std::size_t>(1, (1 << 20) / piece.size());
  for (std::size_t i = 0; i < per_block; ++i) block += piece;
  for (std::size_t written = 0; written < count; written += per_block) {
    const std::size_t pieces = std::min(per_block, count - written);
    out.write(block.data(), static_cast<std::streamsize>(pieces * piece.size()));
  }
  out << tail;
}

constexpr std::size_t megabyte = 1 << 20;

TEST(HostileSlow, LinesOfAHundredMegabytes) {
  const TempRepo repo(Files{{"kestrix.toml",
                             "[[requirements]]\nid = \"REQ-1\"\n"
                             "required_stages = [\"doc\", \"impl\", \"unit\", \"int\"]\n"}});
  // A tag at each end of a line of code and comment.
  write_repeated(repo, "src/long.c", "int x; // [impl->REQ-1]", "x", 100 * megabyte,
                 "[unit->REQ-1]\n");
  // Opening brackets that never close until the last.
  write_repeated(repo, "docs/long.md", "", "[", 100 * megabyte, "[doc->REQ-1]\n");
  // A docstring of unclosed tag-shaped candidates; the last one closes and is malformed.
  write_repeated(repo, "src/long.py", "\"\"\"", "[a->", 25 * megabyte, "]\"\"\" # [int->REQ-1]\n");
  EXPECT_EQ(run_kestrix(repo, {"check"}),
            (Outcome{.out = "1 requirements: 1 complete, 0 incomplete, 1 findings\n"
                            "  [OK] REQ-1  required: [doc, impl, unit, int]  stages: +doc +impl "
                            "+unit +int\n"
                            "\nFindings:\n"
                            "  [must] parse_error src/long.py:1 \u2014 Tag-shaped token does not "
                            "match [stage->REQ-ID]\n",
                     .err = "",
                     .code = 1}));
}

TEST(HostileSlow, AFileOfTwoHundredMegabytes) {
  const TempRepo repo(
      Files{{"kestrix.toml", "[[requirements]]\nid = \"REQ-1\"\nrequired_stages = [\"unit\"]\n"}});
  // Comment markers of every style, none with a tag; the one tag is on the last line.
  const std::string line = "echo \"x\" /* not C */ ''' # [see the docs] // and -> more\n";
  const std::size_t lines = 200 * megabyte / line.size();
  write_repeated(repo, "run.sh", "", line, lines, "# [unit->REQ-1]\n");
  EXPECT_EQ(run_kestrix(repo, {"trace", "REQ-1"}), (Outcome{.out = "REQ-1\n"
                                                                   "  required stages: [unit]\n"
                                                                   "  [--] doc (not required)\n"
                                                                   "  [--] impl (not required)\n"
                                                                   "  [OK] unit\n"
                                                                   "        run.sh:" +
                                                                   std::to_string(lines + 1) +
                                                                   "\n"
                                                                   "  [--] int (not required)\n",
                                                            .err = "",
                                                            .code = 0}));
}

// A hundred thousand requirements, each tagged ten times but the last, and ten tags of an
// undeclared id: a million tags in all.
TEST(HostileSlow, AHundredThousandRequirementsAndAMillionTags) {
  const TempRepo repo;
  constexpr int requirements = 100000;
  {
    std::ofstream manifest(repo.path() / "kestrix.toml", std::ios::binary);
    for (int id = 1; id <= requirements; ++id) {
      manifest << "[[requirements]]\nid = \"REQ-" << id << "\"\nrequired_stages = [\"impl\"]\n";
    }
  }
  std::filesystem::create_directories(repo.path() / "src");
  for (int file = 0; file < 10; ++file) {
    std::string name = "f";  // appended: GCC 12 at -O3 warns falsely on "f" + std::string
    name += std::to_string(file);
    name += ".c";
    std::ofstream out(repo.path() / "src" / name, std::ios::binary);
    for (int id = 1; id < requirements; ++id) out << "// [impl->REQ-" << id << "]\n";
    out << "// [impl->REQ-X]\n";
  }
  std::string findings =
      "  [must] missing_stage REQ-100000 stage=impl \u2014 Requirement is missing implementation "
      "evidence\n";
  for (int file = 0; file < 10; ++file) {
    findings += "  [must] undeclared_id REQ-X src/f" + std::to_string(file) +
                ".c:100000 \u2014 Tag references an ID not declared in the manifest\n";
  }
  EXPECT_EQ(run_kestrix(repo, {"list", "--missing", "impl"}),
            (Outcome{.out = "100000 requirements: 99999 complete, 1 incomplete, 11 findings\n"
                            "  [--] REQ-100000  required: [impl]  stages: -doc -impl -unit -int\n"
                            "\nFindings:\n" +
                            findings,
                     .err = "",
                     .code = 0}));
}

}  // namespace
}  // namespace kestrix::testing
