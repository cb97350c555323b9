// The requirements manifest: the validated model, priorities and stage tables, the raw records
// that mirror kestrix.toml, and load_manifest.
#pragma once

#include <array>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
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

// ---- Requirement titles ----

// Requirement id to its title; the empty text when it has none.
using TitleMap = std::unordered_map<std::string, std::string>;

// The ids and titles of a manifest text, now or at a revision: the text must be TOML, but only
// each requirement's id and title are read, and the last entry of an id wins. The error is the
// reader's text behind "parse manifest at ref: ".
std::expected<TitleMap, std::string> requirement_titles(std::string_view manifest_text);

}  // namespace kestrix
