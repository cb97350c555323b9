// The operating system's own text for an error number, as every message that carries one quotes it.
#pragma once

#include <string>

namespace kestrix {

// "No such file or directory" for ENOENT, and so on.
std::string os_error_text(int error);

}  // namespace kestrix
