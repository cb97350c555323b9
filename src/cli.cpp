// The command line: what kestrix declares to CLI11, the corrections of CLI11's habits that the
// command line must not have, and the conversion of the parse into Cli.
#include "cli.hpp"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <array>
#include <charconv>
#include <memory>
#include <sstream>
#include <utility>

#include "text.hpp"

namespace kestrix {
namespace {

constexpr std::string_view program_name = "kestrix";
constexpr std::string_view about_text = "Trace requirements via [stage->REQ-ID] tags";
// The build gives the version, so it is written once, in CMakeLists.txt.
constexpr std::string_view version_text = "kestrix " KESTRIX_VERSION;
constexpr std::string_view help_name = "help";
constexpr std::string_view help_about = "Print this message or the help of the given subcommand";
constexpr std::string_view help_topic = "SUBCOMMAND";

constexpr std::array<std::string_view, 5> subcommand_names{"list", "trace", "check", "lint",
                                                           "review"};

enum class ArgumentKind { flag, single, repeated, positional };

struct ArgumentDef {
  std::string_view subcommand = {};
  std::string_view id = {};          // the key under which the matches hold its values
  std::string_view name = {};        // "--json"; a positional is named by its value name
  std::string_view value_name = {};  // empty for a flag
  ArgumentKind kind = ArgumentKind::flag;
  std::string_view default_value = {};  // empty: none
  std::string_view help = {};
};

constexpr std::string_view fail_on_help =
    "Lowest priority that fails check. Findings below this level still print but do not change "
    "the exit code. Default: must";

// Per subcommand in declaration order, which is also the order help lists them in.
constexpr std::array<ArgumentDef, 12> argument_defs{{
    {.subcommand = "list",
     .id = "missing",
     .name = "--missing",
     .value_name = "STAGE",
     .kind = ArgumentKind::repeated},
    {.subcommand = "list",
     .id = "req_type",
     .name = "--type",
     .value_name = "TYPE",
     .kind = ArgumentKind::repeated},
    {.subcommand = "list", .id = "json", .name = "--json", .kind = ArgumentKind::flag},
    {.subcommand = "trace",
     .id = "id",
     .name = "ID",
     .value_name = "ID",
     .kind = ArgumentKind::positional},
    {.subcommand = "trace", .id = "json", .name = "--json", .kind = ArgumentKind::flag},
    {.subcommand = "check", .id = "json", .name = "--json", .kind = ArgumentKind::flag},
    {.subcommand = "check",
     .id = "req_type",
     .name = "--type",
     .value_name = "TYPE",
     .kind = ArgumentKind::repeated},
    {.subcommand = "check",
     .id = "fail_on",
     .name = "--fail-on",
     .value_name = "LEVEL",
     .kind = ArgumentKind::single,
     .default_value = "must",
     .help = fail_on_help},
    {.subcommand = "lint", .id = "json", .name = "--json", .kind = ArgumentKind::flag},
    {.subcommand = "lint",
     .id = "changed_since",
     .name = "--changed-since",
     .value_name = "REF",
     .kind = ArgumentKind::single},
    {.subcommand = "review", .id = "json", .name = "--json", .kind = ArgumentKind::flag},
    {.subcommand = "review",
     .id = "changed_since",
     .name = "--changed-since",
     .value_name = "REF",
     .kind = ArgumentKind::single},
}};

void add_argument(CLI::App& command, const ArgumentDef& def) {
  const std::string name(def.name);
  const std::string help(def.help);
  switch (def.kind) {
    case ArgumentKind::flag:
      // A flag takes no value (CLI11 would read "--json=false"), and a second one is an error.
      command.add_flag(name, help)
          ->multi_option_policy(CLI::MultiOptionPolicy::Throw)
          ->disable_flag_override();
      return;
    case ArgumentKind::single: {
      CLI::Option* option = command.add_option(name, help)
                                ->type_name(std::string(def.value_name))
                                ->multi_option_policy(CLI::MultiOptionPolicy::Throw);
      if (!def.default_value.empty()) option->default_str(std::string(def.default_value));
      return;
    }
    case ArgumentKind::repeated:
      command.add_option(name, help)
          ->type_name(std::string(def.value_name))
          ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
      return;
    case ArgumentKind::positional:
      // The name already reads as the value name in help, so no type name is repeated after it.
      command.add_option(name, help)->type_name("")->required();
      return;
  }
}

// Built afresh on each call: the definition is discarded with the parse.
std::unique_ptr<CLI::App> cli_command() {
  auto app = std::make_unique<CLI::App>(std::string(about_text), std::string(program_name));
  for (std::string_view subcommand : subcommand_names) {
    CLI::App* command = app->add_subcommand(std::string(subcommand));
    for (const ArgumentDef& def : argument_defs) {
      if (def.subcommand == subcommand) add_argument(*command, def);
    }
  }
  CLI::App* help = app->add_subcommand(std::string(help_name), std::string(help_about));
  help->add_option(std::string(help_topic))->type_name("");
  app->require_subcommand(1);
  // Set after the subcommands are added, so that they do not inherit it.
  app->set_version_flag("-V,--version", std::string(version_text));
  return app;
}

ParseExit exit_with(const CLI::App& app, const CLI::Error& error) {
  std::ostringstream out;
  std::ostringstream err;
  // CLI11's own exit codes are not ours: help and version succeed, everything else is code 2.
  const int code = app.exit(error, out, err) == 0 ? exit_success : exit_error;
  return ParseExit{.code = code, .out = std::move(out).str(), .err = std::move(err).str()};
}

// The option of the subcommand that arg names, as "--name" alone or "--name=value".
struct OptionUse {
  const ArgumentDef* def = nullptr;
  bool attached = false;  // "--name=value"
};

OptionUse find_option(std::string_view subcommand, std::string_view arg) {
  for (const ArgumentDef& def : argument_defs) {
    if (def.subcommand != subcommand || def.kind == ArgumentKind::positional) continue;
    if (arg == def.name) return {.def = &def, .attached = false};
    if (arg.starts_with(def.name) && arg.size() > def.name.size() && arg[def.name.size()] == '=') {
      return {.def = &def, .attached = true};
    }
  }
  return {};
}

// A value never begins with "-": such a word, "-" alone included, is taken for an option.
bool looks_like_option(std::string_view arg) { return arg.starts_with('-'); }

// Whether CLI11 would take a word that looks like an option for a positional value: it reads "-"
// alone as a positional, "-" before a digit as a negative number, and "-" or "--" before a
// character that cannot begin an option name as no option at all. "trace -5" would then trace a
// requirement "-5".
bool taken_as_value_by_cli11(std::string_view arg) {
  if (!looks_like_option(arg) || arg == "--") return false;
  if (arg.size() == 1) return true;
  const auto begins_name = [](char c) { return c != '-' && c != '!' && c != ' ' && c != '\n'; };
  if (arg[1] == '-') return !begins_name(arg[2]);
  return !begins_name(arg[1]) || (arg[1] >= '0' && arg[1] <= '9');
}

// Such a word reaches CLI11 in a form it reads as an unknown option, so that it fails exactly as
// "-REQ-A" does, and unexpected_words names it as typed. No argument holds a 0xFF byte (every
// argument is valid UTF-8), so the form never meets a word the user typed.
constexpr std::string_view unknown_option_mark = "-\xFF";

std::string as_unknown_option(std::size_t index) {
  std::string word(unknown_option_mark);
  word += std::to_string(index);
  return word;
}

// The word as typed, for a word that as_unknown_option made.
std::string_view as_typed(std::string_view word, const std::vector<std::string>& args) {
  if (!word.starts_with(unknown_option_mark)) return word;
  std::size_t index = 0;
  word.remove_prefix(unknown_option_mark.size());
  std::from_chars(word.data(), word.data() + word.size(), index);
  return args[index];
}

// CLI11 takes the word after an option as its value even when that word is an option, and reads
// "--name=" as "--name" waiting for the next word. Here a value given apart must not look like an
// option, "--name=" gives the empty text, and a flag takes no value, not even an empty one.
// Returns the arguments in CLI11's reversed order.
std::expected<std::vector<std::string>, CLI::ParseError> prepare_arguments(
    const std::vector<std::string>& args) {
  std::vector<std::string> prepared;
  prepared.reserve(args.size() + 1);
  std::optional<std::string_view> subcommand;
  std::size_t index = 0;
  for (; index < args.size(); ++index) {
    const std::string& arg = args[index];
    if (arg == "--") break;  // from here on every word is a positional value
    if (!subcommand) {
      // The top-level command has no option with a value, so its first word that is not an
      // option names the subcommand.
      if (!arg.starts_with('-')) subcommand = arg;
      prepared.push_back(arg);
      continue;
    }
    const OptionUse use = find_option(*subcommand, arg);
    if (use.def == nullptr) {
      prepared.push_back(taken_as_value_by_cli11(arg) ? as_unknown_option(index) : arg);
      continue;
    }
    const std::string name(use.def->name);
    if (use.def->kind == ArgumentKind::flag) {
      if (use.attached) return std::unexpected(CLI::ArgumentMismatch::FlagOverride(name));
      prepared.push_back(arg);
      continue;
    }
    if (use.attached) {
      if (arg.size() == name.size() + 1) {
        prepared.push_back(name);
        prepared.emplace_back();  // CLI11 keeps an empty value given apart
      } else {
        prepared.push_back(arg);
      }
      continue;
    }
    prepared.push_back(arg);
    if (index + 1 < args.size()) {
      if (looks_like_option(args[index + 1])) {
        return std::unexpected(
            CLI::ArgumentMismatch::TypedAtLeast(name, 1, std::string(use.def->value_name)));
      }
      prepared.push_back(args[++index]);
    }
  }
  prepared.insert(prepared.end(), args.begin() + static_cast<std::ptrdiff_t>(index), args.end());
  std::ranges::reverse(prepared);
  return prepared;
}

const CLI::App* find_subcommand(const CLI::App& app, std::string_view name) {
  const auto found =
      app.get_subcommands([&](const CLI::App* command) { return command->get_name() == name; });
  return found.empty() ? nullptr : found.front();
}

// The help subcommand: the help of the top-level command, or of the subcommand named after it.
ParseExit show_help(const CLI::App& app, const CLI::App& help) {
  const CLI::Option* topic = help.get_option(std::string(help_topic));
  if (topic->count() == 0) {
    return ParseExit{
        .code = exit_success,
        .out = app.get_formatter()->make_help(&app, app.get_name(), CLI::AppFormatMode::Normal),
        .err = ""};
  }
  const std::string& name = topic->results().front();
  const CLI::App* command = find_subcommand(app, name);
  if (command == nullptr) return exit_with(app, CLI::ExtrasError(app.get_name(), {name}));
  return ParseExit{.code = exit_success, .out = command->help(app.get_name()), .err = ""};
}

Matches matches_from(const CLI::App& app) {
  Matches matches;
  const std::vector<CLI::App*> chosen = app.get_subcommands();
  if (chosen.empty()) return matches;
  const CLI::App& command = *chosen.front();
  SubcommandMatches subcommand{.name = command.get_name(), .arguments = {}};
  for (const ArgumentDef& def : argument_defs) {
    if (def.subcommand != subcommand.name) continue;
    const CLI::Option* option = command.get_option(std::string(def.name));
    if (def.kind == ArgumentKind::flag) {
      subcommand.arguments.flags.emplace(def.id, option->count() > 0);
    } else if (option->count() > 0) {
      subcommand.arguments.values.emplace(def.id, option->results());
    } else if (!def.default_value.empty()) {
      subcommand.arguments.values.emplace(def.id,
                                          std::vector<std::string>{std::string(def.default_value)});
    }
  }
  matches.subcommand = std::move(subcommand);
  return matches;
}

CLI::ParseError to_parse_error(const CliError& error) {
  switch (error.kind) {
    case CliErrorKind::missing_subcommand:
    case CliErrorKind::missing_required_argument:
      return CLI::RequiredError(error.message, CLI::ExitCodes::RequiredError);
    case CliErrorKind::invalid_subcommand:
      return CLI::ExtrasError(error.message, CLI::ExitCodes::ExtrasError);
  }
  return CLI::ParseError(error.message, CLI::ExitCodes::InvalidError);
}

// ---- Conversion ----

std::vector<std::string> take_all(ArgumentMatches& arguments, std::string_view id) {
  const auto found = arguments.values.find(id);
  if (found == arguments.values.end()) return {};
  std::vector<std::string> values = std::move(found->second);
  arguments.values.erase(found);
  return values;
}

std::optional<std::string> take_one(ArgumentMatches& arguments, std::string_view id) {
  std::vector<std::string> values = take_all(arguments, id);
  if (values.empty()) return std::nullopt;
  return std::move(values.front());
}

CliError missing_argument(std::string_view id) {
  return CliError{
      .kind = CliErrorKind::missing_required_argument,
      .message = "the following required argument was not provided: " + std::string(id)};
}

std::expected<std::string, CliError> take_required(ArgumentMatches& arguments,
                                                   std::string_view id) {
  std::optional<std::string> value = take_one(arguments, id);
  if (!value) return std::unexpected(missing_argument(id));
  return *std::move(value);
}

std::expected<bool, CliError> take_flag(ArgumentMatches& arguments, std::string_view id) {
  const auto found = arguments.flags.find(id);
  if (found == arguments.flags.end()) return std::unexpected(missing_argument(id));
  const bool value = found->second;
  arguments.flags.erase(found);
  return value;
}

std::expected<Commands, CliError> list_from(ArgumentMatches& arguments) {
  List list;
  list.missing = take_all(arguments, "missing");
  list.req_type = take_all(arguments, "req_type");
  auto json = take_flag(arguments, "json");
  if (!json) return std::unexpected(std::move(json.error()));
  list.json = *json;
  return list;
}

std::expected<Commands, CliError> trace_from(ArgumentMatches& arguments) {
  auto id = take_required(arguments, "id");
  if (!id) return std::unexpected(std::move(id.error()));
  auto json = take_flag(arguments, "json");
  if (!json) return std::unexpected(std::move(json.error()));
  return Trace{.id = *std::move(id), .json = *json};
}

std::expected<Commands, CliError> check_from(ArgumentMatches& arguments) {
  auto json = take_flag(arguments, "json");
  if (!json) return std::unexpected(std::move(json.error()));
  std::vector<std::string> req_type = take_all(arguments, "req_type");
  auto fail_on = take_required(arguments, "fail_on");
  if (!fail_on) return std::unexpected(std::move(fail_on.error()));
  return Check{.json = *json, .req_type = std::move(req_type), .fail_on = *std::move(fail_on)};
}

std::expected<Commands, CliError> lint_from(ArgumentMatches& arguments) {
  auto json = take_flag(arguments, "json");
  if (!json) return std::unexpected(std::move(json.error()));
  return Lint{.json = *json, .changed_since = take_one(arguments, "changed_since")};
}

std::expected<Commands, CliError> review_from(ArgumentMatches& arguments) {
  auto json = take_flag(arguments, "json");
  if (!json) return std::unexpected(std::move(json.error()));
  return Review{.json = *json, .changed_since = take_one(arguments, "changed_since")};
}

struct SubcommandConversion {
  std::string_view name;
  std::expected<Commands, CliError> (*convert)(ArgumentMatches&);
};

constexpr std::array<SubcommandConversion, 5> conversions{{
    {"list", list_from},
    {"trace", trace_from},
    {"check", check_from},
    {"lint", lint_from},
    {"review", review_from},
}};

}  // namespace

std::expected<Commands, CliError> commands_from_matches(Matches matches) {
  if (!matches.subcommand) {
    return std::unexpected(
        CliError{.kind = CliErrorKind::missing_subcommand,
                 .message = "a subcommand is required but one was not provided"});
  }
  SubcommandMatches subcommand = std::move(*matches.subcommand);
  matches.subcommand.reset();
  for (const SubcommandConversion& conversion : conversions) {
    if (subcommand.name == conversion.name) return conversion.convert(subcommand.arguments);
  }
  return std::unexpected(
      CliError{.kind = CliErrorKind::invalid_subcommand,
               .message = "the subcommand '" + subcommand.name + "' wasn't recognized"});
}

std::expected<Cli, CliError> cli_from_matches(Matches matches) {
  auto command = commands_from_matches(std::move(matches));
  if (!command) return std::unexpected(std::move(command.error()));
  return Cli{.command = *std::move(command)};
}

// The words a command did not expect, as and in the order they were typed; CLI11 keeps them
// reversed.
CLI::ExtrasError unexpected_words(const CLI::App& command, const std::vector<std::string>& args) {
  std::vector<std::string> words = command.remaining();
  std::ranges::reverse(words);
  for (std::string& word : words) word = std::string(as_typed(word, args));
  return CLI::ExtrasError(command.get_name(), std::move(words));
}

std::variant<Cli, ParseExit> parse_cli(const std::vector<std::string>& args) {
  const std::unique_ptr<CLI::App> app = cli_command();
  if (args.empty()) return ParseExit{.code = exit_error, .out = "", .err = app->help()};
  for (const std::string& arg : args) {
    if (!is_valid_utf8(arg)) {
      return exit_with(*app, CLI::ParseError("Invalid UTF-8 in argument: " + lossy_utf8(arg),
                                             CLI::ExitCodes::ValidationError));
    }
  }
  auto prepared = prepare_arguments(args);
  if (!prepared) return exit_with(*app, prepared.error());
  try {
    app->parse(*prepared);
  } catch (const CLI::RequiredError& error) {
    // CLI11 checks the required subcommand before it reports unexpected words, so a mistyped
    // subcommand would read as a missing one.
    if (app->get_subcommands().empty() && !app->remaining().empty()) {
      return exit_with(*app, unexpected_words(*app, args));
    }
    return exit_with(*app, error);
  } catch (const CLI::ParseError& error) {
    // CLI11 names unexpected words back to front. Its ExtrasError is told apart by its exit
    // code, since it carries the command's name where other errors carry their kind.
    if (error.get_exit_code() == static_cast<int>(CLI::ExitCodes::ExtrasError)) {
      if (!app->remaining().empty()) return exit_with(*app, unexpected_words(*app, args));
      for (const CLI::App* subcommand : app->get_subcommands()) {
        if (!subcommand->remaining().empty()) {
          return exit_with(*app, unexpected_words(*subcommand, args));
        }
      }
    }
    return exit_with(*app, error);
  }
  if (const CLI::App* help = find_subcommand(*app, help_name); help->parsed()) {
    return show_help(*app, *help);
  }
  auto cli = cli_from_matches(matches_from(*app));
  if (!cli) {
    const std::unique_ptr<CLI::App> fresh = cli_command();
    return exit_with(*fresh, to_parse_error(cli.error()));
  }
  return *std::move(cli);
}

}  // namespace kestrix
