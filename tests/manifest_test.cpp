#include "manifest.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrix {
namespace {

// ---- Priorities, names and stage tables ----

TEST(Priority, ParsesOnlyTheExactLowerCaseNames) {
  struct Case {
    std::string_view text;
    std::optional<Priority> priority;
  };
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
  EXPECT_EQ(priority_name(Priority::could), "could");
  EXPECT_EQ(priority_name(Priority::should), "should");
  EXPECT_EQ(priority_name(Priority::must), "must");
  EXPECT_LT(Priority::could, Priority::should);
  EXPECT_LT(Priority::should, Priority::must);
  for (const Priority p : {Priority::could, Priority::should, Priority::must}) {
    EXPECT_GE(p, Priority::could);
    EXPECT_EQ(parse_priority(priority_name(p)), p);
  }
}

TEST(Names, StageAndTypeNameSyntax) {
  struct Case {
    std::string_view text;
    bool stage;
    bool type;
  };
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
    EXPECT_EQ(stage_set(manifest.stages), known_stages(manifest));
  }
}

// ---- Generic record reader ----

// The shape another area reads kestrix.toml with: only the requirements' ids and titles.
constexpr FieldSpec req_fields[] = {
    {.key = "id", .kind = FieldKind::text, .presence = Presence::required},
    {.key = "title", .kind = FieldKind::text, .presence = Presence::optional},
};
constexpr RecordSpec req_spec{.name = "Req", .fields = req_fields};
constexpr FieldSpec raw_fields[] = {
    {.key = "requirements",
     .kind = FieldKind::records,
     .presence = Presence::defaulted,
     .record = &req_spec},
};
constexpr RecordSpec raw_spec{.name = "Raw", .fields = raw_fields};

using IdTitle = std::pair<std::string, std::optional<std::string>>;

// The ids and titles read with raw_spec, or the reader's error.
std::expected<std::vector<IdTitle>, std::string> read_ids_and_titles(std::string_view text) {
  auto read = read_toml_record(text, raw_spec);
  if (!read) return std::unexpected(read.error());
  std::vector<IdTitle> result;
  for (const RecordValue& record : std::get<std::vector<RecordValue>>(read->fields.at(0))) {
    const FieldValue& title = record.fields.at(1);
    result.emplace_back(std::get<std::string>(record.fields.at(0)),
                        std::holds_alternative<std::string>(title)
                            ? std::optional<std::string>(std::get<std::string>(title))
                            : std::nullopt);
  }
  return result;
}

TEST(RecordReader, ReadsATwoFieldSpec) {
  struct Case {
    std::string_view name;
    std::string_view toml;
    std::vector<IdTitle> records;
  };
  const Case cases[] = {
      {"empty document gives the default", "", {}},
      {"titles optional",
       "[[requirements]]\nid = \"REQ-A\"\ntitle = \"Alpha\"\n[[requirements]]\nid = \"REQ-B\"\n",
       {{"REQ-A", "Alpha"}, {"REQ-B", std::nullopt}}},
      {"unknown keys skipped whatever their kind",
       "scan = \"src\"\n[policy]\nx = 1\n[[requirements]]\nid = \"A\"\npriority = 5\n"
       "required_stages = \"doc\"\n",
       {{"A", std::nullopt}}},
      {"array form",
       "requirements = [[\"A\", \"T\"], [\"B\", \"U\", 5]]",
       {{"A", "T"}, {"B", "U"}}},
      {"title kept untrimmed", "requirements = [{id = \"\", title = \"  x \"}]", {{"", "  x "}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto read = read_ids_and_titles(c.toml);
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(*read, c.records);
  }
}

TEST(RecordReader, TwoFieldSpecErrors) {
  struct Case {
    std::string_view toml;
    std::string_view error;
  };
  const Case cases[] = {
      {"[[requirements]]\ntitle = \"x\"\n", "missing field `id` at line 1 column 1"},
      {"requirements = [[\"A\"]]",
       "invalid length 1, expected struct Req with 2 elements at line 1 column 17"},
      {"requirements = [[]]",
       "invalid length 0, expected struct Req with 2 elements at line 1 column 17"},
      {"requirements = \"x\"",
       "invalid type: string \"x\", expected a sequence at line 1 column 16"},
      {"requirements = [5]", "invalid type: integer `5`, expected struct Req at line 1 column 17"},
      {"requirements = [{id = 5}]",
       "invalid type: integer `5`, expected a string at line 1 column 23"},
      {"requirements = [",
       "Error while parsing array: encountered end-of-file at line 1 column 17"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.toml);
    const auto read = read_ids_and_titles(c.toml);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error(), c.error);
  }
}

// ---- Raw manifest ----

TEST(RawManifestReading, MapsEveryRecord) {
  struct Case {
    std::string_view name;
    std::string_view toml;
    RawManifest raw;
  };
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
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.toml);
    const auto read = read_raw_manifest(c.toml);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error(), c.error);
  }
}

TEST(RawManifestReading, QuotedAndBareKeyAreOneKey) {
  // The reader refuses the second definition itself, so no record sees the key twice.
  EXPECT_FALSE(read_raw_manifest("[[requirements]]\nid = \"a\"\n\"id\" = \"b\"\n").has_value());
}

}  // namespace
}  // namespace kestrix
