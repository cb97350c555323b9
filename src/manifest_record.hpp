// The generic TOML record reader of the manifest area. Its types are the manifest's own: other
// areas see only what manifest.hpp declares.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kestrix {

// ---- Generic record reader ----
//
// A record is described by a RecordLayout: its name and its fields in declaration order. The reader
// maps a TOML table (keys matched exactly, unknown keys skipped) or a TOML array (values by
// position) onto a RecordValue that holds one FieldValue per field, in declaration order. The
// first error wins; it carries the reader's message, with the line and column where known.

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
  std::vector<FieldValue> fields;
};

struct RecordEntry {
  std::string key;
  RecordValue value;
};

// Parses text as one TOML document and reads its root table as the record root.
std::expected<RecordValue, std::string> read_toml_record(std::string_view text,
                                                         const RecordLayout& root);

}  // namespace kestrix
