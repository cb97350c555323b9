// File kinds: which files the scan reads, and in which comment style, decided from the file name
// alone. Inline, since the walk asks it of every directory entry it lists.
#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string_view>

namespace kestrix {

enum class FileKind { rs, c, js, py, md, cmake, yml, sh };

struct KindByExtension {
  std::string_view extension;  // lower case
  FileKind kind;
};

inline constexpr KindByExtension kind_table[] = {
    {"rs", FileKind::rs},       {"c", FileKind::c},         {"cc", FileKind::c},
    {"cpp", FileKind::c},       {"cxx", FileKind::c},       {"c++", FileKind::c},
    {"h", FileKind::c},         {"hh", FileKind::c},        {"hpp", FileKind::c},
    {"hxx", FileKind::c},       {"h++", FileKind::c},       {"js", FileKind::js},
    {"jsx", FileKind::js},      {"mjs", FileKind::js},      {"cjs", FileKind::js},
    {"ts", FileKind::js},       {"tsx", FileKind::js},      {"mts", FileKind::js},
    {"cts", FileKind::js},      {"py", FileKind::py},       {"md", FileKind::md},
    {"markdown", FileKind::md}, {"cmake", FileKind::cmake}, {"yml", FileKind::yml},
    {"yaml", FileKind::yml},    {"sh", FileKind::sh},       {"bash", FileKind::sh},
    {"ps1", FileKind::sh},      {"psm1", FileKind::sh},     {"psd1", FileKind::sh},
};

// The longest extension of the table; a longer one cannot match, so it is never lower-cased.
inline constexpr std::size_t longest_extension = 8;

// The kind of a file named name (one path component); none for a file that is not scanned.
inline std::optional<FileKind> kind_of_name(std::string_view name) {
  if (name == "CMakeLists.txt") return FileKind::cmake;
  const std::size_t dot = name.rfind('.');
  // No dot, or only a leading one as in .bashrc: no extension.
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  const std::string_view extension = name.substr(dot + 1);
  if (extension.empty() || extension.size() > longest_extension) return std::nullopt;
  // Bytes of a non-UTF-8 extension are never ASCII letters of the table, so they cannot match.
  std::array<char, longest_extension> lower{};
  for (std::size_t i = 0; i < extension.size(); ++i) {
    const char c = extension[i];
    lower[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  }
  const std::string_view key(lower.data(), extension.size());
  for (const KindByExtension& entry : kind_table) {
    if (entry.extension == key) return entry.kind;
  }
  return std::nullopt;
}

// The kind of the file at path, "/" between components, from its last component.
inline std::optional<FileKind> kind_of_path(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return kind_of_name(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// The kind of a file from its name alone; none for a file that is not scanned.
inline std::optional<FileKind> file_kind(const std::filesystem::path& path) {
  return kind_of_path(path.native());
}

}  // namespace kestrix
