// The floor of the benchmark: the least any scan of a repository must do. It walks the tree as
// kestrix does (no symbolic link followed, every name looked at) and reads every file of a kind
// kestrix scans whole into one reused buffer, touching nothing else. Prints the number of files
// and bytes read, so the benchmark can show that it read exactly the files kestrix reads.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

// The extensions kestrix scans, lower case; CMakeLists.txt is the one name without one.
constexpr std::string_view scanned_extensions[] = {
    "rs",  "c",   "cc",  "cpp",  "cxx", "c++",  "h",    "hh",   "hpp",      "hxx",
    "h++", "js",  "jsx", "mjs",  "cjs", "ts",   "tsx",  "mts",  "cts",      "py",
    "md",  "yml", "sh",  "bash", "ps1", "psm1", "psd1", "yaml", "markdown", "cmake",
};

bool is_scanned(std::string_view name) {
  if (name == "CMakeLists.txt") return true;
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::string_view extension = name.substr(dot + 1);
  if (extension.empty() || extension.size() > 8) return false;
  char lower[8];
  for (std::size_t i = 0; i < extension.size(); ++i) {
    const char c = extension[i];
    lower[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  }
  const std::string_view key(lower, extension.size());
  for (const std::string_view known : scanned_extensions) {
    if (known == key) return true;
  }
  return false;
}

// A growing buffer that is never cleared or zero-filled: reading is the only write to it.
struct Buffer {
  std::unique_ptr<char[]> data;
  std::size_t capacity = 0;

  void reserve(std::size_t size) {
    if (size <= capacity) return;
    std::size_t grown = capacity == 0 ? 1 << 16 : capacity;
    while (grown < size) grown *= 2;
    data.reset(new char[grown]);  // the old contents are not needed
    capacity = grown;
  }
};

struct Totals {
  unsigned long long files = 0;
  unsigned long long bytes = 0;
  unsigned long long failures = 0;
};

void read_whole(const std::string& path, Buffer& buffer, Totals& totals) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    ++totals.failures;
    return;
  }
  struct stat status {};
  if (::fstat(fd, &status) != 0) {
    ::close(fd);
    ++totals.failures;
    return;
  }
  // The announced size plus one byte, so that end of file is seen without growing.
  buffer.reserve(static_cast<std::size_t>(status.st_size) + 1);
  std::size_t filled = 0;
  for (;;) {
    if (filled == buffer.capacity) {
      std::unique_ptr<char[]> old = std::move(buffer.data);
      const std::size_t old_capacity = buffer.capacity;
      buffer.capacity = 0;
      buffer.reserve(old_capacity * 2);
      std::memcpy(buffer.data.get(), old.get(), filled);
    }
    const ssize_t got = ::read(fd, buffer.data.get() + filled, buffer.capacity - filled);
    if (got <= 0) break;
    filled += static_cast<std::size_t>(got);
  }
  ::close(fd);
  ++totals.files;
  totals.bytes += filled;
}

void walk(const std::string& start, Buffer& buffer, Totals& totals, bool list) {
  std::vector<std::string> directories{start};
  while (!directories.empty()) {
    const std::string directory = std::move(directories.back());
    directories.pop_back();
    DIR* const handle = ::opendir(directory.c_str());
    if (handle == nullptr) {
      ++totals.failures;
      continue;
    }
    while (const dirent* entry = ::readdir(handle)) {
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      std::string path = directory + "/" + entry->d_name;
      unsigned char type = entry->d_type;
      if (type == DT_UNKNOWN) {
        struct stat status {};
        if (::lstat(path.c_str(), &status) != 0) continue;
        type = S_ISDIR(status.st_mode) ? DT_DIR : S_ISREG(status.st_mode) ? DT_REG : DT_LNK;
      }
      if (type == DT_DIR) {
        directories.push_back(std::move(path));
      } else if (type == DT_REG && is_scanned(name)) {
        if (list) std::printf("%s\n", path.c_str() + start.size() + 1);
        read_whole(path, buffer, totals);
      }
    }
    ::closedir(handle);
  }
}

}  // namespace

// Usage: kestrix_floor [--list] [DIR]; DIR defaults to the current directory.
int main(int argc, char** argv) {
  bool list = false;
  std::string start = ".";
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--list") {
      list = true;
    } else {
      start = arg;
    }
  }
  Buffer buffer;
  Totals totals;
  walk(start, buffer, totals, list);
  if (!list) {
    std::printf("%llu files, %llu bytes, %llu failures\n", totals.files, totals.bytes,
                totals.failures);
  }
  return totals.failures == 0 ? EXIT_SUCCESS : EXIT_FAILURE;
}
