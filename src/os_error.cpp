/*
 * Turns an operating system error number into the system's own message text through
 * std::system_category.
 */
#include "os_error.hpp"

#include <system_error>

namespace kestrix {

std::string os_error_text(int error) {
  return std::error_code(error, std::system_category()).message();
}

}  // namespace kestrix
