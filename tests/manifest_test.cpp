/*
 * Tests the manifest layer by layer. First come the priority and name-syntax helpers and the stage
 * tables. Then read_raw_manifest, which maps kestrix.toml text onto raw records of optional fields
 * or returns the reader's exact error text with its position. Then requirement_titles, which reads
 * ids and titles only. Last come validate_manifest and load_manifest, which check the raw records
 * and build a Manifest with defaults filled in. load_manifest also reads the file from a
 * repository and checks scan roots on disk, so the LoadManifest fixture keeps a temporary
 * repository with links inside and outside it.
 */
#include "manifest.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "test_util.hpp"

namespace kestrix {
namespace {

using testing::TempRepo;

// ---- Priorities, names and stage tables ----

TEST(Priority, ParsesOnlyTheExactLowerCaseNames) {
  struct Case {
    std::string_view text;
    std::optional<Priority> priority;
  };
  // Parsing is exact: no case folding, no trimming and no prefix matching.
  const Case cases[] = {
      {"must", Priority::must}, {"should", Priority::should}, {"could", Priority::could},
      {"Must", std::nullopt},   {"MUST", std::nullopt},       {" must", std::nullopt},
      {"must ", std::nullopt},  {"", std::nullopt},           {"high", std::nullopt},
      {"mus", std::nullopt},    {"musts", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_priority(c.text), c.priority);
  }
}

TEST(Priority, NamesAndRankOrder) {
  struct Case {
    Priority priority;
    std::string_view name;
  };
  // In rank order, lowest first.
  const Case cases[] = {
      {Priority::could, "could"}, {Priority::should, "should"}, {Priority::must, "must"}};
  // lower points at the previous row, so each priority is checked to compare above the one before
  // it: could < should < must.
  const Case* lower = nullptr;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(priority_name(c.priority), c.name);
    // Each name also parses back to its priority, so the two functions are inverse on the three
    // names.
    EXPECT_EQ(parse_priority(c.name), c.priority);
    if (lower != nullptr) {
      EXPECT_LT(lower->priority, c.priority);
    }
    lower = &c;
  }
}

TEST(Names, StageAndTypeNameSyntax) {
  struct Case {
    std::string_view text;
    bool stage;
    bool type;
  };
  // Stage names follow [a-z][a-z0-9_-]* and type names [A-Z][A-Z0-9_-]*, ASCII only. No text is
  // both, and the empty string is neither.
  const Case cases[] = {
      {"doc", true, false},        {"a", true, false},
      {"perf-test", true, false},  {"e2e_ui", true, false},
      {"x9", true, false},         {"", false, false},
      {"9a", false, false},        {"-a", false, false},
      {"_a", false, false},        {"Doc", false, false},
      {"aB", false, false},        {"a.b", false, false},
      {"a b", false, false},       {"caf\xC3\xA9", false, false},  // non-ASCII letter
      {"FR", false, true},         {"NFR", false, true},
      {"F", false, true},          {"SEC-1", false, true},
      {"A_B", false, true},        {"fr", true, false},
      {"Fr", false, false},        {"1A", false, false},
      {"-A", false, false},        {"A.B", false, false},
      {"\xC3\x89T", false, false},  // non-ASCII first letter
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(is_stage_name(c.text), c.stage);
    EXPECT_EQ(is_type_name(c.text), c.type);
  }
}

TEST(Stages, KnownSetAndOrder) {
  // Builds a Manifest holding only custom stage definitions with the given names.
  const auto stages_named = [](std::vector<std::string> names) {
    Manifest manifest;
    for (std::string& name : names)
      manifest.stages.push_back(StageDef{.name = std::move(name), .description = {}});
    return manifest;
  };
  struct Case {
    std::string_view name;
    std::vector<std::string> custom;
    std::vector<std::string> order;
  };
  // stage_order puts the four built-ins first, in fixed order, then the custom names sorted by
  // byte value.
  const Case cases[] = {
      {"builtin only", {}, {"doc", "impl", "unit", "int"}},
      {"custom after builtin, sorted",
       {"review", "perf"},
       {"doc", "impl", "unit", "int", "perf", "review"}},
      // hyphen sorts before digits, digits before underscore
      {"byte order",
       {"sec_2", "sec2", "sec-2", "sec"},
       {"doc", "impl", "unit", "int", "sec", "sec-2", "sec2", "sec_2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Manifest manifest = stages_named(c.custom);
    EXPECT_EQ(stage_order(manifest), c.order);
    EXPECT_EQ(known_stages(manifest), StageSet(c.order.begin(), c.order.end()));
    // stage_set over the custom definitions alone gives the same set as known_stages, built-ins
    // included.
    EXPECT_EQ(stage_set(manifest.stages), known_stages(manifest));
  }
}

// ---- Raw manifest ----

TEST(RawManifestReading, MapsEveryRecord) {
  struct Case {
    std::string_view name;
    std::string_view toml;
    RawManifest raw;
  };
  // read_raw_manifest does no validation, and unknown keys and tables are ignored. The priority
  // "Must" and repeated stages survive as text, and absent fields stay std::nullopt. A multi-line
  // string drops the newline right after its opening quotes, so "  Multi line " keeps its inner
  // spaces. Types and stages come out sorted by name (FR, NFR, SEC). In the array form each record
  // takes fields by position, and extra elements are ignored.
  const Case cases[] = {
      {"empty file", "", RawManifest()},
      {"only unrecognised keys and tables",
       "version = 3\n[project]\nname = \"x\"\n[project.deep]\na = [1, {b = 2}]\n", RawManifest()},
      {"full manifest",
       R"([scan]
roots = ["src", "tests"]

[policy]
required_stages = ["impl"]

[types.SEC]
[types.FR]
description = "functional"
[types.NFR]

[stages.review]
description = 'peer review'
[stages.perf]

[[requirements]]
id = "REQ-A"
title = """
  Multi line """
type = "FR"
required_stages = []
priority = "Must"
notes = "ignored"

[[requirements]]
id = "REQ-B"

[[signoffs]]
requirement = "REQ-A"
stage = "review"
url = " https://example.invalid/a "
)",
       {.scan = RawScan{.roots = std::vector<std::string>{"src", "tests"}},
        .policy = RawPolicy{.required_stages = std::vector<std::string>{"impl"}},
        .requirements = {{.id = "REQ-A",
                          .title = "  Multi line ",
                          .type = "FR",
                          .required_stages = std::vector<std::string>{},
                          .priority = "Must"},
                         {.id = "REQ-B",
                          .title = std::nullopt,
                          .type = std::nullopt,
                          .required_stages = std::nullopt,
                          .priority = std::nullopt}},
        .types = {{"FR", {.description = "functional"}}, {"NFR", {}}, {"SEC", {}}},
        .stages = {{"perf", {}}, {"review", {.description = "peer review"}}},
        .signoffs =
            {{.requirement = "REQ-A", .stage = "review", .url = " https://example.invalid/a "}}}},
      {"tables without their keys",
       "[scan]\n[policy]\n[types]\nFR = {}\n",
       {.scan = RawScan{},
        .policy = RawPolicy{},
        .requirements = {},
        .types = {{"FR", {}}},
        .stages = {},
        .signoffs = {}}},
      {"quoted keys read as bare ones",
       "\"scan\" = {\"roots\" = []}\n",
       {.scan = RawScan{.roots = std::vector<std::string>{}},
        .policy = std::nullopt,
        .requirements = {},
        .types = {},
        .stages = {},
        .signoffs = {}}},
      {"array form of every record",
       R"(scan = [["a", "b"]]
policy = [["doc"]]
requirements = [["REQ-A", "T", "FR", ["doc", "doc"], "could", "sixth ignored"]]
types = {FR = ["functional"]}
stages = {perf = ["speed"]}
signoffs = [["REQ-A", "doc", "u"]]
)",
       {.scan = RawScan{.roots = std::vector<std::string>{"a", "b"}},
        .policy = RawPolicy{.required_stages = std::vector<std::string>{"doc"}},
        .requirements = {{.id = "REQ-A",
                          .title = "T",
                          .type = "FR",
                          .required_stages = std::vector<std::string>{"doc", "doc"},
                          .priority = "could"}},
        .types = {{"FR", {.description = "functional"}}},
        .stages = {{"perf", {.description = "speed"}}},
        .signoffs = {{.requirement = "REQ-A", .stage = "doc", .url = "u"}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto read = read_raw_manifest(c.toml);
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(*read, c.raw);
  }
}

TEST(RawManifestReading, Errors) {
  struct Case {
    std::string_view toml;
    std::string_view error;
  };
  // Each message ends with a 1-based line and column. A missing field points at its table header
  // or at an inline table's opening brace, any other fault at the offending value. In scan =
  // "src", column 8 is the opening quote after seven characters. Array-form length messages count
  // every declared field, so RawRequirement wants 5, RawSignoff 3, and RawScan and RawTypeDef 1.
  const Case cases[] = {
      // missing required fields, the first in declaration order
      {"[[requirements]]\nID = \"REQ-1\"\n", "missing field `id` at line 1 column 1"},
      {"[[signoffs]]\n", "missing field `requirement` at line 1 column 1"},
      {"[[signoffs]]\nrequirement = \"REQ-1\"\nurl = \"u\"\n",
       "missing field `stage` at line 1 column 1"},
      {"signoffs = [{requirement = \"REQ-1\", stage = \"doc\"}]",
       "missing field `url` at line 1 column 13"},
      // an error in a value wins over a missing key
      {"[[requirements]]\ntitle = 5\n",
       "invalid type: integer `5`, expected a string at line 2 column 9"},
      // the first faulty entry wins
      {"[[requirements]]\ntitle = 5\n[[requirements]]\n",
       "invalid type: integer `5`, expected a string at line 2 column 9"},
      // wrong kinds where a record stands, one per TOML kind
      {"scan = \"src\"",
       "invalid type: string \"src\", expected struct RawScan at line 1 column 8"},
      {"scan = 5", "invalid type: integer `5`, expected struct RawScan at line 1 column 8"},
      {"policy = 1.5",
       "invalid type: floating point `1.5`, expected struct RawPolicy at line 1 column 10"},
      {"policy = 2.0",
       "invalid type: floating point `2.0`, expected struct RawPolicy at line 1 column 10"},
      {"policy = true",
       "invalid type: boolean `true`, expected struct RawPolicy at line 1 column 10"},
      {"scan = 1979-05-27",
       "invalid type: date `1979-05-27`, expected struct RawScan at line 1 column 8"},
      {"scan = 07:32:00",
       "invalid type: time `07:32:00`, expected struct RawScan at line 1 column 8"},
      {"scan = 1979-05-27T07:32:00Z",
       "invalid type: date-time `1979-05-27T07:32:00Z`, expected struct RawScan at line 1 column "
       "8"},
      {"stages.review = \"x\"",
       "invalid type: string \"x\", expected struct RawStageDef at line 1 column 17"},
      {"requirements = [\"REQ-1\"]",
       "invalid type: string \"REQ-1\", expected struct RawRequirement at line 1 column 17"},
      // strings are quoted so that the message stays on one line
      {"scan = \"a\\\"b\\n\\u0001\"",
       "invalid type: string \"a\\\"b\\n\\u{1}\", expected struct RawScan at line 1 column 8"},
      {"scan = \"\\u0085b\\u009f\"",
       "invalid type: string \"\\u{85}b\\u{9f}\", expected struct RawScan at line 1 column 8"},
      // wrong kinds for text, lists and maps
      {"[scan]\nroots = \"src\"\n",
       "invalid type: string \"src\", expected a sequence at line 2 column 9"},
      {"[scan]\nroots = [\"src\", 1]\n",
       "invalid type: integer `1`, expected a string at line 2 column 17"},
      {"[[requirements]]\nid = \"REQ-1\"\npriority = 1\n",
       "invalid type: integer `1`, expected a string at line 3 column 12"},
      {"requirements = {id = \"REQ-1\"}",
       "invalid type: map, expected a sequence at line 1 column 16"},
      {"types = []", "invalid type: sequence, expected a map at line 1 column 9"},
      {"[[requirements]]\nid = [\"REQ-1\"]\n",
       "invalid type: sequence, expected a string at line 2 column 6"},
      // the array form with too few elements
      {"requirements = [[\"REQ-1\"]]",
       "invalid length 1, expected struct RawRequirement with 5 elements at line 1 column 17"},
      {"scan = []", "invalid length 0, expected struct RawScan with 1 element at line 1 column 8"},
      {"signoffs = [[\"REQ-1\", \"doc\"]]",
       "invalid length 2, expected struct RawSignoff with 3 elements at line 1 column 13"},
      {"types.FR = []",
       "invalid length 0, expected struct RawTypeDef with 1 element at line 1 column 12"},
      // the TOML reader's own refusals
      {"scan = ", "Error while parsing key-value pair: encountered end-of-file at line 1 column 8"},
      {"a = 1\na = 2\n",
       "Error while parsing key-value pair: cannot redefine existing integer 'a' at line 2 column "
       "5"},
      // the reader quotes what it saw as it stands, so its control characters are escaped to keep
      // the message on one line
      {"x = tru\n",
       "Error while parsing boolean: expected 'true', saw 'tru\\n' at line 1 column 8"},
      {"x = tru\r\n",
       "Error while parsing boolean: expected 'true', saw 'tru\\r' at line 1 column 8"},
      {"x = fals\te\n",
       "Error while parsing boolean: expected 'false', saw 'fals\\t' at line 1 column 9"},
      {"x = tr\x01\n",
       "Error while parsing boolean: expected 'true', saw 'tr\\u{1}' at line 1 column 7"},
      // and the C1 controls, U+0080 to U+009F, but not U+00A0 after them nor U+00C5, whose
      // second byte is that of U+0085
      {"x = tr\xC2\x85\n",
       "Error while parsing boolean: expected 'true', saw 'tr\\u{85}' at line 1 column 7"},
      {"x = fals\xC2\x9F"
       "e\n",
       "Error while parsing boolean: expected 'false', saw 'fals\\u{9f}' at line 1 column 9"},
      {"a = 1 \xC2\x80\n",
       "Error while parsing key-value pair: expected a comment or whitespace, saw '\\u{80}' at "
       "line 1 column 7"},
      {"x = tr\xC2\xA0\n",
       "Error while parsing boolean: expected 'true', saw 'tr\xC2\xA0' at line 1 column 7"},
      {"x = tr\xC3\x85\n",
       "Error while parsing boolean: expected 'true', saw 'tr\xC3\x85' at line 1 column 7"},
      // code points where the reader asks whether it stands before white space: each of the
      // ranges that toml++ left undecided, and one it decides
      {"a = 1 \xCE\xAB\n",
       "Error while parsing key-value pair: expected a comment or whitespace, saw '\xCE\xAB' at "
       "line 1 column 7"},
      {"[types.FR]\xE3\x80\x81\n",
       "Error while parsing table header: expected a comment or whitespace, saw '\xE3\x80\x81' at "
       "line 1 column 11"},
      {"a = 1 \xEF\xB9\x90\n",
       "Error while parsing key-value pair: expected a comment or whitespace, saw '\xEF\xB9\x90' "
       "at "
       "line 1 column 7"},
      {"a = 1\xE3\x80\x80\n",
       "Error while parsing key-value pair: expected space or tab, saw '\\u3000' at line 1 column "
       "6"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.toml);
    // SCOPED_TRACE shows the TOML text of a failing row.
    const auto read = read_raw_manifest(c.toml);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error(), c.error);
  }
}

// The reader would nest a table per part of a dotted key, by recursion, without a limit: a key of
// a million parts ran the process out of stack.
TEST(RawManifestReading, HoldsDottedKeysToSixtyFourParts) {
  // key(n, sep) joins n copies of "a" with sep, so key(3, ".") is "a.a.a".
  const auto key = [](std::size_t parts, std::string_view separator) {
    std::string text = "a";
    for (std::size_t i = 1; i < parts; ++i) text.append(separator).append("a");
    return text;
  };
  // Parts are appended, not added to a literal: GCC 12 at -O3 warns falsely (-Wrestrict) on
  // "literal" + std::string.
  const auto cat = [](std::initializer_list<std::string_view> parts) {
    std::string text;
    for (const std::string_view part : parts) text.append(part);
    return text;
  };
  // One part past the limit.
  const std::string deep = key(65, ".");
  std::string mixed = "\"a.b\"";  // bare, basic and literal parts
  // The quoted first part holds a dot yet counts once. The 64 parts after it cycle through three
  // forms: a basic-quoted part behind a blank and tab, a literal-quoted part, and a bare part.
  // That makes 65 in all.
  for (int i = 1; i < 65; ++i) mixed += i % 3 == 0 ? " .\t\"a\"" : i % 3 == 1 ? ". 'a'" : ".a";
  struct Case {
    std::string name;
    std::string toml;
    std::string error;  // empty: read
  };
  const Case cases[] = {
      {"64 parts", cat({"[", key(64, "."), "]\n", key(64, " . "), " = 1\n"}), ""},
      {"65 in a header", cat({"x = 1\n[", deep, "]\n"}),
       "dotted key of more than 64 parts at line 2 column 2"},
      {"65 in an array of tables", cat({"[[", deep, "]]\n"}),
       "dotted key of more than 64 parts at line 1 column 3"},
      {"65 with quoted parts and blanks, after a wide character",
       cat({"t = {\"\xC3\xA9\" = 1, ", mixed, " = 1}\n"}),
       "dotted key of more than 64 parts at line 1 column 15"},
      {"65 in an inline table after a multi-line string",
       cat({"s = \"\"\"\n\\\"\"\"\n\"\"\"\"\"\nt = {", deep, " = 1}\n"}),
       "dotted key of more than 64 parts at line 4 column 6"},
      {"a million in a header", cat({"[", key(1000000, "."), "]\n"}),
       "dotted key of more than 64 parts at line 1 column 2"},
      {"dots in strings and comments count for nothing",
       cat({"[[requirements]]\nid = \"", deep, "\"\ntitle = '", deep, "' # ", deep, "\nx = '''\n",
            deep, "'''\ny = \"\"\"", deep, "\"\"\"\"\n"}),
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto read = read_raw_manifest(c.toml);
    // An empty error string marks a row that must read successfully.
    if (c.error.empty()) {
      EXPECT_TRUE(read.has_value()) << read.error();
    } else {
      ASSERT_FALSE(read.has_value());
      EXPECT_EQ(read.error(), c.error);
    }
  }
}

TEST(RawManifestReading, QuotedAndBareKeyAreOneKey) {
  // The reader refuses the second definition itself, so no record sees the key twice.
  EXPECT_FALSE(read_raw_manifest("[[requirements]]\nid = \"a\"\n\"id\" = \"b\"\n").has_value());
}

// ---- Requirement titles ----

// The reading at a revision goes through the same reader, so its message is one line too.
TEST(RequirementTitles, ReportsTheReadersTextOnOneLine) {
  struct Case {
    std::string_view manifest;
    std::string_view error;
  };
  // requirement_titles escapes control characters the same way read_raw_manifest does, behind its
  // own prefix, so the message stays on one line.
  const Case cases[] = {
      {"[[requirements]]\nid = \"A\"\ntitle = tru\n",
       "parse manifest at ref: Error while parsing boolean: expected 'true', saw 'tru\\n' at line "
       "3 column 12"},
      {"[[requirements]]\nid = \"A\"\ntitle = tr\xC2\x85\n",
       "parse manifest at ref: Error while parsing boolean: expected 'true', saw 'tr\\u{85}' at "
       "line 3 column 11"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.manifest);
    EXPECT_EQ(requirement_titles(c.manifest), std::unexpected<std::string>(c.error));
  }
}

TEST(RequirementTitles, ReadsIdsAndTitlesAlone) {
  struct Case {
    const char* name;
    std::string_view manifest;
    TitleMap expected;
  };
  // Titles stay untrimmed, and an absent title maps to empty text. A repeated id keeps the last
  // entry's title, and an array entry's extra element is ignored. Keys other than id and title are
  // skipped, even when their kind would fail the full manifest reader.
  const Case cases[] = {
      {"empty manifest", "", {}},
      {"title absent is the empty text",
       "[[requirements]]\nid = \"REQ-A\"\ntitle = \" Spaced \"\n"
       "[[requirements]]\nid = \"REQ-B\"\n",
       {{"REQ-A", " Spaced "}, {"REQ-B", ""}}},
      {"the last entry of an id wins",
       "[[requirements]]\nid = \"REQ-A\"\ntitle = \"First\"\n"
       "[[requirements]]\nid = \"REQ-A\"\ntitle = \"Last\"\n",
       {{"REQ-A", "Last"}}},
      {"array form",
       "requirements = [[\"REQ-A\", \"Short\", \"ignored\"]]\n",
       {{"REQ-A", "Short"}}},
      {"other keys are skipped whatever they hold",
       "scan = \"not a table\"\nversion = 3\n"
       "[[requirements]]\nid = \"REQ-A\"\ntitle = \"T\"\nrequired_stages = \"doc\"\npriority = 1\n",
       {{"REQ-A", "T"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(requirement_titles(c.manifest), c.expected);
  }
}

// ---- load_manifest ----

// A repository at <temp>/repo with a source tree, plus directories beside it that scan roots
// must not reach.
class LoadManifest : public ::testing::Test {
 protected:
  // repo holds src and tests inside the root, while other and repo-sibling sit beside it. The path
  // of repo-sibling begins with the root's own path text, which one escape case relies on.
  LoadManifest()
      : temp_({{"repo/src/a.c", "int a;\n"},
               {"repo/tests/t.c", "int t;\n"},
               {"other/o.c", "int o;\n"},
               {"repo-sibling/s.c", "int s;\n"}}),
        root_(temp_.path() / "repo") {
    // outside-link leads out of the repository and inside-link to src, so scan roots are checked
    // through symbolic links in both directions.
    std::filesystem::create_directory_symlink("../other", root_ / "outside-link");
    std::filesystem::create_directory_symlink("src", root_ / "inside-link");
  }

  // Overwrites repo/kestrix.toml and loads the repository. Rows run in one loop share the same
  // tree, and only the manifest changes.
  std::expected<Manifest, std::string> load(const std::string& toml) {
    temp_.write("repo/kestrix.toml", toml);
    return load_manifest(root_);
  }

  TempRepo temp_;
  std::filesystem::path root_;
};

TEST_F(LoadManifest, BuildsTheModel) {
  const auto manifest = load(R"(
[types.NFR]
[types.FR]
description = "functional"

[stages.review]
[stages.perf]
description = "speed"

[[signoffs]]
requirement = "REQ-B"
stage = "perf"
url = "  https://example.invalid/b  "

[[requirements]]
id = "REQ-A"
title = " Alpha "
type = "FR"
priority = "should"

[[requirements]]
id = "REQ-B"
required_stages = ["review", "impl", "review"]
priority = "could"

[[requirements]]
id = "REQ-C"
required_stages = []
)");
  ASSERT_TRUE(manifest.has_value()) << manifest.error();
  // load_manifest fills what the file leaves out: scan_roots becomes ".", a requirement without
  // stages takes doc, impl and unit, and priority defaults to must. Requirements keep file order,
  // while types and stages are sorted by name. Titles and urls keep their spaces, and a repeated
  // stage in a requirement's list is kept.
  const Manifest expected{
      .scan_roots = {"."},
      .requirements = {{.id = "REQ-A",
                        .title = " Alpha ",
                        .type = "FR",
                        .required_stages = {"doc", "impl", "unit"},
                        .priority = Priority::should},
                       {.id = "REQ-B",
                        .title = std::nullopt,
                        .type = std::nullopt,
                        .required_stages = {"review", "impl", "review"},
                        .priority = Priority::could},
                       {.id = "REQ-C",
                        .title = std::nullopt,
                        .type = std::nullopt,
                        .required_stages = {},
                        .priority = Priority::must}},
      .types = {{.name = "FR", .description = "functional"},
                {.name = "NFR", .description = std::nullopt}},
      .stages = {{.name = "perf", .description = "speed"},
                 {.name = "review", .description = std::nullopt}},
      .signoffs = {
          {.requirement = "REQ-B", .stage = "perf", .url = "  https://example.invalid/b  "}}};
  EXPECT_EQ(*manifest, expected);
}

TEST_F(LoadManifest, PolicyStagesAndDefaults) {
  struct Case {
    std::string_view name;
    std::string policy;
    std::vector<std::string> stages;
  };
  // A requirement without its own required_stages takes the policy list as written, repeats and
  // order included. When the policy gives no list it takes doc, impl and unit. An empty policy
  // list gives an empty list.
  const Case cases[] = {
      {"no policy table", "", {"doc", "impl", "unit"}},
      {"policy without a list", "[policy]\n", {"doc", "impl", "unit"}},
      {"empty policy list", "[policy]\nrequired_stages = []\n", {}},
      {"policy list as written",
       "[policy]\nrequired_stages = [\"int\", \"doc\", \"int\"]\n",
       {"int", "doc", "int"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto manifest =
        load(c.policy +
             "[[requirements]]\nid = \"REQ-1\"\n[[requirements]]\nid = \"REQ-2\"\n"
             "required_stages = [\"unit\"]\n");
    ASSERT_TRUE(manifest.has_value()) << manifest.error();
    // REQ-1 shows whatever default applies, while REQ-2 writes ["unit"] and keeps it under every
    // policy.
    ASSERT_EQ(manifest->requirements.size(), 2u);
    EXPECT_EQ(manifest->requirements[0].required_stages, c.stages);
    EXPECT_EQ(manifest->requirements[1].required_stages, std::vector<std::string>{"unit"});
  }
}

TEST_F(LoadManifest, AcceptsScanRootsAsWritten) {
  struct Case {
    std::string_view name;
    std::string roots;
    std::vector<std::string> scan_roots;
  };
  // Roots are stored as written, neither normalised nor deduplicated. Only an absent roots key
  // gives ".", and an empty list stays empty. A single file and a link that stays inside the
  // repository are both accepted.
  const Case cases[] = {
      {"absent", "", {"."}},
      {"scan table without roots", "[scan]\n", {"."}},
      {"empty list", "[scan]\nroots = []\n", {}},
      {"dot", "[scan]\nroots = [\".\"]\n", {"."}},
      {"unnormalised and repeated",
       "[scan]\nroots = [\"src/../src\", \"./src\", \"src\", \"src\"]\n",
       {"src/../src", "./src", "src", "src"}},
      {"a single file", "[scan]\nroots = [\"src/a.c\"]\n", {"src/a.c"}},
      {"a link that stays inside", "[scan]\nroots = [\"inside-link\"]\n", {"inside-link"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto manifest = load(c.roots);
    ASSERT_TRUE(manifest.has_value()) << manifest.error();
    EXPECT_EQ(manifest->scan_roots, c.scan_roots);
  }
}

TEST_F(LoadManifest, AcceptsWhatNeedsNoCheck) {
  struct Case {
    std::string_view name;
    std::string toml;
  };
  // None of these is refused: an empty id that appears once, any type when no types are declared,
  // ids of any form, and a sign-off for a stage the requirement does not list.
  const Case cases[] = {
      {"empty id once", "[[requirements]]\nid = \"\"\n"},
      {"any type when none is declared", "[[requirements]]\nid = \"REQ-1\"\ntype = \"FR\"\n"},
      {"id without the tag form", "[[requirements]]\nid = \"anything goes\"\n"},
      {"sign-off for a stage the requirement does not require",
       "[[requirements]]\nid = \"REQ-1\"\nrequired_stages = [\"doc\"]\n"
       "[[signoffs]]\nrequirement = \"REQ-1\"\nstage = \"int\"\nurl = \"u\"\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto manifest = load(c.toml);
    EXPECT_TRUE(manifest.has_value()) << manifest.error();
  }
}

TEST_F(LoadManifest, ReportsTheFirstFault) {
  // Custom stage names are checked in byte order, so "Bad" sorts ahead of "doc" and is reported
  // though written second. A built-in name in lower case collides, while other letter cases fail
  // the name syntax. A url of only white space, ASCII or Unicode, counts as empty.
  struct Case {
    std::string_view name;
    std::string toml;
    std::string_view error;
  };
  // Checks run in a fixed order and the first fault ends the load. The order is parse, custom
  // stage names, type names, policy stages, then scan roots in list order. Then comes each
  // requirement in file order (repeated id, stages, priority, type), then each sign-off
  // (requirement, stage, url). Rows whose names say "before" or "wins" pin each step of that
  // order.
  const Case cases[] = {
      {"parse error wraps the reader's text", "scan = \"src\"\n",
       "manifest_error: cannot parse kestrix.toml (invalid type: string \"src\", expected struct "
       "RawScan at line 1 column 8)"},
      {"parse error on one line", "x = tru\n",
       "manifest_error: cannot parse kestrix.toml (Error while parsing boolean: expected 'true', "
       "saw 'tru\\n' at line 1 column 8)"},
      {"C1 control on one line", "x = tr\xC2\x85\n",
       "manifest_error: cannot parse kestrix.toml (Error while parsing boolean: expected 'true', "
       "saw 'tr\\u{85}' at line 1 column 7)"},
      // custom stages
      {"built-in stage name", "[stages.int]\n",
       "manifest_error: custom stage 'int' collides with a built-in stage"},
      {"built-in name in another case", "[stages.Doc]\n",
       "manifest_error: invalid custom stage name 'Doc' (expected [a-z][a-z0-9_-]*)"},
      {"byte order decides between stage faults", "[stages.doc]\n[stages.Bad]\n",
       "manifest_error: invalid custom stage name 'Bad' (expected [a-z][a-z0-9_-]*)"},
      {"non-ASCII stage name", "[stages.\"r\xC3\xA9view\"]\n",
       "manifest_error: invalid custom stage name 'r\xC3\xA9view' (expected [a-z][a-z0-9_-]*)"},
      // types
      {"lower-case type", "[types.fr]\n",
       "manifest_error: invalid requirement type 'fr' (expected [A-Z][A-Z0-9_-]*)"},
      {"stage fault before type fault", "[types.fr]\n[stages.Perf]\n",
       "manifest_error: invalid custom stage name 'Perf' (expected [a-z][a-z0-9_-]*)"},
      // policy
      {"undeclared policy stage", "[policy]\nrequired_stages = [\"doc\", \"perf\", \"x\"]\n",
       "manifest_error: invalid stage 'perf' in policy.required_stages"},
      {"type fault before policy fault", "[types.fr]\n[policy]\nrequired_stages = [\"perf\"]\n",
       "manifest_error: invalid requirement type 'fr' (expected [A-Z][A-Z0-9_-]*)"},
      // scan roots
      {"absolute root", "[scan]\nroots = [\"/tmp\"]\n",
       "manifest_error: scan root '/tmp' must not be absolute"},
      {"missing root", "[scan]\nroots = [\"src\", \"nope\", \"/tmp\"]\n",
       "manifest_error: scan root 'nope' is unreadable or does not exist"},
      {"parent directory", "[scan]\nroots = [\"../other\"]\n",
       "manifest_error: scan root '../other' escapes the repository root"},
      {"sibling whose name extends the root's", "[scan]\nroots = [\"../repo-sibling\"]\n",
       "manifest_error: scan root '../repo-sibling' escapes the repository root"},
      {"link pointing outside", "[scan]\nroots = [\"outside-link\"]\n",
       "manifest_error: scan root 'outside-link' escapes the repository root"},
      // the system would read the path only up to the NUL, a different place than written
      {"root holding a NUL", "[scan]\nroots = [\"src\\u0000/x\"]\n",
       "manifest_error: scan root 'src\\u{0}/x' is unreadable or does not exist"},
      {"policy fault before scan root fault",
       "[scan]\nroots = [\"nope\"]\n[policy]\nrequired_stages = [\"perf\"]\n",
       "manifest_error: invalid stage 'perf' in policy.required_stages"},
      // requirements
      {"scan root fault before duplicate id",
       "[scan]\nroots = [\"nope\"]\n[[requirements]]\nid = \"A\"\n[[requirements]]\nid = \"A\"\n",
       "manifest_error: scan root 'nope' is unreadable or does not exist"},
      {"stage name fault before duplicate id",
       "[stages.Bad]\n[[requirements]]\nid = \"A\"\n[[requirements]]\nid = \"A\"\n",
       "manifest_error: invalid custom stage name 'Bad' (expected [a-z][a-z0-9_-]*)"},
      {"duplicate id wins over the entry's own faults",
       "[[requirements]]\nid = \"REQ-1\"\n[[requirements]]\nid = \"REQ-1\"\n"
       "required_stages = [\"perf\"]\npriority = \"high\"\ntype = \"fr\"\n",
       "manifest_error: duplicate requirement id 'REQ-1'"},
      {"second empty id", "[[requirements]]\nid = \"\"\n[[requirements]]\nid = \"\"\n",
       "manifest_error: duplicate requirement id ''"},
      {"undeclared requirement stage",
       "[[requirements]]\nid = \"REQ-1\"\nrequired_stages = [\"doc\", \"perf\"]\n",
       "manifest_error: invalid stage 'perf' in requirements[REQ-1].required_stages"},
      {"stage fault before priority fault",
       "[[requirements]]\nid = \"REQ-1\"\nrequired_stages = [\"perf\"]\npriority = \"Must\"\n",
       "manifest_error: invalid stage 'perf' in requirements[REQ-1].required_stages"},
      {"capitalised priority", "[[requirements]]\nid = \"REQ-1\"\npriority = \"Must\"\n",
       "manifest_error: invalid priority 'Must' in requirements[REQ-1] (expected must, should, or "
       "could)"},
      {"priority fault before type fault",
       "[types.NFR]\n[[requirements]]\nid = \"REQ-1\"\npriority = \"\"\ntype = \"FR\"\n",
       "manifest_error: invalid priority '' in requirements[REQ-1] (expected must, should, or "
       "could)"},
      {"lower-case type without declared types",
       "[[requirements]]\nid = \"REQ-1\"\ntype = \"fr\"\n",
       "manifest_error: invalid type 'fr' in requirements[REQ-1] (expected [A-Z][A-Z0-9_-]*)"},
      {"undeclared type", "[types.NFR]\n[[requirements]]\nid = \"REQ-1\"\ntype = \"FR\"\n",
       "manifest_error: unknown type 'FR' in requirements[REQ-1]"},
      {"earlier requirement's fault wins",
       "[[requirements]]\nid = \"REQ-2\"\npriority = \"high\"\n"
       "[[requirements]]\nid = \"REQ-1\"\nrequired_stages = [\"perf\"]\n",
       "manifest_error: invalid priority 'high' in requirements[REQ-2] (expected must, should, "
       "or could)"},
      // sign-offs
      {"undeclared requirement before invalid stage",
       "[[signoffs]]\nrequirement = \"REQ-9\"\nstage = \"perf\"\nurl = \"\"\n",
       "manifest_error: signoffs[0] references undeclared requirement 'REQ-9'"},
      {"invalid sign-off stage",
       "[[requirements]]\nid = \"REQ-1\"\n"
       "[[signoffs]]\nrequirement = \"REQ-1\"\nstage = \"perf\"\nurl = \"\"\n",
       "manifest_error: signoffs[0] uses invalid stage 'perf'"},
      {"blank url",
       "signoffs = [[\"REQ-1\", \"doc\", \" \\t \"]]\n[[requirements]]\nid = \"REQ-1\"\n",
       "manifest_error: signoffs[0] has empty url"},
      {"url of Unicode white space only",
       "[[requirements]]\nid = \"REQ-1\"\n"
       "[[signoffs]]\nrequirement = \"REQ-1\"\nstage = \"doc\"\nurl = \"u\"\n"
       "[[signoffs]]\nrequirement = \"REQ-1\"\nstage = \"doc\"\nurl = \"\xE3\x80\x80\xC2\xA0\"\n",
       "manifest_error: signoffs[1] has empty url"},
      {"requirement fault before sign-off fault",
       "[[requirements]]\nid = \"REQ-1\"\npriority = \"high\"\n"
       "[[signoffs]]\nrequirement = \"REQ-9\"\nstage = \"doc\"\nurl = \"u\"\n",
       "manifest_error: invalid priority 'high' in requirements[REQ-1] (expected must, should, or "
       "could)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The fixture is built once per test, so each row's manifest replaces the last one in the same
    // repository.
    const auto manifest = load(c.toml);
    ASSERT_FALSE(manifest.has_value());
    EXPECT_EQ(manifest.error(), c.error);
  }
}

// Validation of text alone takes the scan roots as written; every other check is load_manifest's.
TEST(ValidateManifest, ChecksAllButTheScanRootsOnDisk) {
  // Roots that are missing or climb out of the repository are kept as written, because no disk is
  // consulted.
  const auto manifest = validate_manifest(R"([scan]
roots = ["gone", "../outside", "src/../src"]

[[requirements]]
id = "REQ-1"
required_stages = ["impl"]
)");
  ASSERT_TRUE(manifest.has_value()) << manifest.error();
  // The parsed REQ-1 has no priority key and gets must, which must equal Requirement's default for
  // this comparison to hold. Its stages come only from its own list.
  EXPECT_EQ(*manifest,
            (Manifest{.scan_roots = {"gone", "../outside", "src/../src"},
                      .requirements = {Requirement{.id = "REQ-1", .required_stages = {"impl"}}},
                      .types = {},
                      .stages = {},
                      .signoffs = {}}));
  // With no scan table the default root is "." here as well.
  EXPECT_EQ(validate_manifest("")->scan_roots, std::vector<std::string>{"."});

  struct Case {
    std::string_view toml;
    std::string_view error;
  };
  // Fault order matches load_manifest's, and absolute roots are still refused. The missing root
  // "gone" is no fault here, so the duplicate id is reported instead.
  const Case cases[] = {
      {"[scan]\nroots = [\"/abs\"]\n", "manifest_error: scan root '/abs' must not be absolute"},
      {"[scan]\nroots = [\"gone\"]\n[[requirements]]\nid = \"A\"\n[[requirements]]\nid = \"A\"\n",
       "manifest_error: duplicate requirement id 'A'"},
      {"[stages.Bad]\n[scan]\nroots = [\"/abs\"]\n",
       "manifest_error: invalid custom stage name 'Bad' (expected [a-z][a-z0-9_-]*)"},
      {"scan = 1\n",
       "manifest_error: cannot parse kestrix.toml (invalid type: integer `1`, expected struct "
       "RawScan at line 1 column 8)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.toml);
    const auto failed = validate_manifest(c.toml);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), c.error);
  }
}

TEST(LoadManifestFile, ReportsAnUnreadableManifest) {
  struct Case {
    std::string_view name;
    std::vector<std::pair<std::string, std::string>> files;
    std::string_view error;
  };
  // A missing file or a directory gives the system's error text inside the fixed wrapper. A file
  // that is not valid UTF-8 is refused at reading, before any parse.
  const Case cases[] = {
      {"no manifest",
       {{"src/a.c", ""}},
       "manifest_error: cannot read kestrix.toml (No such file or directory)"},
      {"a directory",
       {{"kestrix.toml/a", ""}},
       "manifest_error: cannot read kestrix.toml (Is a directory)"},
      {"invalid UTF-8",
       {{"kestrix.toml", "# \xFF\n"}},
       "manifest_error: cannot read kestrix.toml (stream did not contain valid UTF-8)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh repository for each row, holding only the listed files.
    const TempRepo repo(c.files);
    const auto manifest = load_manifest(repo.path());
    ASSERT_FALSE(manifest.has_value());
    EXPECT_EQ(manifest.error(), c.error);
  }
}

}  // namespace
}  // namespace kestrix
