// UTF-8 text: whole-file reads, validation, lossy decoding, White_Space, and one-line quoting.
#include "text.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>
#include <stdexcept>

#include "os_error.hpp"
#include "simd.hpp"

namespace kestrix {
namespace {

// Closes the descriptor on every path out of read_text_file.
struct FileDescriptor {
  int fd;
  ~FileDescriptor() {
    if (fd >= 0) ::close(fd);
  }
};

// Length of the valid UTF-8 sequence at bytes[i], or 0 when none starts there. Rejects overlong
// forms, surrogates and values above U+10FFFF, as the standard requires.
std::size_t valid_sequence_length(std::string_view bytes, std::size_t i) {
  const auto byte = [&](std::size_t k) -> unsigned { return static_cast<unsigned char>(bytes[k]); };
  const std::size_t left = bytes.size() - i;
  const unsigned b0 = byte(i);
  if (b0 < 0x80) return 1;
  const auto continuation = [&](std::size_t k) { return (byte(k) & 0xC0) == 0x80; };
  if (b0 >= 0xC2 && b0 <= 0xDF) return left >= 2 && continuation(i + 1) ? 2 : 0;
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    if (left < 3) return 0;
    const unsigned b1 = byte(i + 1);
    const bool second_ok = b0 == 0xE0   ? (b1 >= 0xA0 && b1 <= 0xBF)
                           : b0 == 0xED ? (b1 >= 0x80 && b1 <= 0x9F)
                                        : (b1 & 0xC0) == 0x80;
    return second_ok && continuation(i + 2) ? 3 : 0;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    if (left < 4) return 0;
    const unsigned b1 = byte(i + 1);
    const bool second_ok = b0 == 0xF0   ? (b1 >= 0x90 && b1 <= 0xBF)
                           : b0 == 0xF4 ? (b1 >= 0x80 && b1 <= 0x8F)
                                        : (b1 & 0xC0) == 0x80;
    return second_ok && continuation(i + 2) && continuation(i + 3) ? 4 : 0;
  }
  return 0;
}

// Length of the longest prefix of an invalid sequence at bytes[i] that could still have begun a
// valid one (at least 1): one U+FFFD stands for it, as the Unicode "maximal subpart" rule asks.
std::size_t invalid_prefix_length(std::string_view bytes, std::size_t i) {
  const auto byte = [&](std::size_t k) -> unsigned { return static_cast<unsigned char>(bytes[k]); };
  const unsigned b0 = byte(i);
  std::size_t expected = 0;
  unsigned low = 0x80, high = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    expected = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    expected = 3;
    if (b0 == 0xE0) low = 0xA0;
    if (b0 == 0xED) high = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    expected = 4;
    if (b0 == 0xF0) low = 0x90;
    if (b0 == 0xF4) high = 0x8F;
  } else {
    return 1;
  }
  std::size_t length = 1;
  for (; length < expected && i + length < bytes.size(); ++length) {
    const unsigned b = byte(i + length);
    const bool ok = length == 1 ? (b >= low && b <= high) : (b & 0xC0) == 0x80;
    if (!ok) break;
  }
  return length;
}

// Whether text[i] begins U+0080..U+009F, written 0xC2 then the code point. 0xC2 is never a
// continuation byte, so the pair is that character even in text that is not valid UTF-8.
bool starts_c1_control(std::string_view text, std::size_t i) {
  if (static_cast<unsigned char>(text[i]) != 0xC2 || i + 1 >= text.size()) return false;
  const auto second = static_cast<unsigned char>(text[i + 1]);
  return second >= 0x80 && second <= 0x9F;
}

}  // namespace

std::expected<void, std::string> read_text_file(const std::filesystem::path& path,
                                                std::string& buffer) {
  return read_text_file(path.c_str(), buffer);
}

std::expected<void, std::string> read_text_file(const char* path, std::string& buffer) {
  buffer.clear();
  // Opened non-blocking, so that a FIFO without a writer cannot hang the open; then read
  // blocking, so that a FIFO's writer is read to its end rather than cut off at a pause. Reads
  // of a regular file never wait, so the two calls that switch the mode are spared for one.
  const FileDescriptor file{::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK)};
  if (file.fd < 0) return std::unexpected(os_error_text(errno));
  struct stat status {};
  if (::fstat(file.fd, &status) != 0) return std::unexpected(os_error_text(errno));
  if (!S_ISREG(status.st_mode)) {
    const int flags = ::fcntl(file.fd, F_GETFL);
    if (flags < 0 || ::fcntl(file.fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
      return std::unexpected(os_error_text(errno));
    }
  }
  // A path may be a symbolic link to a device, which has no end (/dev/zero) or waits for input
  // (a terminal): reading it whole would exhaust memory or hang.
  if (S_ISCHR(status.st_mode) || S_ISBLK(status.st_mode)) {
    return std::unexpected(std::string(not_a_file_message));
  }
  // One read of the announced size, then reads until end of file for a file that grew; the
  // buffer is sized without being filled first, as the reads overwrite it. A size beyond what
  // memory holds is a read error like any other, not an end of the process.
  std::size_t filled = 0;
  int error = 0;
  try {
    const std::size_t size = S_ISREG(status.st_mode) ? static_cast<std::size_t>(status.st_size) : 0;
    bool at_end = false;
    for (std::size_t capacity = size + 1; !at_end; capacity *= 2) {
      buffer.resize_and_overwrite(capacity, [&](char* data, std::size_t) {
        while (filled < capacity) {
          const ssize_t got = ::read(file.fd, data + filled, capacity - filled);
          if (got < 0 && errno == EINTR) continue;
          if (got <= 0) {
            if (got < 0) error = errno;
            at_end = true;
            break;
          }
          filled += static_cast<std::size_t>(got);
        }
        return filled;
      });
    }
  } catch (const std::bad_alloc&) {
    buffer = std::string();
    return std::unexpected(os_error_text(ENOMEM));
  } catch (const std::length_error&) {
    buffer = std::string();
    return std::unexpected(os_error_text(ENOMEM));
  }
  if (error != 0) {
    buffer.clear();
    return std::unexpected(os_error_text(error));
  }
  if (!is_valid_utf8(buffer)) {
    buffer.clear();
    return std::unexpected(std::string(invalid_utf8_message));
  }
  return {};
}

std::expected<std::string, std::string> read_text_file(const std::filesystem::path& path) {
  std::string text;
  auto read = read_text_file(path, text);
  if (!read) return std::unexpected(std::move(read.error()));
  return text;
}

bool is_valid_utf8(std::string_view bytes) {
  std::size_t i = 0;
  const std::size_t n = bytes.size();
  while (i < n) {
    // Most text is ASCII: skip it 64 bytes at a time, then eight at a time.
#if KESTRIX_SSE2
    while (i + 64 <= n) {
      const auto load = [&](std::size_t at) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes.data() + at));
      };
      const __m128i any = _mm_or_si128(_mm_or_si128(load(i), load(i + 16)),
                                       _mm_or_si128(load(i + 32), load(i + 48)));
      if (_mm_movemask_epi8(any) != 0) break;  // a byte with its high bit set
      i += 64;
    }
#endif
    while (i + 8 <= n) {
      std::uint64_t block;
      std::memcpy(&block, bytes.data() + i, 8);
      if (block & 0x8080808080808080ULL) break;
      i += 8;
    }
    if (i >= n) break;
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    const std::size_t length = valid_sequence_length(bytes, i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

std::string lossy_utf8(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string text;
  text.reserve(bytes.size() + 16);
  std::size_t i = 0;
  while (i < bytes.size()) {
    const std::size_t length = valid_sequence_length(bytes, i);
    if (length > 0) {
      text.append(bytes.substr(i, length));
      i += length;
    } else {
      text.append("\xEF\xBF\xBD");
      i += invalid_prefix_length(bytes, i);
    }
  }
  return text;
}

Decoded decode_utf8(std::string_view text, std::size_t index) {
  const auto byte = [&](std::size_t k) -> char32_t {
    return static_cast<unsigned char>(text[index + k]);
  };
  const char32_t b0 = byte(0);
  if (b0 < 0x80) return {b0, 1};
  if (b0 < 0xE0) return {((b0 & 0x1F) << 6) | (byte(1) & 0x3F), 2};
  if (b0 < 0xF0) return {((b0 & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F), 3};
  return {
      ((b0 & 0x07) << 18) | ((byte(1) & 0x3F) << 12) | ((byte(2) & 0x3F) << 6) | (byte(3) & 0x3F),
      4};
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

bool contains_white_space(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    // Tags are ASCII: the space and the controls from tab to carriage return are its only white
    // space, so a character is decoded only where a byte is not ASCII.
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      if (c == ' ' || (c >= '\t' && c <= '\r')) return true;
      ++i;
      continue;
    }
    const Decoded d = decode_utf8(text, i);
    if (is_white_space(d.value)) return true;
    i += d.length;
  }
  return false;
}

std::string_view trim_white_space_start(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const Decoded d = decode_utf8(text, i);
    if (!is_white_space(d.value)) break;
    i += d.length;
  }
  return text.substr(i);
}

std::string_view trim_white_space_end(std::string_view text) {
  std::size_t end = 0;
  for (std::size_t i = 0; i < text.size();) {
    const Decoded d = decode_utf8(text, i);
    i += d.length;
    if (!is_white_space(d.value)) end = i;
  }
  return text.substr(0, end);
}

std::string_view trim_white_space(std::string_view text) {
  return trim_white_space_end(trim_white_space_start(text));
}

void append_escaped(std::string& out, std::string_view text, std::string_view backslashed) {
  const auto append_code = [&out](unsigned code) {
    constexpr std::string_view hex = "0123456789abcdef";
    out += "\\u{";
    if (code >= 0x10) out += hex[code >> 4];
    out += hex[code & 0xF];
    out += '}';
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const auto byte = static_cast<unsigned char>(c);
    if (backslashed.find(c) != std::string_view::npos) {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\r') {
      out += "\\r";
    } else if (byte < 0x20 || byte == 0x7F) {
      append_code(byte);
    } else if (starts_c1_control(text, i)) {
      ++i;
      append_code(static_cast<unsigned char>(text[i]));
    } else {
      out += c;
    }
  }
}

std::string one_line(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_escaped(out, text, "");
  return out;
}

}  // namespace kestrix
