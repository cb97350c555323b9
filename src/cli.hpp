// The command line: the definition of kestrix's subcommands and options, and its parse into Cli.
#pragma once

#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace kestrix {

// Exit codes of the process, named once.
inline constexpr int exit_success = 0;
inline constexpr int exit_findings = 1;
inline constexpr int exit_error = 2;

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

// What the parser found, in a form of our own: the chosen subcommand's name and the values of its
// arguments under their argument ids. An argument that was not given and has no default has no
// entry; a flag has an entry whether given or not.
struct ArgumentMatches {
  std::map<std::string, std::vector<std::string>, std::less<>> values;
  std::map<std::string, bool, std::less<>> flags;
  bool operator==(const ArgumentMatches&) const = default;
};

struct SubcommandMatches {
  std::string name;
  ArgumentMatches arguments;
  bool operator==(const SubcommandMatches&) const = default;
};

struct Matches {
  std::optional<SubcommandMatches> subcommand;
  bool operator==(const Matches&) const = default;
};

// A conversion error; after a successful parse none occurs, since the definition guarantees a
// subcommand, a value for every flag, the trace id and the --fail-on default.
enum class CliErrorKind { missing_subcommand, missing_required_argument, invalid_subcommand };

struct CliError {
  CliErrorKind kind = CliErrorKind::missing_subcommand;
  std::string message;
  bool operator==(const CliError&) const = default;
};

// Both take the values out of the matches they are handed.
std::expected<Cli, CliError> cli_from_matches(Matches matches);
std::expected<Commands, CliError> commands_from_matches(Matches matches);

}  // namespace kestrix
