#include "scan_kinds.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string_view>

namespace kestrix {
namespace {

TEST(FileKind, ComesFromTheNameAlone) {
  struct Case {
    std::string_view path;
    std::optional<FileKind> kind;
  };
  const Case cases[] = {
      {"src/main.rs", FileKind::rs},
      {"a/b.cc", FileKind::c},
      {"x.c++", FileKind::c},
      {"x.h++", FileKind::c},
      {"x.hxx", FileKind::c},
      {"web/app.tsx", FileKind::js},
      {"web/app.cts", FileKind::js},
      {"tool.py", FileKind::py},
      {"README.markdown", FileKind::md},
      {"CMakeLists.txt", FileKind::cmake},
      {"cmakelists.txt", std::nullopt},  // the name is compared exactly; "txt" has no kind
      {"deps.cmake", FileKind::cmake},
      {".github/ci.yaml", FileKind::yml},
      {"run.ps1", FileKind::sh},
      {"mod.psd1", FileKind::sh},
      {"MAIN.C", FileKind::c},  // extensions are lower-cased, ASCII only
      {"Util.HPP", FileKind::c},
      {"Setup.PY", FileKind::py},
      {".sh", std::nullopt},  // a leading dot starts no extension
      {"..sh", FileKind::sh},
      {"notes.", std::nullopt},  // the empty extension
      {"Makefile", std::nullopt},
      {"archive.tar.sh", FileKind::sh},
      {"a.markdownx", std::nullopt},
      {"a.\xC3\x89S", std::nullopt},  // "ÉS" has no ASCII lower case to "rs"
      {"dir.rs/", std::nullopt},      // no file name
      {"kestrix.toml", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(file_kind(std::filesystem::path(c.path)), c.kind);
  }
}

}  // namespace
}  // namespace kestrix
