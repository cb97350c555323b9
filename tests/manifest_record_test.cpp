/*
 * Tests the layout-driven TOML record reader. constexpr FieldLayout tables give each field's key,
 * kind and presence, and a RecordLayout groups them under a name. read_toml_record reads text
 * against a layout into a RecordValue, and take_field, keyed by layout and field name, moves one
 * typed field out. The layouts here read only requirement ids and titles, the shape
 * requirement_titles uses. Cases cover the table and array forms, the exact error texts, and that
 * only the layout a record was read by can take it apart.
 */
#include "manifest_record.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "manifest.hpp"

namespace kestrix {
namespace {

// The shape requirement_titles reads kestrix.toml with: only the requirements' ids and titles.
constexpr FieldLayout requirement_fields[] = {
    {.key = "id", .kind = FieldKind::text, .presence = Presence::required},
    {.key = "title", .kind = FieldKind::text, .presence = Presence::optional},
};
// The layout's name is what error messages call the record, as in "expected struct Req".
constexpr RecordLayout requirement_layout{.name = "Req", .fields = requirement_fields};
// Presence::defaulted lets a document without requirements read as an empty list rather than fail
// on a missing field.
constexpr FieldLayout titles_fields[] = {
    {.key = "requirements",
     .kind = FieldKind::records,
     .presence = Presence::defaulted,
     .record = &requirement_layout},
};
constexpr RecordLayout titles_layout{.name = "Raw", .fields = titles_fields};

using IdTitle = std::pair<std::string, std::optional<std::string>>;

// The ids and titles read with titles_layout, or the reader's error.
std::expected<std::vector<IdTitle>, std::string> read_ids_and_titles(std::string_view text) {
  auto read = read_toml_record(text, titles_layout);
  // The reader's error text is passed on unchanged.
  if (!read) return std::unexpected(read.error());
  std::vector<IdTitle> result;
  for (RecordValue& record : take_field<titles_layout, "requirements">(*read)) {
    // The title is taken into a local first so the two take_field calls run in a fixed order,
    // since emplace_back's arguments have no set evaluation order.
    std::optional<std::string> title = take_field<requirement_layout, "title">(record);
    result.emplace_back(take_field<requirement_layout, "id">(record), std::move(title));
  }
  return result;
}

TEST(RecordReader, ReadsATwoFieldLayout) {
  struct Case {
    std::string_view name;
    std::string_view toml;
    std::vector<IdTitle> records;
  };
  // In the array form, elements match fields by declaration position and extra elements are
  // dropped, such as the 5 after "U". Unknown keys are skipped whatever kind they hold. Titles and
  // an empty id come through as written.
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

TEST(RecordReader, TwoFieldLayoutErrors) {
  struct Case {
    std::string_view toml;
    std::string_view error;
  };
  // Positions are 1-based line and column: the table header for a missing field, otherwise the
  // offending value. In "requirements = [[...", column 17 is the inner bracket after 16
  // characters. An array-form record needs one element per declared field, optional ones included,
  // hence "with 2 elements".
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

// The same fields declared the other way round: their order is the array form's, not the one they
// are taken out in.
constexpr FieldLayout swapped_fields[] = {
    {.key = "title", .kind = FieldKind::text, .presence = Presence::optional},
    {.key = "id", .kind = FieldKind::text, .presence = Presence::required},
};
constexpr RecordLayout swapped_layout{.name = "Req", .fields = swapped_fields};
constexpr FieldLayout swapped_titles_fields[] = {
    {.key = "requirements",
     .kind = FieldKind::records,
     .presence = Presence::defaulted,
     .record = &swapped_layout},
};
constexpr RecordLayout swapped_titles_layout{.name = "Raw", .fields = swapped_titles_fields};

TEST(RecordReader, TakesFieldsByKeyWhateverTheirOrder) {
  // Table entries are matched by key. The array entry follows swapped_layout's declaration order,
  // title then id, so ["U", "B"] reads as id B with title U.
  auto read = read_toml_record("requirements = [{id = \"A\", title = \"T\"}, [\"U\", \"B\"]]",
                               swapped_titles_layout);
  ASSERT_TRUE(read.has_value()) << read.error();
  std::vector<IdTitle> records;
  for (RecordValue& record : take_field<swapped_titles_layout, "requirements">(*read)) {
    std::optional<std::string> title = take_field<swapped_layout, "title">(record);
    records.emplace_back(take_field<swapped_layout, "id">(record), std::move(title));
  }
  EXPECT_EQ(records, (std::vector<IdTitle>{{"A", "T"}, {"B", "U"}}));
}

// Fields of the same key and kind in another layout are no way into a record.
TEST(RecordReaderDeathTest, ARecordIsTakenApartOnlyByTheLayoutItWasReadBy) {
  auto read = read_toml_record("", titles_layout);
  ASSERT_TRUE(read.has_value()) << read.error();
  // The two layouts share keys and kinds but are distinct objects. take_field refuses the
  // mismatch, and the process dies with exactly this message.
  EXPECT_DEATH((take_field<swapped_titles_layout, "requirements">(*read)),
               "^record taken apart by the layout it was read by\n$");
}

// requirement_titles reads this same shape: the reader's own text is carried whole behind its
// prefix.
TEST(RequirementTitles, WrapsTheReadersError) {
  // Each text fails in the reader for a different reason: no id, a short array, a wrong title
  // kind, and an unterminated string.
  const std::string_view cases[] = {
      "[[requirements]]\ntitle = \"No id\"\n",
      "requirements = [[\"REQ-A\"]]\n",
      "[[requirements]]\nid = \"REQ-A\"\ntitle = 4\n",
      "requirements = \"x\n",
  };
  for (const std::string_view text : cases) {
    SCOPED_TRACE(text);
    const auto reader = read_toml_record(text, titles_layout);
    ASSERT_FALSE(reader.has_value());
    // requirement_titles must give the reader's error for the same text, behind the fixed prefix.
    EXPECT_EQ(requirement_titles(text),
              std::unexpected<std::string>("parse manifest at ref: " + reader.error()));
  }
}

}  // namespace
}  // namespace kestrix
