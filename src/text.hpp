// UTF-8 text: reading whole files as UTF-8, validation, lossy decoding, the Unicode White_Space
// set, and the escaping of outside text quoted in a message. Shared by the manifest, the scan,
// the run and the git scoping.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace kestrix {

inline constexpr std::string_view invalid_utf8_message = "stream did not contain valid UTF-8";
// The read failure of a device (a character or block special file) given where a file belongs.
inline constexpr std::string_view not_a_file_message = "not a regular file";

// Reads the whole file into buffer, replacing what it held; the buffer's capacity is reused, so
// a caller that reads many files keeps one allocation. Fails with the operating system's text,
// with not_a_file_message for a device, or with invalid_utf8_message when the bytes are not valid
// UTF-8.
std::expected<void, std::string> read_text_file(const std::filesystem::path& path,
                                                std::string& buffer);
// The same for a path held as text, which spares building a std::filesystem::path per file.
std::expected<void, std::string> read_text_file(const char* path, std::string& buffer);
std::expected<std::string, std::string> read_text_file(const std::filesystem::path& path);

bool is_valid_utf8(std::string_view bytes);

// Valid UTF-8 with every invalid sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// Decodes the scalar value that starts at text[index] and returns it with its length in bytes.
// The text must be valid UTF-8 and index < text.size().
struct Decoded {
  char32_t value;
  std::size_t length;
};
Decoded decode_utf8(std::string_view text, std::size_t index);

// The Unicode White_Space property.
bool is_white_space(char32_t c);
// Whether the valid UTF-8 text holds a White_Space character anywhere.
bool contains_white_space(std::string_view text);
// The valid UTF-8 text without White_Space at its start, its end, or both ends; views into text.
std::string_view trim_white_space_start(std::string_view text);
std::string_view trim_white_space_end(std::string_view text);
std::string_view trim_white_space(std::string_view text);

// Appends text to out with a backslash before each of the characters in backslashed, and every
// control character (C0, DEL, C1) as an escape: "\n", "\t", "\r", or "\u{1b}" and the like. A
// message that quotes outside text stays on its one line on standard error.
void append_escaped(std::string& out, std::string_view text, std::string_view backslashed);
// The text with its control characters escaped as above; backslashes stay as they are, so every
// other byte is kept.
std::string one_line(std::string_view text);

}  // namespace kestrix
