// The generic TOML record reader of the manifest area, and take_field, which takes a field out of
// a record by its key. Its types are the manifest's own: other areas see only manifest.hpp.
#pragma once

#include <algorithm>
#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "invariant.hpp"

namespace kestrix {

// A record is described by a RecordLayout: its name and its fields in declaration order. The reader
// maps a TOML table (keys matched exactly, unknown keys skipped) or a TOML array (values by
// position) onto a RecordValue that holds one FieldValue per field, in declaration order. The
// first error wins; it carries the reader's message, with the line and column where known. The
// manifest takes the fields out by key with take_field, never by position.

enum class FieldKind { text, texts, record, records, record_map };
enum class Presence { required, optional, defaulted };

struct RecordLayout;

struct FieldLayout {
  std::string_view key;
  FieldKind kind;
  Presence presence;
  const RecordLayout* record = nullptr;  // for record, records and record_map
};

struct RecordLayout {
  std::string_view name;  // "RawScan": expecting text "struct RawScan"
  std::span<const FieldLayout> fields;
};

struct RecordValue;
// One entry of a record_map. A struct of our own rather than a std::pair: clang checks a pair's
// default constructor as soon as the pair is named, which here is inside RecordValue's own
// definition, and fails on the incomplete type.
struct RecordEntry;

// An absent optional field is std::monostate; a defaulted field absent from the input is an empty
// list or map. A record field holds a list of exactly one record. A record_map holds its entries
// in ascending byte-wise order of their keys.
using FieldValue = std::variant<std::monostate, std::string, std::vector<std::string>,
                                std::vector<RecordValue>, std::vector<RecordEntry>>;

struct RecordValue {
  const RecordLayout* layout = nullptr;  // the layout it was read by
  std::vector<FieldValue> fields;        // one per field of the layout, in its order
};

struct RecordEntry {
  std::string key;
  RecordValue value;
};

// Parses text as one TOML document and reads its root table as the record root.
std::expected<RecordValue, std::string> read_toml_record(std::string_view text,
                                                         const RecordLayout& root);

// ---- Taking fields out by key ----

// A field's key as a template argument, so that a string literal can name it.
template <std::size_t size>
struct FieldKey {
  char text[size];
  // Implicit, so that take_field<layout, "id"> reads as it should.
  consteval FieldKey(const char (&literal)[size]) { std::copy_n(literal, size, text); }
  constexpr std::string_view view() const { return {text, size - 1}; }
};

// The position of the field of that key. Only ever evaluated by the compiler: a key the layout
// lacks, or holds twice, reaches a throw, which is no constant, so the build fails there.
consteval std::size_t field_index(const RecordLayout& layout, std::string_view key) {
  std::size_t found = layout.fields.size();
  for (std::size_t i = 0; i < layout.fields.size(); ++i) {
    if (layout.fields[i].key != key) continue;
    if (found != layout.fields.size()) throw "a layout names each key once";
    found = i;
  }
  if (found == layout.fields.size()) throw "no field of that key in the layout";
  return found;
}

// What a field of each kind holds once taken out of its record.
template <FieldKind kind>
struct FieldContent;
template <>
struct FieldContent<FieldKind::text> {
  using type = std::string;
};
template <>
struct FieldContent<FieldKind::texts> {
  using type = std::vector<std::string>;
};
template <>
struct FieldContent<FieldKind::record> {
  using type = RecordValue;
};
template <>
struct FieldContent<FieldKind::records> {
  using type = std::vector<RecordValue>;
};
template <>
struct FieldContent<FieldKind::record_map> {
  using type = std::vector<RecordEntry>;
};

// The reader fills every present field with the alternative of its kind, so anything else means
// the reader and a layout disagree, which no input can cause.
template <FieldKind kind>
typename FieldContent<kind>::type take_content(FieldValue& value) {
  if constexpr (kind == FieldKind::record) {
    std::vector<RecordValue>* records = std::get_if<std::vector<RecordValue>>(&value);
    expect_invariant(records != nullptr && records->size() == 1,
                     "record field with exactly one record");
    return std::move(records->front());
  } else {
    using Content = typename FieldContent<kind>::type;
    Content* held = std::get_if<Content>(&value);
    expect_invariant(held != nullptr, "record field of its kind");
    return std::move(*held);
  }
}

// Moves the field of that key out of a record read by layout: an optional field as a
// std::optional, a required or defaulted one as its value. The key is looked up when compiling,
// so a key the layout lacks does not build, and the type given back follows the field's kind and
// presence, so a field stored where another kind belongs does not build either.
template <const RecordLayout& layout, FieldKey key>
auto take_field(RecordValue& record) {
  constexpr std::size_t index = field_index(layout, key.view());
  constexpr FieldLayout field = layout.fields[index];
  // Absent, it would be an empty list where one record is due.
  static_assert(field.kind != FieldKind::record || field.presence != Presence::defaulted,
                "a record field is required or optional");
  expect_invariant(record.layout == &layout, "record taken apart by the layout it was read by");
  FieldValue& value = record.fields[index];
  if constexpr (field.presence == Presence::optional) {
    using Content = typename FieldContent<field.kind>::type;
    if (std::holds_alternative<std::monostate>(value)) return std::optional<Content>();
    return std::optional<Content>(take_content<field.kind>(value));
  } else {
    return take_content<field.kind>(value);
  }
}

}  // namespace kestrix
