// The requirements manifest: priorities, stage names and orders, the generic TOML record reader,
// and the loading and validation of kestrix.toml.
#include "manifest.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <sstream>
#include <system_error>
#include <unordered_set>

#include "text.hpp"

#define TOML_HEADER_ONLY 1
#include <toml++/toml.h>

namespace kestrix {
namespace {

// Shared by the stage and type name tests: a first character from one ASCII letter range, then
// letters of that range, digits, "_" or "-".
bool is_name(std::string_view text, char first, char last) {
  if (text.empty() || text.front() < first || text.front() > last) return false;
  return std::ranges::all_of(text.substr(1), [&](char c) {
    return (c >= first && c <= last) || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

}  // namespace

std::optional<Priority> parse_priority(std::string_view text) {
  if (text == "must") return Priority::must;
  if (text == "should") return Priority::should;
  if (text == "could") return Priority::could;
  return std::nullopt;
}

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

bool is_stage_name(std::string_view text) { return is_name(text, 'a', 'z'); }
bool is_type_name(std::string_view text) { return is_name(text, 'A', 'Z'); }

StageSet stage_set(const std::vector<StageDef>& stages) {
  StageSet set(BUILTIN_STAGES.begin(), BUILTIN_STAGES.end());
  for (const StageDef& stage : stages) set.insert(stage.name);
  return set;
}

StageSet known_stages(const Manifest& manifest) { return stage_set(manifest.stages); }

std::vector<std::string> stage_order(const Manifest& manifest) {
  std::vector<std::string> order(BUILTIN_STAGES.begin(), BUILTIN_STAGES.end());
  std::vector<std::string> custom;
  custom.reserve(manifest.stages.size());
  for (const StageDef& stage : manifest.stages) custom.push_back(stage.name);
  std::ranges::stable_sort(custom);
  order.insert(order.end(), custom.begin(), custom.end());
  return order;
}

// ---- Generic record reader ----

namespace {

using Error = std::unexpected<std::string>;

// A record spec that disagrees with itself or with its struct is a programming error that no
// input can cause: stop at once rather than return a message.
[[noreturn]] void broken_invariant(const char* what) {
  std::fputs("kestrix: broken invariant: ", stderr);
  std::fputs(what, stderr);
  std::fputc('\n', stderr);
  std::abort();
}

// " at line L column C" where the reader knows where the node stands, else nothing.
std::string position_text(const toml::source_region& region) {
  if (!region.begin) return {};
  return " at line " + std::to_string(region.begin.line) + " column " +
         std::to_string(region.begin.column);
}

// The string in double quotes, escaped so that it stays on one line.
std::string string_literal(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\r') {
      out += "\\r";
    } else if (byte < 0x20 || byte == 0x7F) {
      // Control characters would garble the one line on standard error.
      constexpr std::string_view hex = "0123456789abcdef";
      out += "\\u{";
      if (byte >= 0x10) out += hex[byte >> 4];
      out += hex[byte & 0xF];
      out += '}';
    } else {
      out += c;
    }
  }
  out += '"';
  return out;
}

template <typename T>
std::string streamed(const T& value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

// Names the kind and, for a scalar, the value that stands where another kind was expected.
std::string found_text(const toml::node& node) {
  switch (node.type()) {
    case toml::node_type::none:
      return "nothing";
    case toml::node_type::table:
      return "map";
    case toml::node_type::array:
      return "sequence";
    case toml::node_type::string:
      return "string " + string_literal(node.as_string()->get());
    case toml::node_type::integer:
      return "integer `" + std::to_string(node.as_integer()->get()) + "`";
    case toml::node_type::floating_point: {
      char buffer[64];
      const auto end =
          std::to_chars(buffer, buffer + sizeof buffer, node.as_floating_point()->get());
      std::string number(buffer, end.ptr);
      // 1.0 would print as 1 and read like an integer.
      if (number.find_first_not_of("-0123456789") == std::string::npos) number += ".0";
      return "floating point `" + number + "`";
    }
    case toml::node_type::boolean:
      return std::string("boolean `") + (node.as_boolean()->get() ? "true" : "false") + "`";
    case toml::node_type::date:
      return "date `" + streamed(node.as_date()->get()) + "`";
    case toml::node_type::time:
      return "time `" + streamed(node.as_time()->get()) + "`";
    case toml::node_type::date_time:
      return "date-time `" + streamed(node.as_date_time()->get()) + "`";
  }
  return "a value";  // unreachable: every node type returns above
}

Error wrong_kind(const toml::node& node, std::string_view expected) {
  return Error("invalid type: " + found_text(node) + ", expected " + std::string(expected) +
               position_text(node.source()));
}

std::string expecting_text(const RecordSpec& spec) { return "struct " + std::string(spec.name); }

std::string length_text(const RecordSpec& spec) {
  const std::size_t count = spec.fields.size();
  return expecting_text(spec) + " with " + std::to_string(count) +
         (count == 1 ? " element" : " elements");
}

const RecordSpec& record_of(const FieldSpec& field) {
  if (field.record == nullptr) broken_invariant("record field without a record spec");
  return *field.record;
}

std::expected<RecordValue, std::string> read_record(const toml::node& node, const RecordSpec& spec);

std::expected<std::string, std::string> read_text(const toml::node& node) {
  const toml::value<std::string>* text = node.as_string();
  if (text == nullptr) return wrong_kind(node, "a string");
  return text->get();
}

std::expected<std::vector<std::string>, std::string> read_texts(const toml::node& node) {
  const toml::array* array = node.as_array();
  if (array == nullptr) return wrong_kind(node, "a sequence");
  std::vector<std::string> texts;
  texts.reserve(array->size());
  for (const toml::node& element : *array) {
    auto text = read_text(element);
    if (!text) return Error(std::move(text.error()));
    texts.push_back(std::move(*text));
  }
  return texts;
}

std::expected<std::vector<RecordValue>, std::string> read_records(const toml::node& node,
                                                                  const RecordSpec& spec) {
  const toml::array* array = node.as_array();
  if (array == nullptr) return wrong_kind(node, "a sequence");
  std::vector<RecordValue> records;
  records.reserve(array->size());
  for (const toml::node& element : *array) {
    auto record = read_record(element, spec);
    if (!record) return Error(std::move(record.error()));
    records.push_back(std::move(*record));
  }
  return records;
}

std::expected<std::vector<RecordEntry>, std::string> read_record_map(const toml::node& node,
                                                                     const RecordSpec& spec) {
  const toml::table* table = node.as_table();
  if (table == nullptr) return wrong_kind(node, "a map");
  std::vector<RecordEntry> entries;
  entries.reserve(table->size());
  for (const auto& [key, value] : *table) {
    auto record = read_record(value, spec);
    if (!record) return Error(std::move(record.error()));
    entries.push_back(RecordEntry{.key = std::string(key.str()), .value = std::move(*record)});
  }
  // The reader hands keys over in its own order; the map's order is byte-wise by name. A TOML
  // table holds each key once, so equal keys never meet here.
  std::ranges::stable_sort(entries, {}, &RecordEntry::key);
  return entries;
}

std::expected<FieldValue, std::string> read_field(const toml::node& node, const FieldSpec& field) {
  switch (field.kind) {
    case FieldKind::text: {
      auto text = read_text(node);
      if (!text) return Error(std::move(text.error()));
      return FieldValue(std::move(*text));
    }
    case FieldKind::texts: {
      auto texts = read_texts(node);
      if (!texts) return Error(std::move(texts.error()));
      return FieldValue(std::move(*texts));
    }
    case FieldKind::record: {
      auto record = read_record(node, record_of(field));
      if (!record) return Error(std::move(record.error()));
      std::vector<RecordValue> one;
      one.push_back(std::move(*record));
      return FieldValue(std::move(one));
    }
    case FieldKind::records: {
      auto records = read_records(node, record_of(field));
      if (!records) return Error(std::move(records.error()));
      return FieldValue(std::move(*records));
    }
    case FieldKind::record_map: {
      auto entries = read_record_map(node, record_of(field));
      if (!entries) return Error(std::move(entries.error()));
      return FieldValue(std::move(*entries));
    }
  }
  return FieldValue();  // unreachable: every field kind returns above
}

// The value a defaulted field takes when the input leaves it out.
FieldValue empty_value(FieldKind kind) {
  switch (kind) {
    case FieldKind::text:
      return FieldValue(std::string());
    case FieldKind::texts:
      return FieldValue(std::vector<std::string>());
    case FieldKind::record:
    case FieldKind::records:
      return FieldValue(std::vector<RecordValue>());
    case FieldKind::record_map:
      return FieldValue(std::vector<RecordEntry>());
  }
  return FieldValue();  // unreachable: every field kind returns above
}

std::expected<RecordValue, std::string> read_record_table(const toml::table& table,
                                                          const RecordSpec& spec) {
  RecordValue record;
  record.fields.resize(spec.fields.size());
  std::vector<bool> set(spec.fields.size(), false);
  for (const auto& [key, value] : table) {
    const auto field = std::ranges::find(spec.fields, key.str(), &FieldSpec::key);
    if (field == spec.fields.end()) continue;  // unknown keys are the file's own business
    const auto index = static_cast<std::size_t>(field - spec.fields.begin());
    // A TOML table holds each key once, so only a reader that repeated keys could reach this.
    if (set[index]) {
      return Error("duplicate field `" + std::string(key.str()) + "`" +
                   position_text(key.source()));
    }
    auto field_value = read_field(value, *field);
    if (!field_value) return Error(std::move(field_value.error()));
    record.fields[index] = std::move(*field_value);
    set[index] = true;
  }
  for (std::size_t i = 0; i < spec.fields.size(); ++i) {
    if (set[i]) continue;
    const FieldSpec& field = spec.fields[i];
    switch (field.presence) {
      case Presence::required:
        return Error("missing field `" + std::string(field.key) + "`" +
                     position_text(table.source()));
      case Presence::optional:
        break;  // stays std::monostate
      case Presence::defaulted:
        record.fields[i] = empty_value(field.kind);
        break;
    }
  }
  return record;
}

// The array form: the values of the fields by position; extra elements are ignored.
std::expected<RecordValue, std::string> read_record_array(const toml::array& array,
                                                          const RecordSpec& spec) {
  RecordValue record;
  record.fields.reserve(spec.fields.size());
  for (std::size_t i = 0; i < spec.fields.size(); ++i) {
    const FieldSpec& field = spec.fields[i];
    if (i >= array.size()) {
      if (field.presence != Presence::defaulted) {
        return Error("invalid length " + std::to_string(array.size()) + ", expected " +
                     length_text(spec) + position_text(array.source()));
      }
      record.fields.push_back(empty_value(field.kind));
      continue;
    }
    auto field_value = read_field(*array.get(i), field);
    if (!field_value) return Error(std::move(field_value.error()));
    record.fields.push_back(std::move(*field_value));
  }
  return record;
}

std::expected<RecordValue, std::string> read_record(const toml::node& node,
                                                    const RecordSpec& spec) {
  if (const toml::table* table = node.as_table()) return read_record_table(*table, spec);
  if (const toml::array* array = node.as_array()) return read_record_array(*array, spec);
  return wrong_kind(node, expecting_text(spec));
}

}  // namespace

std::expected<RecordValue, std::string> read_toml_record(std::string_view text,
                                                         const RecordSpec& root) {
  // toml++ reports syntax errors by throwing; nothing of it may leave this file.
  try {
    const toml::table document = toml::parse(text);
    return read_record_table(document, root);
  } catch (const toml::parse_error& error) {
    return Error(std::string(error.description()) + position_text(error.source()));
  } catch (const std::exception& error) {
    return Error(error.what());
  }
}

// ---- Raw records of kestrix.toml ----

namespace {

// Field order matches the member order of each Raw* struct; the take_* calls below rely on it.
constexpr FieldSpec scan_fields[] = {
    {.key = "roots", .kind = FieldKind::texts, .presence = Presence::optional},
};
constexpr RecordSpec scan_spec{.name = "RawScan", .fields = scan_fields};

constexpr FieldSpec policy_fields[] = {
    {.key = "required_stages", .kind = FieldKind::texts, .presence = Presence::optional},
};
constexpr RecordSpec policy_spec{.name = "RawPolicy", .fields = policy_fields};

constexpr FieldSpec requirement_fields[] = {
    {.key = "id", .kind = FieldKind::text, .presence = Presence::required},
    {.key = "title", .kind = FieldKind::text, .presence = Presence::optional},
    {.key = "type", .kind = FieldKind::text, .presence = Presence::optional},
    {.key = "required_stages", .kind = FieldKind::texts, .presence = Presence::optional},
    {.key = "priority", .kind = FieldKind::text, .presence = Presence::optional},
};
constexpr RecordSpec requirement_spec{.name = "RawRequirement", .fields = requirement_fields};

constexpr FieldSpec type_fields[] = {
    {.key = "description", .kind = FieldKind::text, .presence = Presence::optional},
};
constexpr RecordSpec type_spec{.name = "RawTypeDef", .fields = type_fields};

constexpr FieldSpec stage_fields[] = {
    {.key = "description", .kind = FieldKind::text, .presence = Presence::optional},
};
constexpr RecordSpec stage_spec{.name = "RawStageDef", .fields = stage_fields};

constexpr FieldSpec signoff_fields[] = {
    {.key = "requirement", .kind = FieldKind::text, .presence = Presence::required},
    {.key = "stage", .kind = FieldKind::text, .presence = Presence::required},
    {.key = "url", .kind = FieldKind::text, .presence = Presence::required},
};
constexpr RecordSpec signoff_spec{.name = "RawSignoff", .fields = signoff_fields};

constexpr FieldSpec manifest_fields[] = {
    {.key = "scan",
     .kind = FieldKind::record,
     .presence = Presence::optional,
     .record = &scan_spec},
    {.key = "policy",
     .kind = FieldKind::record,
     .presence = Presence::optional,
     .record = &policy_spec},
    {.key = "requirements",
     .kind = FieldKind::records,
     .presence = Presence::defaulted,
     .record = &requirement_spec},
    {.key = "types",
     .kind = FieldKind::record_map,
     .presence = Presence::defaulted,
     .record = &type_spec},
    {.key = "stages",
     .kind = FieldKind::record_map,
     .presence = Presence::defaulted,
     .record = &stage_spec},
    {.key = "signoffs",
     .kind = FieldKind::records,
     .presence = Presence::defaulted,
     .record = &signoff_spec},
};
constexpr RecordSpec manifest_spec{.name = "RawManifest", .fields = manifest_fields};

// The reader fills every field with the alternative of its kind, so a mismatch means a spec and
// its struct disagree.
template <typename T>
T& expect_alternative(FieldValue& value) {
  T* held = std::get_if<T>(&value);
  if (held == nullptr) broken_invariant("raw record field of an unexpected kind");
  return *held;
}

std::string take_text(FieldValue& value) {
  return std::move(expect_alternative<std::string>(value));
}

std::optional<std::string> take_optional_text(FieldValue& value) {
  if (std::holds_alternative<std::monostate>(value)) return std::nullopt;
  return take_text(value);
}

std::optional<std::vector<std::string>> take_optional_texts(FieldValue& value) {
  if (std::holds_alternative<std::monostate>(value)) return std::nullopt;
  return std::move(expect_alternative<std::vector<std::string>>(value));
}

std::vector<RecordValue>& records_of(FieldValue& value) {
  return expect_alternative<std::vector<RecordValue>>(value);
}

std::vector<RecordEntry>& entries_of(FieldValue& value) {
  return expect_alternative<std::vector<RecordEntry>>(value);
}

RawScan to_raw_scan(RecordValue& record) {
  return RawScan{.roots = take_optional_texts(record.fields[0])};
}

RawPolicy to_raw_policy(RecordValue& record) {
  return RawPolicy{.required_stages = take_optional_texts(record.fields[0])};
}

RawRequirement to_raw_requirement(RecordValue& record) {
  return RawRequirement{.id = take_text(record.fields[0]),
                        .title = take_optional_text(record.fields[1]),
                        .type = take_optional_text(record.fields[2]),
                        .required_stages = take_optional_texts(record.fields[3]),
                        .priority = take_optional_text(record.fields[4])};
}

RawSignoff to_raw_signoff(RecordValue& record) {
  return RawSignoff{.requirement = take_text(record.fields[0]),
                    .stage = take_text(record.fields[1]),
                    .url = take_text(record.fields[2])};
}

// An optional record field holds either nothing or a list of exactly one record.
template <typename Raw>
std::optional<Raw> take_optional_record(FieldValue& value, Raw (*convert)(RecordValue&)) {
  if (std::holds_alternative<std::monostate>(value)) return std::nullopt;
  std::vector<RecordValue>& records = records_of(value);
  if (records.size() != 1) broken_invariant("record field without exactly one record");
  return convert(records.front());
}

}  // namespace

std::expected<RawManifest, std::string> read_raw_manifest(std::string_view text) {
  auto read = read_toml_record(text, manifest_spec);
  if (!read) return Error(std::move(read.error()));
  std::vector<FieldValue>& fields = read->fields;

  RawManifest raw;
  raw.scan = take_optional_record(fields[0], &to_raw_scan);
  raw.policy = take_optional_record(fields[1], &to_raw_policy);
  std::vector<RecordValue>& requirements = records_of(fields[2]);
  raw.requirements.reserve(requirements.size());
  for (RecordValue& record : requirements) raw.requirements.push_back(to_raw_requirement(record));
  for (auto& [name, record] : entries_of(fields[3])) {
    raw.types.emplace_back(std::move(name),
                           RawTypeDef{.description = take_optional_text(record.fields[0])});
  }
  for (auto& [name, record] : entries_of(fields[4])) {
    raw.stages.emplace_back(std::move(name),
                            RawStageDef{.description = take_optional_text(record.fields[0])});
  }
  std::vector<RecordValue>& signoffs = records_of(fields[5]);
  raw.signoffs.reserve(signoffs.size());
  for (RecordValue& record : signoffs) raw.signoffs.push_back(to_raw_signoff(record));
  return raw;
}

// ---- Loading and validation ----

namespace {

constexpr std::string_view prefix = "manifest_error: ";

std::string quote(std::string_view text) { return "'" + std::string(text) + "'"; }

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
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

// Without a root only what the text alone decides is checked: absolute roots.
std::expected<std::vector<std::string>, std::string> validate_scan_roots(
    const std::filesystem::path* root, std::optional<std::vector<std::string>> roots) {
  std::vector<std::string> texts = roots ? std::move(*roots) : std::vector<std::string>{"."};
  std::error_code error;
  std::filesystem::path canonical_root;
  if (root != nullptr) {
    canonical_root = std::filesystem::canonical(*root, error);
    if (error) {
      return Error(std::string(prefix) + "cannot resolve repo root (" + error.message() + ")");
    }
  }
  for (const std::string& text : texts) {
    const std::filesystem::path relative(text);
    if (relative.is_absolute()) {
      return Error(std::string(prefix) + "scan root " + quote(text) + " must not be absolute");
    }
    if (root == nullptr) continue;
    const std::filesystem::path place = std::filesystem::canonical(*root / relative, error);
    if (error) {
      return Error(std::string(prefix) + "scan root " + quote(text) +
                   " is unreadable or does not exist");
    }
    if (!within(place, canonical_root)) {
      return Error(std::string(prefix) + "scan root " + quote(text) +
                   " escapes the repository root");
    }
  }
  return texts;
}

std::expected<void, std::string> check_requirement_type(std::string_view type,
                                                        const std::vector<TypeDef>& types,
                                                        std::string_view id) {
  if (!is_type_name(type)) {
    return Error(std::string(prefix) + "invalid type " + quote(type) + " in requirements[" +
                 std::string(id) + "] (expected [A-Z][A-Z0-9_-]*)");
  }
  if (types.empty()) return {};
  // types is sorted by name, so a binary search finds a declared one.
  if (!std::ranges::binary_search(types, type, {}, &TypeDef::name)) {
    return Error(std::string(prefix) + "unknown type " + quote(type) + " in requirements[" +
                 std::string(id) + "]");
  }
  return {};
}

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
  auto raw = read_raw_manifest(text);
  if (!raw) return Error(std::string(prefix) + "cannot parse kestrix.toml (" + raw.error() + ")");

  auto stages = build_custom_stages(raw->stages);
  if (!stages) return Error(std::move(stages.error()));
  auto types = build_types(raw->types);
  if (!types) return Error(std::move(types.error()));
  const StageSet known = stage_set(*stages);

  std::vector<std::string> policy_stages(DEFAULT_REQUIRED_STAGES.begin(),
                                         DEFAULT_REQUIRED_STAGES.end());
  if (raw->policy && raw->policy->required_stages) {
    auto checked = check_stage_list(*raw->policy->required_stages, "policy.required_stages", known);
    if (!checked) return Error(std::move(checked.error()));
    policy_stages = std::move(*raw->policy->required_stages);
  }

  auto scan_roots =
      validate_scan_roots(root, raw->scan ? std::move(raw->scan->roots) : std::nullopt);
  if (!scan_roots) return Error(std::move(scan_roots.error()));

  std::vector<Requirement> requirements;
  requirements.reserve(raw->requirements.size());
  std::unordered_set<std::string> seen;
  seen.reserve(raw->requirements.size());
  for (RawRequirement& entry : raw->requirements) {
    if (!seen.insert(entry.id).second) {
      return Error(std::string(prefix) + "duplicate requirement id " + quote(entry.id));
    }
    std::vector<std::string> required_stages;
    if (entry.required_stages) {
      auto checked = check_stage_list(*entry.required_stages,
                                      "requirements[" + entry.id + "].required_stages", known);
      if (!checked) return Error(std::move(checked.error()));
      required_stages = std::move(*entry.required_stages);
    } else {
      required_stages = policy_stages;
    }
    Priority priority = Priority::must;
    if (entry.priority) {
      const std::optional<Priority> parsed = parse_priority(*entry.priority);
      if (!parsed) {
        return Error(std::string(prefix) + "invalid priority " + quote(*entry.priority) +
                     " in requirements[" + entry.id + "] (expected must, should, or could)");
      }
      priority = *parsed;
    }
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

  auto signoffs = validate_signoffs(raw->signoffs, requirements, known);
  if (!signoffs) return Error(std::move(signoffs.error()));

  return Manifest{.scan_roots = std::move(*scan_roots),
                  .requirements = std::move(requirements),
                  .types = std::move(*types),
                  .stages = std::move(*stages),
                  .signoffs = std::move(*signoffs)};
}

}  // namespace

std::expected<Manifest, std::string> load_manifest(const std::filesystem::path& root) {
  auto text = read_text_file(root / "kestrix.toml");
  if (!text) {
    return Error(std::string(prefix) + "cannot read kestrix.toml (" + text.error() + ")");
  }
  return validate(*text, &root);
}

std::expected<Manifest, std::string> validate_manifest(std::string_view text) {
  return validate(text, nullptr);
}

}  // namespace kestrix
