// The command line: the definition of kestrix's subcommands and options, and its parse into Cli.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace kestrix {

// Exit codes of the process, named once.
inline constexpr int exit_success = 0;
inline constexpr int exit_findings = 1;
inline constexpr int exit_error = 2;

inline constexpr const char* kestrix_version = "0.1.2";

struct List {
  std::vector<std::string> missing;
  std::vector<std::string> req_type;
  bool json = false;
  bool operator==(const List&) const = default;
};

struct Trace {
  std::string id;
  bool json = false;
  bool operator==(const Trace&) const = default;
};

struct Check {
  bool json = false;
  std::vector<std::string> req_type;
  std::string fail_on = "must";
  bool operator==(const Check&) const = default;
};

struct Lint {
  bool json = false;
  std::optional<std::string> changed_since;
  bool operator==(const Lint&) const = default;
};

struct Review {
  bool json = false;
  std::optional<std::string> changed_since;
  bool operator==(const Review&) const = default;
};

using Commands = std::variant<List, Trace, Check, Lint, Review>;

struct Cli {
  Commands command;
  bool operator==(const Cli&) const = default;
};

// What the parser does instead of returning a Cli: help, version or an error, with the text it
// prints on each stream and the process exit code.
struct ParseExit {
  int code = exit_error;
  std::string out;
  std::string err;
  bool operator==(const ParseExit&) const = default;
};

// Parses the arguments after the program name. Values reach Cli exactly as typed.
std::variant<Cli, ParseExit> parse_cli(const std::vector<std::string>& args);

}  // namespace kestrix
