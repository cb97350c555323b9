// The requirements manifest: priorities, stage names and orders, the raw records of kestrix.toml
// as the record reader gives them, and the loading and validation of the manifest.
#include "manifest.hpp"

#include <algorithm>
#include <cstdint>
#include <span>
#include <system_error>
#include <unordered_set>
#include <variant>
#include <vector>

#include "invariant.hpp"
#include "manifest_record.hpp"
#include "text.hpp"

namespace kestrix {
namespace {

using Error = std::unexpected<std::string>;

// Shared by the stage and type name tests: a first character from one ASCII letter range, then
// letters of that range, digits, "_" or "-".
bool is_name(std::string_view text, char first, char last) {
  // The first character must fall in the range, and each later one may also be a digit, "_" or
  // "-". With a to z, "unit-test" passes, while "Unit" and "9x" fail. With A to Z, "REQ_1" passes
  // and "Req" fails. An empty text always fails.
  if (text.empty() || text.front() < first || text.front() > last) return false;
  return std::ranges::all_of(text.substr(1), [&](char c) {
    return (c >= first && c <= last) || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

}  // namespace

// Matching is exact and case-sensitive: "Should" or " must" give nullopt.
std::optional<Priority> parse_priority(std::string_view text) {
  if (text == "must") return Priority::must;
  if (text == "should") return Priority::should;
  if (text == "could") return Priority::could;
  return std::nullopt;
}

// Gives back the spelling parse_priority accepts, so the two functions map each name to its
// enumerator and back again.
std::string_view priority_name(Priority priority) {
  switch (priority) {
    case Priority::could:
      return "could";
    case Priority::should:
      return "should";
    case Priority::must:
      return "must";
  }
  return "must";  // unreachable: every enumerator returns above
}

// Stage names are lower case, such as "review-2".
bool is_stage_name(std::string_view text) { return is_name(text, 'a', 'z'); }
// Type names are upper case, such as "FUNC".
bool is_type_name(std::string_view text) { return is_name(text, 'A', 'Z'); }

// Built-in stages first, then every custom name. A name that repeats a built-in one is absorbed by
// the set, though build_custom_stages refuses such names before this point.
StageSet stage_set(const std::vector<StageDef>& stages) {
  StageSet set(BUILTIN_STAGES.begin(), BUILTIN_STAGES.end());
  for (const StageDef& stage : stages) set.insert(stage.name);
  return set;
}

// The set that the scan and the checks of stage lists test names against.
StageSet known_stages(const Manifest& manifest) { return stage_set(manifest.stages); }

// Built-in stages keep their fixed order, and custom stages follow in byte order: customs "review"
// and "audit" come after every built-in as "audit", "review".
std::vector<std::string> stage_order(const Manifest& manifest) {
  std::vector<std::string> order(BUILTIN_STAGES.begin(), BUILTIN_STAGES.end());
  std::vector<std::string> custom;
  custom.reserve(manifest.stages.size());
  for (const StageDef& stage : manifest.stages) custom.push_back(stage.name);
  std::ranges::stable_sort(custom);
  order.insert(order.end(), custom.begin(), custom.end());
  return order;
}

// ---- Raw records of kestrix.toml ----

namespace {

// Field order is the order of the array form; the fields are taken out by key, in any order.
constexpr FieldLayout scan_fields[] = {
    {.key = "roots", .kind = FieldKind::texts, .presence = Presence::optional},
};
// The name is the record's name, as the reader's messages give it.
constexpr RecordLayout scan_layout{.name = "RawScan", .fields = scan_fields};

constexpr FieldLayout policy_fields[] = {
    {.key = "required_stages", .kind = FieldKind::texts, .presence = Presence::optional},
};
constexpr RecordLayout policy_layout{.name = "RawPolicy", .fields = policy_fields};

// Only id is required. The first two fields must stay id and title, because
// titled_requirement_layout reads exactly those two by position.
constexpr FieldLayout requirement_fields[] = {
    {.key = "id", .kind = FieldKind::text, .presence = Presence::required},
    {.key = "title", .kind = FieldKind::text, .presence = Presence::optional},
    {.key = "type", .kind = FieldKind::text, .presence = Presence::optional},
    {.key = "required_stages", .kind = FieldKind::texts, .presence = Presence::optional},
    {.key = "priority", .kind = FieldKind::text, .presence = Presence::optional},
};
constexpr RecordLayout requirement_layout{.name = "RawRequirement", .fields = requirement_fields};

constexpr FieldLayout type_fields[] = {
    {.key = "description", .kind = FieldKind::text, .presence = Presence::optional},
};
constexpr RecordLayout type_layout{.name = "RawTypeDef", .fields = type_fields};

constexpr FieldLayout stage_fields[] = {
    {.key = "description", .kind = FieldKind::text, .presence = Presence::optional},
};
constexpr RecordLayout stage_layout{.name = "RawStageDef", .fields = stage_fields};

constexpr FieldLayout signoff_fields[] = {
    {.key = "requirement", .kind = FieldKind::text, .presence = Presence::required},
    {.key = "stage", .kind = FieldKind::text, .presence = Presence::required},
    {.key = "url", .kind = FieldKind::text, .presence = Presence::required},
};
constexpr RecordLayout signoff_layout{.name = "RawSignoff", .fields = signoff_fields};

// A defaulted field is taken as an empty container when it is absent, while an optional one is
// taken as an empty optional.
constexpr FieldLayout manifest_fields[] = {
    {.key = "scan",
     .kind = FieldKind::record,
     .presence = Presence::optional,
     .record = &scan_layout},
    {.key = "policy",
     .kind = FieldKind::record,
     .presence = Presence::optional,
     .record = &policy_layout},
    {.key = "requirements",
     .kind = FieldKind::records,
     .presence = Presence::defaulted,
     .record = &requirement_layout},
    {.key = "types",
     .kind = FieldKind::record_map,
     .presence = Presence::defaulted,
     .record = &type_layout},
    {.key = "stages",
     .kind = FieldKind::record_map,
     .presence = Presence::defaulted,
     .record = &stage_layout},
    {.key = "signoffs",
     .kind = FieldKind::records,
     .presence = Presence::defaulted,
     .record = &signoff_layout},
};
constexpr RecordLayout manifest_layout{.name = "RawManifest", .fields = manifest_fields};

// take_field resolves the key against the layout at compile time and moves the value out of the
// record.
RawScan to_raw_scan(RecordValue& record) {
  return RawScan{.roots = take_field<scan_layout, "roots">(record)};
}

RawPolicy to_raw_policy(RecordValue& record) {
  return RawPolicy{.required_stages = take_field<policy_layout, "required_stages">(record)};
}

RawRequirement to_raw_requirement(RecordValue& record) {
  return RawRequirement{
      .id = take_field<requirement_layout, "id">(record),
      .title = take_field<requirement_layout, "title">(record),
      .type = take_field<requirement_layout, "type">(record),
      .required_stages = take_field<requirement_layout, "required_stages">(record),
      .priority = take_field<requirement_layout, "priority">(record)};
}

RawSignoff to_raw_signoff(RecordValue& record) {
  return RawSignoff{.requirement = take_field<signoff_layout, "requirement">(record),
                    .stage = take_field<signoff_layout, "stage">(record),
                    .url = take_field<signoff_layout, "url">(record)};
}

}  // namespace

// The whole text is parsed once against the manifest layout; each field is then moved out of the
// read record into the matching raw struct.
std::expected<RawManifest, std::string> read_raw_manifest(std::string_view text) {
  auto read = read_toml_record(text, manifest_layout);
  if (!read) return Error(std::move(read.error()));

  RawManifest raw;
  // Scan and policy stay unset when their tables are absent, which validate reads as "use the
  // defaults".
  if (auto scan = take_field<manifest_layout, "scan">(*read)) raw.scan = to_raw_scan(*scan);
  if (auto policy = take_field<manifest_layout, "policy">(*read)) {
    raw.policy = to_raw_policy(*policy);
  }
  std::vector<RecordValue> requirements = take_field<manifest_layout, "requirements">(*read);
  raw.requirements.reserve(requirements.size());
  for (RecordValue& record : requirements) raw.requirements.push_back(to_raw_requirement(record));
  // Types and stages come as name and record pairs, and the table key becomes the name.
  for (auto& [name, record] : take_field<manifest_layout, "types">(*read)) {
    raw.types.emplace_back(
        std::move(name), RawTypeDef{.description = take_field<type_layout, "description">(record)});
  }
  for (auto& [name, record] : take_field<manifest_layout, "stages">(*read)) {
    raw.stages.emplace_back(
        std::move(name),
        RawStageDef{.description = take_field<stage_layout, "description">(record)});
  }
  std::vector<RecordValue> signoffs = take_field<manifest_layout, "signoffs">(*read);
  raw.signoffs.reserve(signoffs.size());
  for (RecordValue& record : signoffs) raw.signoffs.push_back(to_raw_signoff(record));
  return raw;
}

// ---- Requirement titles ----

namespace {

// The first fields of a requirement, so that the array form reads the same positions; the names
// are this reading's own, as its messages give them.
constexpr RecordLayout titled_requirement_layout{
    .name = "Req", .fields = std::span(requirement_fields).first<2>()};
// Only the requirements are read, so other manifest tables are not checked by this layout.
constexpr FieldLayout titles_fields[] = {
    {.key = "requirements",
     .kind = FieldKind::records,
     .presence = Presence::defaulted,
     .record = &titled_requirement_layout},
};
// A separate layout, so reading titles at a revision does not depend on the rest of that
// manifest's fields.
constexpr RecordLayout titles_layout{.name = "Raw", .fields = titles_fields};

}  // namespace

// Reads a manifest text, such as one taken from an older revision, only as far as ids and titles.
// A missing title maps to "". When an id occurs twice, the later title replaces the earlier one,
// and nothing else in the text is validated.
std::expected<TitleMap, std::string> requirement_titles(std::string_view manifest_text) {
  auto read = read_toml_record(manifest_text, titles_layout);
  if (!read) return Error("parse manifest at ref: " + read.error());
  TitleMap titles;
  for (RecordValue& requirement : take_field<titles_layout, "requirements">(*read)) {
    std::string title =
        take_field<titled_requirement_layout, "title">(requirement).value_or(std::string());
    titles[take_field<titled_requirement_layout, "id">(requirement)] = std::move(title);
  }
  return titles;
}

// ---- Loading and validation ----

namespace {

// Every message from validation starts with this prefix, so callers report it unchanged.
constexpr std::string_view prefix = "manifest_error: ";

// The manifest's text in quotes, on one line. Appended rather than concatenated: GCC 12 at -O3
// warns falsely (-Wrestrict) on "'" + string.
std::string quote(std::string_view text) {
  // Reserves room for the text and both quotes; append_escaped may still grow the string when it
  // escapes characters.
  std::string quoted;
  quoted.reserve(text.size() + 2);
  quoted += '\'';
  append_escaped(quoted, text, "");
  quoted += '\'';
  return quoted;
}

// A built-in name is reported as a collision before its shape is tested. Stages are checked in the
// order they were read, and the first fault ends the build.
std::expected<std::vector<StageDef>, std::string> build_custom_stages(
    std::vector<std::pair<std::string, RawStageDef>>& raw) {
  std::vector<StageDef> stages;
  stages.reserve(raw.size());
  for (auto& [name, stage] : raw) {
    if (std::ranges::find(BUILTIN_STAGES, name) != BUILTIN_STAGES.end()) {
      return Error(std::string(prefix) + "custom stage " + quote(name) +
                   " collides with a built-in stage");
    }
    if (!is_stage_name(name)) {
      return Error(std::string(prefix) + "invalid custom stage name " + quote(name) +
                   " (expected [a-z][a-z0-9_-]*)");
    }
    stages.push_back(
        StageDef{.name = std::move(name), .description = std::move(stage.description)});
  }
  return stages;
}

// The first type with a badly shaped name ends the build; every name that passes is moved into the
// result.
std::expected<std::vector<TypeDef>, std::string> build_types(
    std::vector<std::pair<std::string, RawTypeDef>>& raw) {
  std::vector<TypeDef> types;
  types.reserve(raw.size());
  for (auto& [name, type] : raw) {
    if (!is_type_name(name)) {
      return Error(std::string(prefix) + "invalid requirement type " + quote(name) +
                   " (expected [A-Z][A-Z0-9_-]*)");
    }
    types.push_back(TypeDef{.name = std::move(name), .description = std::move(type.description)});
  }
  return types;
}

// The first stage not in known is reported, with context naming where the list came from.
std::expected<void, std::string> check_stage_list(const std::vector<std::string>& stages,
                                                  std::string_view context, const StageSet& known) {
  for (const std::string& stage : stages) {
    if (!known.contains(stage)) {
      return Error(std::string(prefix) + "invalid stage " + quote(stage) + " in " +
                   std::string(context));
    }
  }
  return {};
}

// Whether every component of root starts path; "/repo-2" is not inside "/repo".
bool within(const std::filesystem::path& path, const std::filesystem::path& root) {
  // Compares whole components, so "/repo/src" lies within "/repo" but "/repo-2" does not. Both
  // paths must be in the same form for this to hold, which is why both sides are canonical.
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

// Without a root only what the text alone decides is checked: absolute roots.
std::expected<std::vector<std::string>, std::string> validate_scan_roots(
    const std::filesystem::path* root, std::optional<std::vector<std::string>> roots) {
  // An absent roots field means the whole repository, ".". An explicitly empty list stays empty.
  std::vector<std::string> texts = roots ? std::move(*roots) : std::vector<std::string>{"."};
  std::error_code error;
  std::filesystem::path canonical_root;
  if (root != nullptr) {
    // The root is made canonical because each scan root below is, so symlinks and ".." resolve the
    // same way on both sides.
    canonical_root = std::filesystem::canonical(*root, error);
    if (error) {
      return Error(std::string(prefix) + "cannot resolve repo root (" + error.message() + ")");
    }
  }
  for (const std::string& text : texts) {
    const std::filesystem::path relative(text);
    // Tested even without a root, since validate_manifest can decide it from the text alone.
    if (relative.is_absolute()) {
      return Error(std::string(prefix) + "scan root " + quote(text) + " must not be absolute");
    }
    // With no root, the checks against the disk are skipped.
    if (root == nullptr) continue;
    // The system reads a path only up to a NUL, so a root holding one would be checked and
    // walked as a different, shorter path than the one written.
    const std::filesystem::path place = text.find('\0') == std::string::npos
                                            ? std::filesystem::canonical(*root / relative, error)
                                            : std::filesystem::path();
    // Covers a path that does not exist or cannot be resolved, and the NUL case, where place stays
    // empty.
    if (error || place.empty()) {
      return Error(std::string(prefix) + "scan root " + quote(text) +
                   " is unreadable or does not exist");
    }
    // canonical follows symlinks, so a root such as "docs" that links outside the repository, or
    // "../x", is refused here.
    if (!within(place, canonical_root)) {
      return Error(std::string(prefix) + "scan root " + quote(text) +
                   " escapes the repository root");
    }
  }
  return texts;
}

// The shape is checked first, so a badly shaped type is reported as invalid rather than unknown.
// When the manifest declares no types, any type of valid shape is accepted.
std::expected<void, std::string> check_requirement_type(std::string_view type,
                                                        const std::vector<TypeDef>& types,
                                                        std::string_view id) {
  if (!is_type_name(type)) {
    return Error(std::string(prefix) + "invalid type " + quote(type) + " in requirements[" +
                 one_line(id) + "] (expected [A-Z][A-Z0-9_-]*)");
  }
  if (types.empty()) return {};
  // types is sorted by name, so a binary search finds a declared one.
  if (!std::ranges::binary_search(types, type, {}, &TypeDef::name)) {
    return Error(std::string(prefix) + "unknown type " + quote(type) + " in requirements[" +
                 one_line(id) + "]");
  }
  return {};
}

// The ids are views into requirements, which this function only reads. Each signoff is checked for
// its requirement, then its stage, then its url. The first failing one is reported by index, as
// "signoffs[2]".
std::expected<std::vector<Signoff>, std::string> validate_signoffs(
    std::vector<RawSignoff>& raw, const std::vector<Requirement>& requirements,
    const StageSet& known) {
  std::unordered_set<std::string_view> ids;
  ids.reserve(requirements.size());
  for (const Requirement& requirement : requirements) ids.insert(requirement.id);
  std::vector<Signoff> signoffs;
  signoffs.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    RawSignoff& signoff = raw[i];
    const std::string where = std::string(prefix) + "signoffs[" + std::to_string(i) + "]";
    if (!ids.contains(signoff.requirement)) {
      return Error(where + " references undeclared requirement " + quote(signoff.requirement));
    }
    if (!known.contains(signoff.stage)) {
      return Error(where + " uses invalid stage " + quote(signoff.stage));
    }
    // A url of only white space is refused the same as an empty one; the url is kept untrimmed.
    if (trim_white_space(signoff.url).empty()) return Error(where + " has empty url");
    signoffs.push_back(Signoff{.requirement = std::move(signoff.requirement),
                               .stage = std::move(signoff.stage),
                               .url = std::move(signoff.url)});
  }
  return signoffs;
}

// Every check after the read, in the order that decides which fault of several is reported; the
// scan roots are checked on disk only when root is given.
std::expected<Manifest, std::string> validate(std::string_view text,
                                              const std::filesystem::path* root) {
  // Parse errors from the reader are wrapped once here, so every failure message carries the
  // prefix.
  auto raw = read_raw_manifest(text);
  if (!raw) return Error(std::string(prefix) + "cannot parse kestrix.toml (" + raw.error() + ")");

  auto stages = build_custom_stages(raw->stages);
  if (!stages) return Error(std::move(stages.error()));
  auto types = build_types(raw->types);
  if (!types) return Error(std::move(types.error()));
  // This set judges the policy list, each requirement's list and each signoff, so custom stages
  // must be built before any of them.
  const StageSet known = stage_set(*stages);

  // A policy list replaces the default list as a whole; it is not merged with the defaults.
  std::vector<std::string> policy_stages(DEFAULT_REQUIRED_STAGES.begin(),
                                         DEFAULT_REQUIRED_STAGES.end());
  if (raw->policy && raw->policy->required_stages) {
    auto checked = check_stage_list(*raw->policy->required_stages, "policy.required_stages", known);
    if (!checked) return Error(std::move(checked.error()));
    policy_stages = std::move(*raw->policy->required_stages);
  }

  // Scan roots are checked before the requirements, so a bad root is reported ahead of any
  // requirement fault.
  auto scan_roots =
      validate_scan_roots(root, raw->scan ? std::move(raw->scan->roots) : std::nullopt);
  if (!scan_roots) return Error(std::move(scan_roots.error()));

  std::vector<Requirement> requirements;
  requirements.reserve(raw->requirements.size());
  std::unordered_set<std::string> seen;
  seen.reserve(raw->requirements.size());
  for (RawRequirement& entry : raw->requirements) {
    // The second occurrence of an id is the one reported; no requirement after it is checked.
    if (!seen.insert(entry.id).second) {
      return Error(std::string(prefix) + "duplicate requirement id " + quote(entry.id));
    }
    std::vector<std::string> required_stages;
    if (entry.required_stages) {
      auto checked =
          check_stage_list(*entry.required_stages,
                           "requirements[" + one_line(entry.id) + "].required_stages", known);
      if (!checked) return Error(std::move(checked.error()));
      required_stages = std::move(*entry.required_stages);
    } else {
      // Only an absent list takes the policy stages. An explicit empty list stays empty, so that
      // requirement requires no stage.
      required_stages = policy_stages;
    }
    // An absent priority means must.
    Priority priority = Priority::must;
    if (entry.priority) {
      const std::optional<Priority> parsed = parse_priority(*entry.priority);
      if (!parsed) {
        return Error(std::string(prefix) + "invalid priority " + quote(*entry.priority) +
                     " in requirements[" + one_line(entry.id) +
                     "] (expected must, should, or could)");
      }
      priority = *parsed;
    }
    // Only the type is checked against the declared types; the title is not checked here.
    if (entry.type) {
      auto checked = check_requirement_type(*entry.type, *types, entry.id);
      if (!checked) return Error(std::move(checked.error()));
    }
    requirements.push_back(Requirement{.id = std::move(entry.id),
                                       .title = std::move(entry.title),
                                       .type = std::move(entry.type),
                                       .required_stages = std::move(required_stages),
                                       .priority = priority});
  }

  // Signoffs come last because they refer to requirement ids, which must already be known and free
  // of duplicates.
  auto signoffs = validate_signoffs(raw->signoffs, requirements, known);
  if (!signoffs) return Error(std::move(signoffs.error()));

  return Manifest{.scan_roots = std::move(*scan_roots),
                  .requirements = std::move(requirements),
                  .types = std::move(*types),
                  .stages = std::move(*stages),
                  .signoffs = std::move(*signoffs)};
}

}  // namespace

// Reads kestrix.toml from root and passes root on, so the scan roots are checked against the disk
// as well.
std::expected<Manifest, std::string> load_manifest(const std::filesystem::path& root) {
  auto text = read_text_file(root / "kestrix.toml");
  if (!text) {
    return Error(std::string(prefix) + "cannot read kestrix.toml (" + text.error() + ")");
  }
  return validate(*text, &root);
}

// Checks the text alone: scan roots are tested only for being absolute, never against the disk.
std::expected<Manifest, std::string> validate_manifest(std::string_view text) {
  return validate(text, nullptr);
}

}  // namespace kestrix
