// End-to-end runs of the built binary in temporary repositories: standard output, standard error
// and exit code compared whole.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "test_util.hpp"

namespace kestrix::testing {
namespace {

using Files = std::vector<std::pair<std::string, std::string>>;

// One end-to-end run: the name labels the scoped trace, files seed a fresh temporary repository,
// and args go to the binary. expected holds standard output, standard error and exit code, all
// compared whole.
struct Case {
  std::string name;
  Files files;
  std::vector<std::string> args;
  Outcome expected;
};

// Each case builds its own TempRepo, so no case sees another's files.
void run_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TempRepo repo(c.files);
    EXPECT_EQ(run_kestrix(repo, c.args), c.expected);
  }
}

// One requirement REQ-A, tagged once for impl at line 3 of src/lib.rs.
const Files worked_example = {
    {"kestrix.toml", R"([[requirements]]
id = "REQ-A"
title = "Parse the manifest"
type = "FR"
required_stages = ["doc", "impl"]
)"},
    {"src/lib.rs", "fn parse() {}\n\n// [impl->REQ-A]\n"},
};

// Untyped, typed and custom-stage requirements with a sign-off, an undeclared id and a malformed
// tag.
const Files mixed = {
    {"kestrix.toml", R"([stages.perf]

[[requirements]]
id = "REQ-2"
title = "Second"
type = "FR"
priority = "should"
required_stages = ["unit"]

[[requirements]]
id = "REQ-10"
required_stages = []

[[requirements]]
id = "REQ-3"
title = "Third"
type = "NFR"
required_stages = ["doc", "doc"]
priority = "could"

[[signoffs]]
requirement = "REQ-2"
stage = "perf"
url = "https://ci.example/run/1"
)"},
    {"src/a.c", "int x; // [impl->REQ-2]\n/* [unit->REQ-9] */\n"},
    {"docs/x.md", "[doc->REQ-3] and [doc -> REQ-3]\n"},
};

const std::string mixed_findings =
    "  [should] missing_stage REQ-2 stage=unit \u2014 Requirement is missing unit test evidence\n"
    "  [must] parse_error docs/x.md:1 \u2014 Tag-shaped token does not match [stage->REQ-ID]\n"
    "  [must] undeclared_id REQ-9 src/a.c:2 \u2014 Tag references an ID not declared in the "
    "manifest\n";

// The JSON stages object lists the four built-in stages by name (doc, impl, int, unit), while the
// text line follows the stage order doc, impl, unit, int. Only the missing doc stage makes a
// finding, and check exits 1 on it at the default level. countsByType counts requirements by type.
TEST(EndToEnd, ReportsOfListCheckAndTrace) {
  // In the mixed cases, a custom stage comes last in the stage order. REQ-10, with no required
  // stages, counts as complete. REQ-3's duplicate doc requirement is met by one valid tag. list
  // exits 0 despite findings. Filtering by --type or --missing leaves the requirement counts
  // unchanged. It drops only the findings of requirements not selected, so "2 findings" follows
  // --missing doc, which selects none. check --type NFR still fails at could on the two must
  // findings that belong to no requirement.
  run_cases({
      {"check --json gives the documented layout",
       worked_example,
       {"check", "--json"},
       {.out = R"({
  "schemaVersion": 1,
  "summary": {
    "requirementCount": 1,
    "completeCount": 0,
    "incompleteCount": 1,
    "findingCount": 1,
    "countsByType": {
      "FR": 1
    }
  },
  "requirements": [
    {
      "id": "REQ-A",
      "title": "Parse the manifest",
      "type": "FR",
      "requiredStages": [
        "doc",
        "impl"
      ],
      "stages": {
        "doc": {
          "complete": false,
          "evidence": []
        },
        "impl": {
          "complete": true,
          "evidence": [
            {
              "path": "src/lib.rs",
              "line": 3
            }
          ]
        },
        "int": {
          "complete": false,
          "evidence": []
        },
        "unit": {
          "complete": false,
          "evidence": []
        }
      }
    }
  ],
  "findings": [
    {
      "code": "missing_stage",
      "severity": "must",
      "requirementId": "REQ-A",
      "stage": "doc",
      "message": "Requirement is missing documentation evidence"
    }
  ]
}
)",
        .err = "",
        .code = 1}},
      {"check text of the same repository",
       worked_example,
       {"check"},
       {.out = "1 requirements: 0 complete, 1 incomplete, 1 findings\n"
               "\nFR:\n"
               "  [--] REQ-A  required: [doc, impl]  stages: -doc +impl -unit -int\n"
               "       Parse the manifest\n"
               "\nFindings:\n"
               "  [must] missing_stage REQ-A stage=doc \u2014 Requirement is missing "
               "documentation evidence\n",
        .err = "",
        .code = 1}},
      {"list groups untyped first, then by type",
       mixed,
       {"list"},
       {.out = "3 requirements: 2 complete, 1 incomplete, 3 findings\n"
               "\n(untyped):\n"
               "  [OK] REQ-10  required: []  stages: -doc -impl -unit -int -perf\n"
               "\nFR:\n"
               "  [--] REQ-2  required: [unit]  stages: -doc +impl -unit -int +perf\n"
               "       Second\n"
               "\nNFR:\n"
               "  [OK] REQ-3  required: [doc, doc]  stages: +doc -impl -unit -int -perf\n"
               "       Third\n"
               "\nFindings:\n" +
               mixed_findings,
        .err = "",
        .code = 0}},
      {"list --type keeps the findings without a selected requirement",
       mixed,
       {"list", "--type", "FR"},
       {.out = "3 requirements: 2 complete, 1 incomplete, 3 findings\n"
               "\nFR:\n"
               "  [--] REQ-2  required: [unit]  stages: -doc +impl -unit -int +perf\n"
               "       Second\n"
               "\nFindings:\n" +
               mixed_findings,
        .err = "",
        .code = 0}},
      {"list --missing selects only requirements that require the stage and lack it",
       mixed,
       {"list", "--missing", "doc", "--missing", "doc"},
       {.out = "3 requirements: 2 complete, 1 incomplete, 2 findings\n"
               "\nFindings:\n"
               "  [must] parse_error docs/x.md:1 \u2014 Tag-shaped token does not match "
               "[stage->REQ-ID]\n"
               "  [must] undeclared_id REQ-9 src/a.c:2 \u2014 Tag references an ID not declared "
               "in the manifest\n",
        .err = "",
        .code = 0}},
      {"list --missing a custom stage",
       mixed,
       {"list", "--missing", "unit"},
       {.out = "3 requirements: 2 complete, 1 incomplete, 3 findings\n"
               "\nFR:\n"
               "  [--] REQ-2  required: [unit]  stages: -doc +impl -unit -int +perf\n"
               "       Second\n"
               "\nFindings:\n" +
               mixed_findings,
        .err = "",
        .code = 0}},
      {"trace shows every stage, not-required ones marked, URLs after files",
       mixed,
       {"trace", "REQ-2"},
       {.out = "REQ-2 \u2014 Second\n"
               "  required stages: [unit]\n"
               "  [--] doc (not required)\n"
               "  [OK] impl (not required)\n"
               "        src/a.c:1\n"
               "  [--] unit\n"
               "  [--] int (not required)\n"
               "  [OK] perf (not required)\n"
               "        https://ci.example/run/1\n"
               "  findings:\n"
               "    [should] missing_stage REQ-2 stage=unit \u2014 Requirement is missing unit "
               "test evidence\n",
        .err = "",
        .code = 0}},
      {"trace of an untitled requirement without findings",
       mixed,
       {"trace", "REQ-10"},
       {.out = "REQ-10\n"
               "  required stages: []\n"
               "  [--] doc (not required)\n"
               "  [--] impl (not required)\n"
               "  [--] unit (not required)\n"
               "  [--] int (not required)\n"
               "  [--] perf (not required)\n",
        .err = "",
        .code = 0}},
      {"check fails on the must findings that are always kept",
       mixed,
       {"check", "--type", "NFR", "--fail-on", "could"},
       {.out = "3 requirements: 2 complete, 1 incomplete, 2 findings\n"
               "\nNFR:\n"
               "  [OK] REQ-3  required: [doc, doc]  stages: +doc -impl -unit -int -perf\n"
               "       Third\n"
               "\nFindings:\n"
               "  [must] parse_error docs/x.md:1 \u2014 Tag-shaped token does not match "
               "[stage->REQ-ID]\n"
               "  [must] undeclared_id REQ-9 src/a.c:2 \u2014 Tag references an ID not declared "
               "in the manifest\n",
        .err = "",
        .code = 1}},
  });
}

// Standard output is bound to /dev/full, where every write fails for lack of space. The failure
// must surface on standard error with code 2 rather than a silent success.
TEST(EndToEnd, AReportThatCannotBeWrittenFails) {
  const TempRepo repo(worked_example);
  for (const char* command : {"list", "check"}) {
    SCOPED_TRACE(command);
    EXPECT_EQ(run_program(repo.path(), {KESTRIX_BINARY, command, "--json"}, {}, "/dev/full"),
              (Outcome{.out = "",
                       .err = "cannot write standard output: No space left on device\n",
                       .code = 2}));
  }
}

// The same should finding passes check at the default level, must, and fails it at should and
// could, in both option spellings. The printed report does not change with the level. With only
// untyped requirements, no group heading is printed.
TEST(EndToEnd, FailLevels) {
  const Files files = {{"kestrix.toml", R"([[requirements]]
id = "REQ-S"
priority = "should"
required_stages = ["impl"]
)"}};
  // Stage order here is the built-in four only, as the manifest declares no custom stage.
  const std::string report =
      "1 requirements: 0 complete, 1 incomplete, 1 findings\n"
      "  [--] REQ-S  required: [impl]  stages: -doc -impl -unit -int\n"
      "\nFindings:\n"
      "  [should] missing_stage REQ-S stage=impl \u2014 Requirement is missing implementation "
      "evidence\n";
  run_cases({
      {"must", files, {"check"}, {.out = report, .err = "", .code = 0}},
      {"should", files, {"check", "--fail-on", "should"}, {.out = report, .err = "", .code = 1}},
      {"could", files, {"check", "--fail-on=could"}, {.out = report, .err = "", .code = 1}},
  });
}

TEST(EndToEnd, JsonEscapesTextsAndLeavesOutAbsentKeys) {
  run_cases({
      {"escapes and omitted keys",
       {{"kestrix.toml", R"([[requirements]]
id = "REQ-E"
title = "Tab\there \"quoted\" back\\slash \u0001 — dash / slash"
required_stages = []
)"},
        {"src/bad.c", "// [impl->REQ-E] \xff\n"}},
       {"list", "--json"},
       {.out = R"({
  "schemaVersion": 1,
  "summary": {
    "requirementCount": 1,
    "completeCount": 1,
    "incompleteCount": 0,
    "findingCount": 1
  },
  "requirements": [
    {
      "id": "REQ-E",
      "title": "Tab\there \"quoted\" back\\slash \u0001 — dash / slash",
      "requiredStages": [],
      "stages": {
        "doc": {
          "complete": false,
          "evidence": []
        },
        "impl": {
          "complete": false,
          "evidence": []
        },
        "int": {
          "complete": false,
          "evidence": []
        },
        "unit": {
          "complete": false,
          "evidence": []
        }
      }
    }
  ],
  "findings": [
    {
      "code": "scan_error",
      "severity": "must",
      "path": "src/bad.c",
      "message": "stream did not contain valid UTF-8"
    }
  ]
}
)",
        .err = "",
        .code = 0}},
  });
}

// Every error here exits 2 with nothing on standard output. The order differs by command. check
// judges --fail-on before opening the manifest, and its levels are lower case, so "MUST" is
// refused. list reads the manifest first, then judges --missing values in typed order, then
// --type. A --type must match a declared type exactly, and trace ids compare exactly too. A
// manifest error ends trace.
TEST(EndToEnd, ErrorsComeInTheOrderOfEachRoad) {
  const Files no_manifest = {{"src/a.c", "// [impl->REQ-1]\n"}};
  run_cases({
      {"check reads --fail-on before the manifest",
       no_manifest,
       {"check", "--fail-on", "MUST"},
       {.out = "",
        .err = "invalid argument: --fail-on expects must, should, or could (got 'MUST')\n",
        .code = 2}},
      {"list opens the manifest before --missing",
       no_manifest,
       {"list", "--missing", "nope"},
       {.out = "",
        .err = "manifest_error: cannot read kestrix.toml (No such file or directory)\n",
        .code = 2}},
      {"list reports the first bad --missing value, before --type",
       mixed,
       {"list", "--missing", "doc", "--missing", "nope", "--type", "NOPE"},
       {.out = "",
        .err = "invalid argument: --missing expects one of doc, impl, unit, int, perf (got "
               "'nope')\n",
        .code = 2}},
      {"a --type value no requirement carries",
       mixed,
       {"check", "--type", "FR", "--type", "fr"},
       {.out = "",
        .err = "invalid argument: --type expects a declared requirement type (got 'fr')\n",
        .code = 2}},
      {"trace compares ids exactly",
       mixed,
       {"trace", "req-2"},
       {.out = "",
        .err = "trace error: requirement 'req-2' is not declared in the manifest\n",
        .code = 2}},
      {"a manifest error ends trace",
       {{"kestrix.toml", "[[requirements]]\nid = \"A\"\n[[requirements]]\nid = \"A\"\n"}},
       {"trace", "A"},
       {.out = "", .err = "manifest_error: duplicate requirement id 'A'\n", .code = 2}},
  });
}

// A message that quotes what the user typed or wrote in the manifest keeps it on its one line:
// control characters (C0, DEL and C1) are escaped, everything else is kept.
TEST(EndToEnd, MessagesQuoteTheUsersTextOnOneLine) {
  run_cases({
      {"a --missing value",
       mixed,
       {"list", "--missing", "doc\x1b[2J"},
       {.out = "",
        .err = "invalid argument: --missing expects one of doc, impl, unit, int, perf (got "
               "'doc\\u{1b}[2J')\n",
        .code = 2}},
      {"a --type value with a C1 control and a no-break space",
       mixed,
       {"check", "--type", "FR\u0085\u00a0\\"},
       {.out = "",
        .err = "invalid argument: --type expects a declared requirement type (got "
               "'FR\\u{85}\u00a0\\')\n",
        .code = 2}},
      {"a trace id",
       mixed,
       {"trace", "REQ-1\nREQ-2\r\t\x7f"},
       {.out = "",
        .err = "trace error: requirement 'REQ-1\\nREQ-2\\r\\t\\u{7f}' is not declared in the "
               "manifest\n",
        .code = 2}},
      {"a custom stage name",
       {{"kestrix.toml", "[stages.\"bad\\u0007\"]\n"}},
       {"check"},
       {.out = "",
        .err = "manifest_error: invalid custom stage name 'bad\\u{7}' (expected "
               "[a-z][a-z0-9_-]*)\n",
        .code = 2}},
      {"a requirement id beside a bad priority",
       {{"kestrix.toml", "[[requirements]]\nid = \"REQ-1\\n\"\npriority = \"high\\n\"\n"}},
       {"check"},
       {.out = "",
        .err = "manifest_error: invalid priority 'high\\n' in requirements[REQ-1\\n] (expected "
               "must, should, or could)\n",
        .code = 2}},
  });
}

// The parser's outcomes as seen through the binary: only the exit code and which stream carries
// the text are checked. Help goes to standard output with 0, and every refusal goes to standard
// error with 2.
TEST(EndToEnd, ParserOutcomes) {
  const TempRepo repo(mixed);
  EXPECT_EQ(run_kestrix(repo, {"--version"}),
            (Outcome{.out = "kestrix 0.1.2\n", .err = "", .code = 0}));
  struct ParserCase {
    std::vector<std::string> args;
    int code;
    bool to_stdout;  // else to standard error
  };
  const ParserCase cases[] = {
      {{}, 2, false},
      {{"--help"}, 0, true},
      {{"help", "check"}, 0, true},
      {{"check", "-h"}, 0, true},
      {{"chec"}, 2, false},
      {{"check", "--json", "--json"}, 2, false},
      {{"list", "--bogus"}, 2, false},
      {{"--json", "list"}, 2, false},
      {{"list", "--version"}, 2, false},
      {{"trace"}, 2, false},
      {{"trace", "A", "B"}, 2, false},
  };
  for (const ParserCase& c : cases) {
    std::string joined;
    // Words are joined with a trailing space just for the scoped trace.
    for (const std::string& arg : c.args) joined += arg + " ";
    SCOPED_TRACE(joined);
    const Outcome outcome = run_kestrix(repo, c.args);
    EXPECT_EQ(outcome.code, c.code);
    EXPECT_EQ(outcome.out.empty(), !c.to_stdout);
    EXPECT_EQ(outcome.err.empty(), c.to_stdout);
  }
}

}  // namespace
}  // namespace kestrix::testing

namespace kestrix::testing {
namespace {

// ---- lint, review and --changed-since ----
//
// A run scoped by --changed-since must print exactly what an unscoped run prints on a repository
// that holds only the changed part, so each case compares the two runs whole.

const std::string two_requirements = R"([[requirements]]
id = "REQ-A"
title = "Alpha stays the same"

[[requirements]]
id = "REQ-B"
title = "Beta before the change"

[[signoffs]]
requirement = "REQ-A"
stage = "doc"
url = "https://ci.example/doc"
)";

// Against two_requirements, REQ-A and the sign-off are unchanged, REQ-B's title changes, and REQ-C
// is new.
const std::string changed_requirements = R"([[requirements]]
id = "REQ-A"
title = "Alpha stays the same"

[[requirements]]
id = "REQ-B"
title = "Beta after the change and more"

[[requirements]]
id = "REQ-C"
title = "Gamma"

[[signoffs]]
requirement = "REQ-A"
stage = "doc"
url = "https://ci.example/doc"
)";

// Only REQ-B (changed title) and REQ-C (new) remain.
const std::string changed_only = R"([[requirements]]
id = "REQ-B"
title = "Beta after the change and more"

[[requirements]]
id = "REQ-C"
title = "Gamma"
)";

// Stages every change, deletions included, then commits quietly.
void commit_all(const TempRepo& repo, const std::string& message) {
  git(repo, {"add", "-A"});
  git(repo, {"commit", "-q", "-m", message});
}

// A git work tree whose first commit holds base and whose work tree then holds changed, staged
// so that new files show in the diff too.
void init_with_change(const TempRepo& repo, const Files& base, const Files& changed) {
  // The repository is made a git work tree before any file is written, so the base commit holds
  // exactly base.
  git(repo, {"init", "-q"});
  for (const auto& [path, content] : base) repo.write(path, content);
  commit_all(repo, "base");
  for (const auto& [path, content] : changed) repo.write(path, content);
  // The work tree is left uncommitted, so --changed-since HEAD compares the staged changes with
  // the base commit.
  git(repo, {"add", "-A"});
}

// The scoped lint of the changed repository must equal a plain lint of a repository holding just
// REQ-B and REQ-C. The unchanged REQ-A and its sign-off drop out, in both text and JSON.
TEST(EndToEnd, LintChangedSinceChecksOnlyNewAndChangedTitles) {
  const TempRepo repo;
  init_with_change(repo, {{"kestrix.toml", two_requirements}},
                   {{"kestrix.toml", changed_requirements}});
  const TempRepo expected({{"kestrix.toml", changed_only}});
  for (const bool json : {false, true}) {
    SCOPED_TRACE(json ? "json" : "text");
    std::vector<std::string> scoped{"lint", "--changed-since", "HEAD"};
    std::vector<std::string> plain{"lint"};
    if (json) {
      scoped.push_back("--json");
      plain.push_back("--json");
    }
    const Outcome outcome = run_kestrix(repo, scoped);
    EXPECT_EQ(outcome, run_kestrix(expected, plain));
    EXPECT_EQ(outcome.code, 1);  // "and" in REQ-B, one word in REQ-C
  }
}

TEST(EndToEnd, LintChangedSinceWithoutChangesOrWithoutBaseManifest) {
  // With no change since HEAD, the scoped run must print what a plain lint of an empty manifest
  // prints.
  const TempRepo unchanged;
  init_with_change(unchanged, {{"kestrix.toml", two_requirements}}, {});
  const TempRepo empty(Files{{"kestrix.toml", ""}});
  EXPECT_EQ(run_kestrix(unchanged, {"lint", "--changed-since", "HEAD"}),
            run_kestrix(empty, {"lint"}));

  // The base commit has no manifest, so every requirement in the work tree counts as new and the
  // run equals a plain lint of all of them.
  const TempRepo no_base;
  init_with_change(no_base, {{"README.md", "readme\n"}}, {{"kestrix.toml", two_requirements}});
  const TempRepo all({{"kestrix.toml", two_requirements}});
  EXPECT_EQ(run_kestrix(no_base, {"lint", "--changed-since", "HEAD"}), run_kestrix(all, {"lint"}));
  // git says that the file is absent in the user's language, which must not turn into a failure.
  EXPECT_EQ(run_kestrix(no_base, {"lint", "--changed-since", "HEAD"},
                        {"LC_ALL=C.UTF-8", "LANGUAGE=de"}),
            run_kestrix(all, {"lint"}));
}

TEST(EndToEnd, ReviewChangedSinceKeepsTagsOnAddedLinesOnly) {
  const std::string manifest = "[[requirements]]\nid = \"REQ-A\"\ntitle = \"Alpha\"\n";
  const TempRepo repo;
  init_with_change(repo,
                   {{"kestrix.toml", manifest + "[[signoffs]]\nrequirement = \"REQ-A\"\n"
                                                "stage = \"doc\"\nurl = \"https://x\"\n"},
                    {"src/a.c", "// [impl->REQ-A]\n"}},
                   {{"src/a.c", "// [impl->REQ-A]\n// [unit->REQ-A]\n"},
                    {"src/new file.py", "# [doc->REQ-A]\n"}});
  const TempRepo expected({{"kestrix.toml", manifest},
                           {"src/a.c", "//\n// [unit->REQ-A]\n"},
                           {"src/new file.py", "# [doc->REQ-A]\n"}});
  const Outcome outcome = run_kestrix(repo, {"review", "--changed-since", "HEAD"});
  EXPECT_EQ(outcome, run_kestrix(expected, {"review"}));
  EXPECT_EQ(outcome.code, 0);
}

// Run from a subdirectory, the diff covers only files under it. "subway/b.c" shares the prefix
// "sub" but lies outside and must add nothing. The expected src/a.c keeps "int a;", which holds no
// tag and changes nothing.
TEST(EndToEnd, ChangedSinceInASubdirectoryOfTheWorkTree) {
  const std::string manifest = "[[requirements]]\nid = \"REQ-A\"\ntitle = \"Alpha\"\n";
  const TempRepo expected({{"kestrix.toml", manifest}, {"src/a.c", "int a;\n// [impl->REQ-A]\n"}});
  // White space at either end of the directory's name belongs to it.
  for (const std::string sub : {"sub", " sub "}) {
    SCOPED_TRACE("'" + sub + "'");
    const TempRepo repo;
    init_with_change(repo, {{sub + "/kestrix.toml", manifest}, {sub + "/src/a.c", "int a;\n"}},
                     {{sub + "/src/a.c", "int a;\n// [impl->REQ-A]\n"},
                      {sub + "way/b.c", "// [impl->REQ-A]\n"}});
    EXPECT_EQ(run_program(repo.path() / sub, {KESTRIX_BINARY, "review", "--changed-since", "HEAD"}),
              run_kestrix(expected, {"review"}));
  }
}

// The user's environment must not change which lines count as added: context from
// GIT_DIFF_OPTS, a setting of git's that moves an added line (in the environment of a CI job or
// in a configuration file), a branch named like a directory, a parent that ignores SIGCHLD.
TEST(EndToEnd, ReviewChangedSinceGivesOneAnswerWhateverGitIsTold) {
  const std::string manifest = "[[requirements]]\nid = \"REQ-A\"\ntitle = \"Alpha\"\n";
  const std::string tag = "// [impl->REQ-A]\n";
  const std::string renamed = tag + "1\n2\n3\n4\n5\n6\n7\n8\n";
  std::string big;  // text of 1.9 kB
  // Thirty lines of 61 bytes make 1830 bytes, above the core.bigFileThreshold of 1k set in some
  // runs.
  for (int i = 0; i < 30; ++i) big += std::string(60, 'x') + "\n";
  const TempRepo repo;
  init_with_change(
      repo,
      {{"kestrix.toml", manifest},
       {"src/a.c", tag + "2\n3\n4\n5\n"},
       {"src/old.c", tag},
       {"docs/a.md", "docs\n"},
       // Whatever diff.algorithm says, myers keeps the tag where it was.
       {"src/algorithm.c", "int a;\nint b;\n" + tag},
       // Without the indent heuristic the new function's lines slide down by one, and the old
       // function's tag would be reviewed instead of the new one's.
       {"src/indent.c", tag + "void a() {\n}\n"},
       {"src/big.c", big},
       {"src/renamed_1.c", renamed},
       {"src/renamed_2.c", renamed}},
      {{"src/a.c", tag + "2\n3\n4\n5\n// [unit->REQ-A]\n"},
       {"src/algorithm.c", "int a;\nint a;\n" + tag + "int a;\nint b;\nint c;\nint b;\n"},
       {"src/indent.c", tag + "void b() {\n}\n\n" + tag + "void a() {\n}\n"},
       {"src/big.c", big + tag}});
  // A pure rename: the tag already existed, so the moved file contributes no added line, only one
  // empty line in the expected copy.
  git(repo, {"mv", "src/old.c", "src/moved.c"});
  for (const char* n : {"1", "2"}) {
    const std::string from = std::string("src/renamed_") + n + ".c";
    const std::string to = std::string("src/moved_") + n + ".c";
    git(repo, {"mv", from, to});
    repo.write(to, renamed + "// [unit->REQ-A]\n");
  }
  git(repo, {"add", "-A"});
  // A branch named "docs" beside the directory docs makes the word ambiguous between revision and
  // path; it must be read as the revision.
  git(repo, {"branch", "docs"});
  const std::string renamed_then = "\n\n\n\n\n\n\n\n\n// [unit->REQ-A]\n";
  const TempRepo expected({{"kestrix.toml", manifest},
                           {"src/a.c", "\n\n\n\n\n// [unit->REQ-A]\n"},
                           {"src/moved.c", "\n"},
                           {"docs/a.md", "docs\n"},
                           {"src/indent.c", tag},
                           {"src/big.c", std::string(30, '\n') + tag},
                           {"src/moved_1.c", renamed_then},
                           {"src/moved_2.c", renamed_then}});
  // Every run below must give exactly the output of a plain review of this expected repository.
  const Outcome want = run_kestrix(expected, {"review"});
  const std::vector<std::string> review{KESTRIX_BINARY, "review", "--changed-since"};
  struct Run {
    const char* name;
    std::vector<std::string> argv;
    std::vector<std::string> environment;
  };
  const auto with = [](std::vector<std::string> argv, const std::vector<std::string>& more) {
    argv.insert(argv.end(), more.begin(), more.end());
    return argv;
  };
  // GIT_CONFIG_COUNT with GIT_CONFIG_KEY_0 and GIT_CONFIG_VALUE_0 injects one configuration entry
  // through the environment, as a CI job might.
  const auto setting = [](const std::string& key, const std::string& value) {
    return std::vector<std::string>{"GIT_CONFIG_COUNT=1", "GIT_CONFIG_KEY_0=" + key,
                                    "GIT_CONFIG_VALUE_0=" + value};
  };
  // A global configuration file that holds all the settings at once, passed through
  // GIT_CONFIG_GLOBAL.
  const TempRepo home(Files{{"gitconfig",
                             "[diff]\n\talgorithm = histogram\n\tindentHeuristic = false\n"
                             "\trenameLimit = 1\n\trenames = false\n"
                             "[core]\n\tbigFileThreshold = 1k\n"}});
  // The last run execs the program under perl with SIGCHLD ignored; an ignored disposition
  // survives exec, so the program and its git children start with it.
  const Run runs[] = {
      {"plain", with(review, {"HEAD"}), {}},
      {"GIT_DIFF_OPTS", with(review, {"HEAD"}), {"GIT_DIFF_OPTS=-u5"}},
      {"diff.renames=false", with(review, {"HEAD"}), setting("diff.renames", "false")},
      {"diff.algorithm=histogram", with(review, {"HEAD"}), setting("diff.algorithm", "histogram")},
      {"diff.indentHeuristic=false",
       with(review, {"HEAD"}),
       setting("diff.indentHeuristic", "false")},
      {"diff.renameLimit=1", with(review, {"HEAD"}), setting("diff.renameLimit", "1")},
      {"core.bigFileThreshold=1k", with(review, {"HEAD"}), setting("core.bigFileThreshold", "1k")},
      {"GIT_CONFIG_PARAMETERS",
       with(review, {"HEAD"}),
       {"GIT_CONFIG_PARAMETERS='diff.algorithm'='histogram' 'core.bigfilethreshold'='1k'"}},
      {"a configuration file",
       with(review, {"HEAD"}),
       {"GIT_CONFIG_GLOBAL=" + (home.path() / "gitconfig").string()}},
      {"a branch named like a directory", with(review, {"docs"}), {}},
      {"a parent that ignores SIGCHLD",
       with({"perl", "-e", "$SIG{CHLD} = 'IGNORE'; exec @ARGV"}, with(review, {"HEAD"})),
       {}},
  };
  for (const Run& run : runs) {
    SCOPED_TRACE(run.name);
    EXPECT_EQ(run_program(repo.path(), run.argv, run.environment), want);
  }
}

// Every refusal goes through refused, which expects code 2, an empty standard output and the
// message plus one line feed.
TEST(EndToEnd, ChangedSinceTakesTheRevisionAsOneRevision) {
  const TempRepo repo;
  init_with_change(repo, {{"kestrix.toml", two_requirements}, {"src/a.c", "int a;\n"}}, {});
  // Gives the root commit a message of two lines, so ":/base" finds it and ":/base\nof two" can
  // name it in a range below.
  git(repo, {"commit", "-q", "--amend", "-m", "base\nof two"});
  git(repo, {"tag", "-a", "-m", "base", "base-tag"});
  // An annotated tag of a blob, the base manifest, for the cases that must refuse a blob.
  git(repo, {"tag", "-a", "-m", "a blob", "blob-tag", "HEAD:kestrix.toml"});
  repo.write("kestrix.toml", changed_requirements);
  commit_all(repo, "second");
  const auto refused = [](const std::string& message) {
    return Outcome{.out = "", .err = message + "\n", .code = 2};
  };
  // A word that names no revision but a path is refused, not read as the path's changes.
  EXPECT_EQ(run_kestrix(repo, {"review", "--changed-since", "src"}),
            refused("git diff failed: fatal: bad revision 'src'\n"));
  // "--" is git's separator of paths, and the parents of a root commit are no commit at all.
  for (const char* command : {"review", "lint"}) {
    SCOPED_TRACE(command);
    EXPECT_EQ(run_kestrix(repo, {command, "--changed-since=--"}),
              refused("invalid argument: --changed-since expects a git revision (got '--')"));
  }
  // HEAD~1 is the root commit, so "^@", its parents, names no commit.
  EXPECT_EQ(run_kestrix(repo, {"review", "--changed-since", "HEAD~1^@"}),
            refused("invalid argument: --changed-since expects a git revision (got 'HEAD~1^@')"));

  // lint compares with the manifest of the one commit or tree that the word names, as git
  // resolves it; a range, a blob or a tag of one names none. review takes a range as git diff
  // does.
  const TempRepo changed_since_base({{"kestrix.toml", changed_only}});
  const TempRepo all({{"kestrix.toml", changed_requirements}});
  // The expected lint when the word names the base commit or its tree: only REQ-B and REQ-C
  // remain.
  const Outcome from_base = run_kestrix(changed_since_base, {"lint"});
  const auto not_one = [&](const std::string& revision, const std::string& what) {
    return refused("invalid argument: lint --changed-since expects one commit or tree, not " +
                   what + " (got '" + revision + "')");
  };
  struct Revision {
    const char* revision;
    Outcome lint;
  };
  // "HEAD~1:" names the root commit's tree, and ":/base" finds it by message; both give from_base.
  // A range, a negation or a blob is refused with what it names.
  const Revision cases[] = {
      {"HEAD~1", from_base},
      {"base-tag", from_base},
      {"HEAD~1:", from_base},
      {":/base", from_base},
      // the empty tree, all a repository without commits can compare with
      {"4b825dc642cb6eb9a060e54bf8d69288fbee4904", run_kestrix(all, {"lint"})},
      {"HEAD~1..HEAD", not_one("HEAD~1..HEAD", "a range")},
      {"HEAD~1...HEAD", not_one("HEAD~1...HEAD", "a range")},
      {"^HEAD~1", not_one("^HEAD~1", "a range")},
      {"..", not_one("..", "a range")},
      {"HEAD~1:kestrix.toml", not_one("HEAD~1:kestrix.toml", "a blob")},
      {"blob-tag", not_one("blob-tag", "a blob")},
      // the left side names the first commit by its message of two lines
      {":/base\nof two..HEAD", not_one(":/base\\nof two..HEAD", "a range")},
  };
  for (const Revision& c : cases) {
    SCOPED_TRACE(c.revision);
    EXPECT_EQ(run_kestrix(repo, {"lint", "--changed-since", c.revision}), c.lint);
  }
  // review passes these ranges to git diff and succeeds where lint refuses them.
  for (const char* range : {"HEAD~1..HEAD", "HEAD~1...HEAD", "^HEAD~1"}) {
    SCOPED_TRACE(range);
    EXPECT_EQ(run_kestrix(repo, {"review", "--changed-since", range}).code, 0);
  }

  // Words that give git diff nothing to compare the work tree with are refused before it runs:
  // a blob (git diff would print its usage), and a path outside the repository, which would
  // make git diff compare that file with one named "--".
  const TempRepo elsewhere(Files{{"outside.c", "int outside;\n"}});
  const std::string outside = (elsewhere.path() / "outside.c").string();
  // A file named "--" in the repository would give a path comparison something to find if the
  // outside path were wrongly read as one.
  repo.write("--", "int inside;\n");
  const auto not_a_blob = [&](const std::string& revision) {
    return refused(
        "invalid argument: review --changed-since expects a commit or tree, or a range of them, "
        "not a blob (got '" +
        revision + "')");
  };
  EXPECT_EQ(run_kestrix(repo, {"review", "--changed-since", "HEAD~1:kestrix.toml"}),
            not_a_blob("HEAD~1:kestrix.toml"));
  EXPECT_EQ(run_kestrix(repo, {"review", "--changed-since", "blob-tag"}), not_a_blob("blob-tag"));
  EXPECT_EQ(run_kestrix(repo, {"review", "--changed-since", outside}),
            refused("git diff failed: fatal: bad revision '" + outside + "'\n"));
  // lint: a path that is not in the commit names no commit or tree, nor does a word that
  // resolves to no object; the message quotes the word on one line.
  const std::pair<std::string, std::string> names_nothing[] = {
      {"HEAD:gone", "HEAD:gone"}, {"HEAD:gone\tnow", "HEAD:gone\\tnow"}, {"HEAD~1^@", "HEAD~1^@"}};
  // The tab is quoted as \t so the message stays on one line.
  for (const auto& [revision, quoted] : names_nothing) {
    SCOPED_TRACE(revision);
    EXPECT_EQ(
        run_kestrix(repo, {"lint", "--changed-since", revision}),
        refused("invalid argument: --changed-since expects a git revision (got '" + quoted + "')"));
  }
}

// The combined diff of a merge against all its parents has a marker column for each parent and
// is refused, not read; its first parent gives the merge's own changes.
TEST(EndToEnd, ReviewRefusesTheCombinedDiffOfAMerge) {
  // The merge conflicts, which the asserted exit code 1 confirms, and is resolved with a tag
  // between the two sides' lines.
  const std::string manifest = "[[requirements]]\nid = \"REQ-A\"\ntitle = \"Alpha\"\n";
  const TempRepo repo;
  init_with_change(repo, {{"kestrix.toml", manifest}, {"src/a.c", "int a;\n"}}, {});
  git(repo, {"checkout", "-q", "-b", "side"});
  repo.write("src/a.c", "int side;\n");
  commit_all(repo, "side");
  git(repo, {"checkout", "-q", "-"});
  repo.write("src/a.c", "int main;\n");
  commit_all(repo, "main");
  const Outcome conflict = run_program(repo.path(), {"git", "merge", "-q", "side"});
  ASSERT_EQ(conflict.code, 1);
  repo.write("src/a.c", "int side;\n// [impl->REQ-A]\nint main;\n");
  git(repo, {"commit", "-q", "-a", "-m", "merge"});

  EXPECT_EQ(run_kestrix(repo, {"review", "--changed-since", "HEAD^!"}),
            (Outcome{.out = "",
                     .err = "invalid argument: review --changed-since 'HEAD^!' gives the combined "
                            "diff of a merge, which review does not read; name one parent, such "
                            "as 'HEAD^1'\n",
                     .code = 2}));
  const TempRepo expected({{"kestrix.toml", manifest}, {"src/a.c", "int a;\n// [impl->REQ-A]\n"}});
  EXPECT_EQ(run_kestrix(repo, {"review", "--changed-since", "HEAD^1"}),
            run_kestrix(expected, {"review"}));
}

// A merge named with all its parents ("M^!") gives git diff's combined diff, which shows only
// the hunks that differ from every parent: for a clean merge, nothing at all. The word is refused
// from what it names, before git diff runs; the other ways to name commits go on to the diff.
TEST(EndToEnd, ReviewRefusesAMergeWithItsParentsBeforeTheDiff) {
  const std::string manifest = "[[requirements]]\nid = \"REQ-A\"\ntitle = \"Alpha\"\n";
  const TempRepo repo;
  init_with_change(repo, {{"kestrix.toml", manifest}, {"src/a.c", "int a;\n"}}, {});
  // Renames the current branch so it is called main whatever the default branch name is.
  git(repo, {"branch", "-M", "main"});
  // Three side branches from main, each adding one file with an impl tag.
  for (const char* side : {"one", "two", "three"}) {
    git(repo, {"checkout", "-q", "-b", side, "main"});
    repo.write(std::string("src/") + side + ".c", "// [impl->REQ-A]\n");
    commit_all(repo, side);
  }
  git(repo, {"checkout", "-q", "main"});
  repo.write("src/main.c", "// [unit->REQ-A]\n");
  commit_all(repo, "main");
  git(repo, {"merge", "-q", "--no-edit", "one"});
  git(repo, {"tag", "clean"});
  // An octopus merge of two and three, with a two-line message for the ":/" case below.
  git(repo, {"merge", "-q", "-m", "octopus\nof two", "two", "three"});
  git(repo, {"tag", "octopus"});

  // The suggested parent is the word with "^!" replaced by "^1".
  const auto refused = [](const std::string& revision, const std::string& parent) {
    return Outcome{.out = "",
                   .err = "invalid argument: review --changed-since '" + revision +
                          "' gives the combined diff of a merge, which review does not read; "
                          "name one parent, such as '" +
                          parent + "'\n",
                   .code = 2};
  };
  struct Merge {
    const char* revision;
    Outcome expected;
  };
  const Merge cases[] = {
      {"clean^!", refused("clean^!", "clean^1")},
      {"octopus^!", refused("octopus^!", "octopus^1")},
      {"HEAD^!", refused("HEAD^!", "HEAD^1")},
      // a word that holds a line feed is quoted on one line
      {":/octopus\nof two^!", refused(":/octopus\\nof two^!", ":/octopus\\nof two^1")},
  };
  for (const Merge& c : cases) {
    SCOPED_TRACE(c.revision);
    EXPECT_EQ(run_kestrix(repo, {"review", "--changed-since", c.revision}), c.expected);
  }

  // One parent of the merge gives the merge's own changes: here the two sides' tags.
  const TempRepo merged({{"kestrix.toml", manifest},
                         {"src/two.c", "// [impl->REQ-A]\n"},
                         {"src/three.c", "// [impl->REQ-A]\n"}});
  // The first parent of the octopus is the clean merge, which already holds one.c, so only the
  // two.c and three.c tags are new.
  EXPECT_EQ(run_kestrix(repo, {"review", "--changed-since", "octopus^1"}),
            run_kestrix(merged, {"review"}));
  // These words name no merge with all its parents. They reach git diff and must succeed with
  // nothing on standard error; the output itself is not compared.
  for (const char* revision : {"clean^1", "one^!", "main~1..clean", "one...clean", "HEAD",
                               "4b825dc642cb6eb9a060e54bf8d69288fbee4904"}) {
    SCOPED_TRACE(revision);
    const Outcome outcome = run_kestrix(repo, {"review", "--changed-since", revision});
    EXPECT_EQ(std::make_pair(outcome.err, outcome.code), std::make_pair(std::string(), 0));
  }
}

// A git that is killed while it resolves the word is reported as the git failure it is, never
// as a word that names nothing or a range.
TEST(EndToEnd, ChangedSinceNamesTheGitCommandThatWasKilled) {
  const TempRepo repo;
  init_with_change(repo, {{"kestrix.toml", two_requirements}}, {});
  const Outcome real_git = run_program(repo.path(), {"sh", "-c", "command -v git"});
  ASSERT_EQ(real_git.code, 0);
  const std::string git_path = real_git.out.substr(0, real_git.out.find('\n'));
  struct Killed {
    const char* command;
    const char* killed;  // "$3 $4" of the git command that the stand-in kills
    std::string expected;
  };
  const Killed cases[] = {
      {"review", "rev-parse --end-of-options", "git rev-parse failed: killed by signal 9 (Killed)"},
      {"lint", "rev-parse --end-of-options", "git rev-parse failed: killed by signal 9 (Killed)"},
      {"review", "cat-file -t", "git cat-file failed: killed by signal 9 (Killed)"},
      {"lint", "cat-file -t", "git cat-file failed: killed by signal 9 (Killed)"},
  };
  for (const Killed& c : cases) {
    SCOPED_TRACE(std::string(c.command) + ", " + c.killed);
    const TempRepo bin(Files{{"git", "#!/bin/sh\n[ \"$3 $4\" = '" + std::string(c.killed) +
                                         "' ] && kill -9 $$\nexec " + git_path + " \"$@\"\n"}});
    std::filesystem::permissions(bin.path() / "git", std::filesystem::perms::owner_all);
    const std::string path = "PATH=" + bin.path().string() + ":/usr/bin:/bin";
    EXPECT_EQ(run_kestrix(repo, {c.command, "--changed-since", "HEAD"}, {path}),
              (Outcome{.out = "", .err = c.expected + "\n", .code = 2}));
  }
}

TEST(EndToEnd, ChangedSinceFailures) {
  const TempRepo repo;
  init_with_change(repo, {{"kestrix.toml", two_requirements}}, {});
  // Runs git itself on the same words to capture its exact standard error, so the test does not
  // depend on git's wording.
  const auto git_error = [&](const std::vector<std::string>& args) {
    std::vector<std::string> argv{"git", "-C", repo.path().string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(repo.path(), argv).err;
  };

  // git's own message is carried whole, its line break included, and main adds one more.
  EXPECT_EQ(run_kestrix(repo, {"review", "--changed-since", "no-such-rev"}),
            (Outcome{.out = "",
                     .err = "git diff failed: " +
                            git_error({"diff", "--end-of-options", "no-such-rev", "--"}) + "\n",
                     .code = 2}));
  EXPECT_EQ(
      run_kestrix(repo, {"lint", "--changed-since", "no-such-rev"}),
      (Outcome{.out = "",
               .err = "git show no-such-rev:./kestrix.toml: " +
                      git_error({"show", "--end-of-options", "no-such-rev:./kestrix.toml"}) + "\n",
               .code = 2}));

  // A value that looks like an option stays a revision: git writes no file.
  for (const char* command : {"review", "lint"}) {
    SCOPED_TRACE(command);
    // "--output=written" must reach git as a revision, not as an option that would create the file
    // "written".
    const Outcome outcome = run_kestrix(repo, {command, "--changed-since=--output=written"});
    EXPECT_EQ(outcome.code, 2);
    EXPECT_EQ(outcome.out, "");
    EXPECT_FALSE(std::filesystem::exists(repo.path() / "written"));
  }

  // An empty revision (an unset CI variable) names nothing to compare with.
  for (const char* command : {"review", "lint"}) {
    // Both the separate empty word and "--changed-since=" must be refused before git runs.
    for (const std::vector<std::string>& option :
         {std::vector<std::string>{"--changed-since", ""}, {"--changed-since="}}) {
      SCOPED_TRACE(std::string(command) + " " + option.front());
      std::vector<std::string> args{command};
      args.insert(args.end(), option.begin(), option.end());
      EXPECT_EQ(run_kestrix(repo, args),
                (Outcome{.out = "",
                         .err = "invalid argument: --changed-since expects a git revision (got "
                                "'')\n",
                         .code = 2}));
    }
  }

  // Outside a work tree, one line says so (git diff would print its whole usage).
  const TempRepo outside({{"kestrix.toml", two_requirements}});
  // The ceiling stops git from searching above the temporary directory, so an enclosing work tree
  // cannot be found.
  const std::vector<std::string> no_work_tree{"GIT_CEILING_DIRECTORIES=" +
                                              outside.path().parent_path().string()};
  const std::string not_a_repository =
      "fatal: not a git repository (or any of the parent directories): .git\n";
  EXPECT_EQ(run_kestrix(outside, {"review", "--changed-since", "HEAD"}, no_work_tree),
            (Outcome{.out = "",
                     .err = "git rev-parse --show-prefix failed: " + not_a_repository + "\n",
                     .code = 2}));
  EXPECT_EQ(run_kestrix(outside, {"lint", "--changed-since", "HEAD"}, no_work_tree),
            (Outcome{.out = "",
                     .err = "git show HEAD:./kestrix.toml: " + not_a_repository + "\n",
                     .code = 2}));

  // With no git on PATH, the start fails and the message carries the system error, with no
  // "failed:" prefix.
  EXPECT_EQ(run_kestrix(repo, {"review", "--changed-since", "HEAD"}, {"PATH=/nonexistent"}),
            (Outcome{.out = "", .err = "git diff: No such file or directory\n", .code = 2}));
  EXPECT_EQ(run_kestrix(repo, {"lint", "--changed-since", "HEAD"}, {"PATH=/nonexistent"}),
            (Outcome{.out = "",
                     .err = "git show HEAD:./kestrix.toml: No such file or directory\n",
                     .code = 2}));
}

// Resolving the word is a step of the operation it serves: where git refuses the word or cannot
// be run, review gives git diff's message and lint git show's, with git's text as it stands.
TEST(EndToEnd, ChangedSinceGivesTheDiffOrShowMessageWhenGitFailsOnTheWord) {
  const TempRepo repo;
  init_with_change(repo, {{"kestrix.toml", two_requirements}}, {});
  repo.write("kestrix.toml", changed_requirements);
  commit_all(repo, "second");
  // A clone of depth 1 has HEAD but not its parent.
  const TempRepo shallow;
  // The clone uses a file URL, since git applies --depth to such clones and ignores it for a plain
  // local path.
  git(shallow, {"clone", "-q", "--depth", "1", "file://" + repo.path().string(), "."});
  // A branch with no commit yet has no HEAD.
  const TempRepo unborn(Files{{"kestrix.toml", two_requirements}});
  git(unborn, {"init", "-q"});
  // A git reached only through relative entries of PATH belongs to the repository and never runs.
  const TempRepo relative(
      Files{{"kestrix.toml", two_requirements}, {"bin/git", "#!/bin/sh\nexit 0\n"}});
  std::filesystem::permissions(relative.path() / "bin" / "git", std::filesystem::perms::owner_all);

  struct Failure {
    const TempRepo& repo;
    const char* command;
    const char* revision;
    std::vector<std::string> environment;
    std::string err;
  };
  const std::vector<std::string> no_git{"PATH=/nonexistent"};
  // The no-git messages lack a line feed, while git's own messages end with one; the comparison
  // adds one more to each.
  const Failure cases[] = {
      {repo, "review", "nosuchrev", {}, "git diff failed: fatal: bad revision 'nosuchrev'\n"},
      {repo, "lint", "nosuchrev", {},
       "git show nosuchrev:./kestrix.toml: fatal: invalid object name 'nosuchrev'.\n"},
      {shallow, "review", "HEAD~1", {}, "git diff failed: fatal: bad revision 'HEAD~1'\n"},
      {shallow, "lint", "HEAD~1", {},
       "git show HEAD~1:./kestrix.toml: fatal: invalid object name 'HEAD~1'.\n"},
      {unborn, "review", "HEAD", {}, "git diff failed: fatal: bad revision 'HEAD'\n"},
      {unborn, "lint", "HEAD", {},
       "git show HEAD:./kestrix.toml: fatal: invalid object name 'HEAD'.\n"},
      {repo, "review", "HEAD", no_git, "git diff: No such file or directory"},
      {repo, "lint", "HEAD", no_git, "git show HEAD:./kestrix.toml: No such file or directory"},
      {relative, "review", "HEAD", {"PATH=bin:.:"}, "git diff: No such file or directory"},
      {relative, "lint", "HEAD", {"PATH=bin:.:"},
       "git show HEAD:./kestrix.toml: No such file or directory"},
  };
  for (const Failure& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " --changed-since " + c.revision + " in " +
                 c.repo.path().filename().string());
    EXPECT_EQ(run_kestrix(c.repo, {c.command, "--changed-since", c.revision}, c.environment),
              (Outcome{.out = "", .err = c.err + "\n", .code = 2}));
  }
}

// lint parses the manifest on its own, and a missing id stops it with the parser's place in the
// file and code 2.
TEST(EndToEnd, LintReadsTheManifestItself) {
  const TempRepo broken(Files{{"kestrix.toml", "[[requirements]]\ntitle = \"x\"\n"}});
  EXPECT_EQ(run_kestrix(broken, {"lint"}),
            (Outcome{.out = "",
                     .err = "manifest_error: cannot parse kestrix.toml (missing field `id` at line "
                            "1 column 1)\n",
                     .code = 2}));
}

}  // namespace
}  // namespace kestrix::testing
