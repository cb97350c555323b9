// The requirements manifest: the validated model, priorities and stage tables, the raw records
// that mirror kestrix.toml, the generic record reader over TOML, and load_manifest.
#pragma once

#include <array>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace kestrix {

// ---- Validated model ----

enum class Priority { could, should, must };  // rank order: could lowest

std::optional<Priority> parse_priority(std::string_view text);
std::string_view priority_name(Priority priority);

inline constexpr std::array<std::string_view, 4> BUILTIN_STAGES{"doc", "impl", "unit", "int"};
inline constexpr std::array<std::string_view, 3> DEFAULT_REQUIRED_STAGES{"doc", "impl", "unit"};

struct TypeDef {
  std::string name;
  std::optional<std::string> description;
  bool operator==(const TypeDef&) const = default;
};

struct StageDef {
  std::string name;
  std::optional<std::string> description;
  bool operator==(const StageDef&) const = default;
};

struct Signoff {
  std::string requirement;
  std::string stage;
  std::string url;
  bool operator==(const Signoff&) const = default;
};

struct Requirement {
  std::string id;
  std::optional<std::string> title;
  std::optional<std::string> type;
  std::vector<std::string> required_stages;
  Priority priority = Priority::must;
  bool operator==(const Requirement&) const = default;
};

struct Manifest {
  std::vector<std::string> scan_roots;
  std::vector<Requirement> requirements;
  std::vector<TypeDef> types;    // ascending byte-wise by name
  std::vector<StageDef> stages;  // custom stages only, ascending byte-wise by name
  std::vector<Signoff> signoffs;
  bool operator==(const Manifest&) const = default;
};

// The known stage set; std::less<> lets a string_view look a name up without a copy.
using StageSet = std::set<std::string, std::less<>>;

bool is_stage_name(std::string_view text);  // [a-z][a-z0-9_-]*
bool is_type_name(std::string_view text);   // [A-Z][A-Z0-9_-]*
StageSet stage_set(const std::vector<StageDef>& stages);
StageSet known_stages(const Manifest& manifest);
// The built-in stages, then the custom ones in byte-wise order.
std::vector<std::string> stage_order(const Manifest& manifest);

// Reads and validates kestrix.toml in root; the first fault gives a "manifest_error: " message.
std::expected<Manifest, std::string> load_manifest(const std::filesystem::path& root);
// The checks of load_manifest on text already read, except those of the scan roots that need the
// disk (existence, containment): roots are taken as written, "." when absent. The text is valid
// UTF-8, as a read of kestrix.toml gives it.
std::expected<Manifest, std::string> validate_manifest(std::string_view text);

// ---- Generic record reader ----
//
// A record is described by a RecordSpec: its name and its fields in declaration order. The reader
// maps a TOML table (keys matched exactly, unknown keys skipped) or a TOML array (values by
// position) onto a RecordValue that holds one FieldValue per field, in declaration order. The
// first error wins; it carries the reader's message, with the line and column where known.

enum class FieldKind { text, texts, record, records, record_map };
enum class Presence { required, optional, defaulted };

struct RecordSpec;

struct FieldSpec {
  std::string_view key;
  FieldKind kind;
  Presence presence;
  const RecordSpec* record = nullptr;  // for record, records and record_map
};

struct RecordSpec {
  std::string_view name;  // "RawScan": expecting text "struct RawScan"
  std::span<const FieldSpec> fields;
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
                                                         const RecordSpec& root);

// ---- Raw records of kestrix.toml ----

struct RawScan {
  std::optional<std::vector<std::string>> roots;
  bool operator==(const RawScan&) const = default;
};

struct RawPolicy {
  std::optional<std::vector<std::string>> required_stages;
  bool operator==(const RawPolicy&) const = default;
};

struct RawRequirement {
  std::string id;
  std::optional<std::string> title;
  std::optional<std::string> type;
  std::optional<std::vector<std::string>> required_stages;
  std::optional<std::string> priority;
  bool operator==(const RawRequirement&) const = default;
};

struct RawTypeDef {
  std::optional<std::string> description;
  bool operator==(const RawTypeDef&) const = default;
};

struct RawStageDef {
  std::optional<std::string> description;
  bool operator==(const RawStageDef&) const = default;
};

struct RawSignoff {
  std::string requirement;
  std::string stage;
  std::string url;
  bool operator==(const RawSignoff&) const = default;
};

struct RawManifest {
  std::optional<RawScan> scan;
  std::optional<RawPolicy> policy;
  std::vector<RawRequirement> requirements;
  std::vector<std::pair<std::string, RawTypeDef>> types;    // ascending byte-wise by name
  std::vector<std::pair<std::string, RawStageDef>> stages;  // ascending byte-wise by name
  std::vector<RawSignoff> signoffs;
  bool operator==(const RawManifest&) const = default;
};

// Maps the text of kestrix.toml onto RawManifest; the error is the reader's text alone, without
// the "manifest_error: " wrapping that load_manifest adds.
std::expected<RawManifest, std::string> read_raw_manifest(std::string_view text);

}  // namespace kestrix
