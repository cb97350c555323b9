// The walk over one scan root with POSIX calls, and the repository-relative form of the paths it
// produces.
#include "scan_walk.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <utility>
#include <variant>
#include <vector>

#include "text.hpp"

namespace kestrix {
namespace {

constexpr std::size_t npos = std::string_view::npos;

struct PathComponents {
  bool absolute = false;
  std::vector<std::string_view> names;
};

// Splits as the platform parses paths: repeated and trailing separators count for nothing and a
// "." is dropped, except as the first component of a relative path.
PathComponents components(std::string_view path) {
  PathComponents result{.absolute = path.starts_with('/'), .names = {}};
  bool first = true;
  while (!path.empty()) {
    const std::size_t slash = path.find('/');
    const std::string_view name = path.substr(0, slash);
    if (!name.empty() && (name != "." || (first && !result.absolute))) {
      result.names.push_back(name);
    }
    first = false;
    if (slash == npos) break;
    path.remove_prefix(slash + 1);
  }
  return result;
}

struct PendingDirectory {};
struct PendingFile {
  FileKind kind;
};
struct PendingFailure {
  int error;
};

// An item of the walk not yet handed out: its full path and what it is.
struct Pending {
  std::string path;
  std::variant<PendingDirectory, PendingFile, PendingFailure> what;
};

enum class LinkHandling { follow, no_follow };
enum class EntryType { directory, regular, other };

EntryType entry_type(unsigned char d_type) {
  if (d_type == DT_DIR) return EntryType::directory;
  if (d_type == DT_REG) return EntryType::regular;
  return EntryType::other;
}

std::string child_path(std::string_view parent, std::string_view name) {
  std::string path;
  path.reserve(parent.size() + 1 + name.size());
  path.append(parent);
  if (!path.ends_with('/')) path += '/';
  path.append(name);
  return path;
}

}  // namespace

std::string rel_path(std::string_view root, std::string_view path) {
  const PathComponents base = components(root);
  const PathComponents full = components(path);
  std::size_t skip = 0;
  if (base.absolute == full.absolute && base.names.size() <= full.names.size() &&
      std::equal(base.names.begin(), base.names.end(), full.names.begin())) {
    skip = base.names.size();
  }
  std::string text;
  for (std::size_t i = skip; i < full.names.size(); ++i) {
    if (i > skip) text += '/';
    text.append(full.names[i]);
  }
  return lossy_utf8(text);
}

void walk(const std::string& start,
          const std::function<void(const std::string&, FileKind)>& on_file,
          const std::function<void(const std::string&, int)>& on_failure) {
  struct stat status {};
  if (::lstat(start.c_str(), &status) != 0) {
    on_failure(start, errno);
    return;
  }
  if (S_ISREG(status.st_mode)) {
    if (const auto kind = kind_of_path(start)) on_file(start, *kind);
    return;
  }
  // The start entry is a link, skipped as such, but a link to a directory is still descended.
  if (S_ISLNK(status.st_mode) &&
      (::stat(start.c_str(), &status) != 0 || !S_ISDIR(status.st_mode))) {
    return;
  }
  if (!S_ISDIR(status.st_mode)) return;

  std::vector<Pending> pending;
  const auto list = [&](const std::string& directory, LinkHandling links) {
    const int flags =
        O_RDONLY | O_DIRECTORY | O_CLOEXEC | (links == LinkHandling::no_follow ? O_NOFOLLOW : 0);
    const int fd = ::open(directory.c_str(), flags);
    if (fd < 0) {
      on_failure(directory, errno);
      return;
    }
    DIR* const handle = ::fdopendir(fd);
    if (handle == nullptr) {
      const int error = errno;
      ::close(fd);
      on_failure(directory, error);
      return;
    }
    const std::size_t first = pending.size();
    int error = 0;
    for (;;) {
      errno = 0;
      const dirent* entry = ::readdir(handle);
      if (entry == nullptr) {
        error = errno;
        break;
      }
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      EntryType type = entry_type(entry->d_type);
      if (entry->d_type == DT_UNKNOWN) {
        // Some file systems leave the type to a separate look-up.
        std::string path = child_path(directory, name);
        struct stat child {};
        if (::lstat(path.c_str(), &child) != 0) {
          pending.push_back({std::move(path), PendingFailure{errno}});
          continue;
        }
        type = S_ISDIR(child.st_mode)   ? EntryType::directory
               : S_ISREG(child.st_mode) ? EntryType::regular
                                        : EntryType::other;
      }
      if (type == EntryType::directory) {
        pending.push_back({child_path(directory, name), PendingDirectory{}});
      } else if (type == EntryType::regular) {
        // Files we will not scan are never even named.
        if (const auto kind = kind_of_name(name)) {
          pending.push_back({child_path(directory, name), PendingFile{*kind}});
        }
      }
    }
    ::closedir(handle);
    std::reverse(pending.begin() + static_cast<std::ptrdiff_t>(first), pending.end());
    // A listing cut short is reported after the entries it did give.
    if (error != 0) {
      pending.insert(pending.begin() + static_cast<std::ptrdiff_t>(first),
                     {directory, PendingFailure{error}});
    }
  };

  list(start, LinkHandling::follow);
  while (!pending.empty()) {
    Pending item = std::move(pending.back());
    pending.pop_back();
    if (std::holds_alternative<PendingDirectory>(item.what)) {
      list(item.path, LinkHandling::no_follow);
    } else if (const auto* file = std::get_if<PendingFile>(&item.what)) {
      on_file(item.path, file->kind);
    } else {
      on_failure(item.path, std::get<PendingFailure>(item.what).error);
    }
  }
}

}  // namespace kestrix
