// The walk over one scan root with POSIX calls, and the repository-relative form of the paths it
// produces.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "scan_kinds.hpp"

namespace kestrix {

// Walks start (a path) in the file system's order, a directory before its contents, without
// following a symbolic link below start, and calls on_file(path, kind) for each regular file of a
// known kind and on_failure(path, error) for each entry that could not be examined or listed.
// Entries that are neither directories nor such files are passed over, as are FIFOs and sockets,
// which might block. An explicit stack keeps a deep tree off the call stack, and each directory is
// read whole and closed before its children are visited, so at most one directory is open at a
// time.
void walk(const std::string& start,
          const std::function<void(const std::string&, FileKind)>& on_file,
          const std::function<void(const std::string&, int)>& on_failure);

// The components of a path the walk produced that lie below root, "/" between them (all of them
// when path is not below root), as UTF-8 with U+FFFD for each invalid sequence.
std::string rel_path(std::string_view root, std::string_view path);

}  // namespace kestrix
