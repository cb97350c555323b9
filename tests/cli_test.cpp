/*
 * Checks the command-line layer in two stages. parse_cli turns a word list into either a Cli,
 * whose command is a List, Check, Trace, Lint or Review, or a ParseExit that carries an exit code
 * and the texts for standard output and standard error. cli_from_matches turns a Matches record (a
 * subcommand name plus values and flags keyed by argument id) into a Cli or a CliError. The
 * parse_cli tests compare whole results, so a value must arrive exactly as typed and a refusal
 * must leave standard output empty. The cli_from_matches tests feed hand-built matches that
 * parsing would not produce, to reach its guards.
 */
#include "cli.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "test_util.hpp"

namespace kestrix {

// GoogleTest uses a PrintTo overload for the type when it prints a failed comparison, so a
// mismatch shows code, out and err as text rather than raw bytes.
void PrintTo(const ParseExit& exit, std::ostream* os) {
  *os << "ParseExit{code=" << exit.code << ", out=\"" << exit.out << "\", err=\"" << exit.err
      << "\"}";
}

namespace {

// Used for word lists that must stop in the parser. If they parse into a Cli instead, ADD_FAILURE
// records a failure without ending the test. The caller then gets a value-initialized ParseExit
// and goes on to its other cases.
ParseExit parse_exit(const std::vector<std::string>& args) {
  auto parsed = parse_cli(args);
  if (auto* exit = std::get_if<ParseExit>(&parsed)) return *exit;
  ADD_FAILURE() << "parsed into a Cli";
  return {};
}

// Each word is bracketed so that empty words and spaces stay visible in the scoped trace:
// {"trace", ""} gives "[trace][]" and {" doc "} gives "[ doc ]".
std::string joined(const std::vector<std::string>& args) {
  std::string text;
  for (const std::string& arg : args) text += "[" + arg + "]";
  return text;
}

// Repeated options accumulate in typed order with duplicates kept, so "--type FR --type FR" gives
// {"FR", "FR"}. "--opt=" yields an empty value. The text after "=" is the value even when it looks
// like an option, as in "--fail-on=--json". After "--", a dash word becomes the id. --fail-on
// defaults to "must" and keeps its case here, since its level is judged later, in the run.
TEST(ParseCli, ValuesReachCliAsTyped) {
  struct Case {
    std::vector<std::string> args;
    Commands command;
  };
  const Case cases[] = {
      {{"list"}, List{}},
      {{"list", "--missing", "doc", "--missing", "unit", "--type", "FR"},
       List{.missing = {"doc", "unit"}, .req_type = {"FR"}, .json = false}},
      // no splitting at commas, no list syntax, no trimming
      {{"list", "--missing", "doc,unit", "--type", "[A,B]", "--missing", " doc "},
       List{.missing = {"doc,unit", " doc "}, .req_type = {"[A,B]"}, .json = false}},
      {{"list", "--missing=", "--json", "--type="},
       List{.missing = {""}, .req_type = {""}, .json = true}},
      {{"list", "--missing=a=b", "--missing", ""}, List{.missing = {"a=b", ""}, .req_type = {}}},
      {{"list", "--missing", "trace"}, List{.missing = {"trace"}, .req_type = {}}},
      {{"check"}, Check{.json = false, .req_type = {}, .fail_on = "must"}},
      {{"check", "--fail-on", "MUST", "--type", "FR", "--type", "FR", "--json"},
       Check{.json = true, .req_type = {"FR", "FR"}, .fail_on = "MUST"}},
      {{"check", "--fail-on="}, Check{.req_type = {}, .fail_on = ""}},
      {{"check", "--fail-on=--json"}, Check{.req_type = {}, .fail_on = "--json"}},
      {{"trace", "REQ-A", "--json"}, Trace{.id = "REQ-A", .json = true}},
      {{"trace", "--", "-x"}, Trace{.id = "-x"}},
      {{"trace", ""}, Trace{.id = ""}},
      {{"trace", "REQ-é — x"}, Trace{.id = "REQ-é — x"}},
      {{"lint"}, Lint{.json = false, .changed_since = std::nullopt}},
      {{"lint", "--json", "--changed-since=HEAD~1"}, Lint{.json = true, .changed_since = "HEAD~1"}},
      {{"lint", "--changed-since="}, Lint{.changed_since = ""}},
      {{"review", "--changed-since", "main"}, Review{.json = false, .changed_since = "main"}},
      {{"review", "--json"}, Review{.json = true, .changed_since = std::nullopt}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(joined(c.args));
    auto parsed = parse_cli(c.args);
    // ASSERT ends the whole test at the first case that does not parse into a Cli, and prints the
    // parser's error text.
    ASSERT_TRUE(std::holds_alternative<Cli>(parsed)) << std::get<ParseExit>(parsed).err;
    // The whole Cli is compared, so any option left at a value other than its default also fails
    // the case.
    EXPECT_EQ(std::get<Cli>(parsed), Cli{.command = c.command});
  }
}

// Both spellings must give the version line on standard output with success and nothing on
// standard error.
TEST(ParseCli, VersionGoesToStandardOutput) {
  EXPECT_EQ(parse_exit({"--version"}),
            (ParseExit{.code = exit_success, .out = "kestrix 0.1.2\n", .err = ""}));
  EXPECT_EQ(parse_exit({"-V"}),
            (ParseExit{.code = exit_success, .out = "kestrix 0.1.2\n", .err = ""}));
}

// The three spellings of top-level help must give identical results. With no words at all, the
// same text goes to standard error instead, with exit_error and an empty standard output.
TEST(ParseCli, NoArgumentsShowTheTopLevelHelpAsAnError) {
  const ParseExit help = parse_exit({"help"});
  EXPECT_EQ(help.code, exit_success);
  EXPECT_FALSE(help.out.empty());
  EXPECT_EQ(help.err, "");
  EXPECT_EQ(parse_exit({"--help"}), help);
  EXPECT_EQ(parse_exit({"-h"}), help);
  EXPECT_EQ(parse_exit({}), (ParseExit{.code = exit_error, .out = "", .err = help.out}));
}

// For each subcommand, "help NAME", "NAME --help" and "NAME -h" must give the same successful help
// text on standard output.
TEST(ParseCli, HelpOfASubcommandIsTheSameEveryWay) {
  for (std::string_view name : {"list", "trace", "check", "lint", "review"}) {
    SCOPED_TRACE(name);
    const ParseExit help = parse_exit({"help", std::string(name)});
    EXPECT_EQ(help.code, exit_success);
    EXPECT_FALSE(help.out.empty());
    EXPECT_EQ(help.err, "");
    EXPECT_EQ(parse_exit({std::string(name), "--help"}), help);
    EXPECT_EQ(parse_exit({std::string(name), "-h"}), help);
  }
}

// The option lines of a help text: each option's names and its help text, if any.
std::vector<std::pair<std::string, std::string>> option_lines(std::string_view help) {
  // Only lines whose first non-blank text is "--" count, so usage lines, headings and any wrapped
  // text of a help line are skipped.
  std::vector<std::pair<std::string, std::string>> options;
  while (!help.empty()) {
    const std::size_t end = help.find('\n');
    std::string_view line = help.substr(0, end);
    // The last line may have no line feed; in that case the rest of the text is consumed so the
    // loop ends.
    help.remove_prefix(end == std::string_view::npos ? help.size() : end + 1);
    const std::size_t start = line.find_first_not_of(' ');
    if (start == std::string_view::npos || !line.substr(start).starts_with("--")) continue;
    line.remove_prefix(start);
    // The names end at the first space. On a line such as "--fail-on LEVEL  Lowest...", the names
    // are "--fail-on"; with no space at all, the whole line is taken.
    const std::size_t names_end = line.find(' ');
    // The help text begins after the first run of two spaces. On "--fail-on LEVEL  Lowest..." it
    // starts at "Lowest". A line with no double space gets an empty text.
    const std::size_t text_start = line.find("  ");
    const std::size_t text = text_start == std::string_view::npos
                                 ? std::string_view::npos
                                 : line.find_first_not_of(' ', text_start);
    options.emplace_back(std::string(line.substr(0, names_end)),
                         text == std::string_view::npos ? "" : std::string(line.substr(text)));
  }
  return options;
}

// The list must be exactly these three options, in this order. Only --fail-on has a help text,
// matched whole, including its default.
TEST(ParseCli, HelpOfCheckListsItsOptionsInOrder) {
  const ParseExit help = parse_exit({"help", "check"});
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"--json", ""},
      {"--type", ""},
      {"--fail-on",
       "Lowest priority that fails check. Findings below this level still print but do not change "
       "the exit code. Default: must"},
  };
  EXPECT_EQ(option_lines(help.out), expected);
}

TEST(ParseCli, MalformedCommandLinesFailWithCodeTwo) {
  const std::vector<std::string> cases[] = {
      {"lis"},  // no prefix matching of subcommands
      {"frobnicate"},
      {"--json", "list"},     // the top level has no --json
      {"list", "--version"},  // the version is the top level's only
      {"list", "-V"},
      {"list", "--jso"},  // no prefix matching of options
      {"list", "--JSON"},
      {"list", "--json", "--json"},
      {"list", "--json=true"},
      {"list", "--json="},
      {"list", "--missing"},
      {"list", "--missing", "--json"},  // an option is not taken as a value
      {"list", "--missing", "-x"},
      {"list", "--missing", "--"},
      {"list", "extra"},
      {"list", "check"},  // one subcommand only
      {"check", "--json", "--json"},
      {"check", "--fail-on", "must", "--fail-on", "should"},
      {"check", "--fail-on", "--type", "FR"},
      {"check", "--missing", "doc"},
      {"lint", "--changed-since", "a", "--changed-since=b"},
      {"lint", "--changed-since", "--output=x"},
      {"review", "--type", "FR"},
      {"review", "--changed-since"},
      {"trace"},
      {"trace", "REQ-A", "REQ-B"},
      {"trace", "-x"},
      {"trace", "-5"},  // CLI11 alone would read these as a negative number or no option at all
      {"trace", "-1e3"},
      {"trace", "---x"},
      {"trace", "-!"},
      {"list", "-5"},
      {"help", "frobnicate"},
      {"help", "list", "trace"},
      {"list", "--missing", "\xff"},  // not valid UTF-8
      {"\xc3"},
  };
  // Every case must fail with exit_error, an empty standard output and some text on standard
  // error. The exact message is not checked here.
  for (const std::vector<std::string>& args : cases) {
    SCOPED_TRACE(joined(args));
    const ParseExit exit = parse_exit(args);
    EXPECT_EQ(exit.code, exit_error);
    EXPECT_EQ(exit.out, "");
    EXPECT_NE(exit.err, "");
  }
}

// A word that looks like a number fails as any other word that looks like an option does.
TEST(ParseCli, AnIdThatBeginsWithADashIsRefused) {
  // Dash-led ids, including "-" alone and "- 5", are not taken as the positional id. Each gives
  // the same message as a trace with no id at all.
  for (const std::string id : {"-REQ-A", "-5", "-1e3", "- 5", "-"}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(parse_exit({"trace", id}),
              (ParseExit{.code = exit_error,
                         .out = "",
                         .err = "ID is required\nRun with --help for more information.\n"}));
  }
}

// "-" alone is refused as a value given apart, as every word that begins with "-" is.
TEST(ParseCli, AnOptionValueThatBeginsWithADashIsRefused) {
  // err holds only the first line of the message. The common second line, pointing to --help, is
  // appended when the case is compared.
  struct Case {
    std::vector<std::string> args;
    std::string_view err;
  };
  const Case cases[] = {
      {{"list", "--missing", "-"}, "--missing: 1 required STAGE missing"},
      {{"list", "--type", "-"}, "--type: 1 required TYPE missing"},
      {{"check", "--type", "-"}, "--type: 1 required TYPE missing"},
      {{"check", "--fail-on", "-"}, "--fail-on: 1 required LEVEL missing"},
      {{"lint", "--changed-since", "-"}, "--changed-since: 1 required REF missing"},
      {{"review", "--changed-since", "-"}, "--changed-since: 1 required REF missing"},
      {{"list", "--missing", "doc", "--missing", "-", "--json"},
       "--missing: 1 required STAGE missing"},
  };
  // The last case shows that a bad value after a good occurrence of the same option still refuses
  // the whole command line.
  for (const Case& c : cases) {
    SCOPED_TRACE(joined(c.args));
    EXPECT_EQ(parse_exit(c.args),
              (ParseExit{.code = exit_error,
                         .out = "",
                         .err = std::string(c.err) + "\nRun with --help for more information.\n"}));
  }
}

// The refusal happens before the run: a requirement declared as "-" is not traced, and the value
// of --missing is not judged against the stages.
TEST(ParseCli, ALoneDashNeverReachesTheRun) {
  // The manifest declares a requirement whose id is "-". A run that got past parsing would
  // therefore find it, so the parser's message here proves the refusal came first.
  const testing::TempRepo repo(std::vector<std::pair<std::string, std::string>>{
      {"kestrix.toml", "[[requirements]]\nid = \"-\"\n"}});
  struct Case {
    std::vector<std::string> args;
    std::string_view err;
  };
  const Case cases[] = {
      {{"trace", "-"}, "ID is required"},
      {{"trace", "--json", "-"}, "ID is required"},
      {{"list", "--missing", "-"}, "--missing: 1 required STAGE missing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(joined(c.args));
    // run_kestrix runs the built binary in the temporary repository, so these cases cover the
    // whole program, not parse_cli alone.
    EXPECT_EQ(
        testing::run_kestrix(repo, c.args),
        (testing::Outcome{.out = "",
                          .err = std::string(c.err) + "\nRun with --help for more information.\n",
                          .code = exit_error}));
  }
}

TEST(ParseCli, InvalidUtf8IsReportedReadably) {
  // The invalid byte is not copied raw into the message; the expected text holds a replacement
  // sequence in its place.
  EXPECT_EQ(parse_exit({"trace", "REQ-\xff"}).err,
            "Invalid UTF-8 in argument: REQ-\xef\xbf\xbd\nRun with --help for more information.\n");
}

// Unexpected words are listed space-separated in typed order. An unknown subcommand lists itself
// and everything after it. For trace, the first plain word is taken as the id, so only later plain
// words are listed, while every dash word is listed wherever it stands.
TEST(ParseCli, UnexpectedWordsAreNamedInTheOrderTyped) {
  struct Case {
    std::vector<std::string> args;
    std::string_view words;
  };
  const Case cases[] = {
      {{"lis", "--x", "y"}, "lis --x y"},
      {{"list", "a", "b"}, "a b"},
      {{"trace", "A", "B", "C"}, "B C"},
      {{"review", "--type", "X"}, "--type X"},
      {{"trace", "-5", "REQ-A", "-1e3", "-x"}, "-5 -1e3 -x"},
      {{"trace", "-", "REQ-A", "-"}, "- -"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words);
    EXPECT_EQ(parse_exit(c.args).err,
              "The following arguments were not expected: " + std::string(c.words) +
                  "\nRun with --help for more information.\n");
  }
}

// Builds the raw input of cli_from_matches: a subcommand by name with its arguments, none of it
// checked by the parser.
Matches matches_of(std::string name, ArgumentMatches arguments) {
  return Matches{.subcommand =
                     SubcommandMatches{.name = std::move(name), .arguments = std::move(arguments)}};
}

// Each missing piece becomes a CliError of its own kind. A missing or unknown subcommand is an
// error; so is "help", which the parser handles before this step, and "List", since names compare
// byte for byte. A missing required argument is named by its id. For trace, "id" is checked before
// "json". An absent flag entry is an error, not a false value.
TEST(CliFromMatches, GuardsMatchesThatDoNotFitTheDefinition) {
  const auto missing = [](std::string id) {
    return CliError{.kind = CliErrorKind::missing_required_argument,
                    .message = "the following required argument was not provided: " + id};
  };
  struct Case {
    std::string_view name;
    Matches matches;
    CliError error;
  };
  const Case cases[] = {
      {"no subcommand",
       Matches{},
       {.kind = CliErrorKind::missing_subcommand,
        .message = "a subcommand is required but one was not provided"}},
      {"unknown subcommand",
       matches_of("help", {}),
       {.kind = CliErrorKind::invalid_subcommand,
        .message = "the subcommand 'help' wasn't recognized"}},
      {"names compare exactly",
       matches_of("List", {.values = {}, .flags = {{"json", false}}}),
       {.kind = CliErrorKind::invalid_subcommand,
        .message = "the subcommand 'List' wasn't recognized"}},
      {"list without flag", matches_of("list", {}), missing("json")},
      {"trace: id before json", matches_of("trace", {}), missing("id")},
      {"trace without flag", matches_of("trace", {.values = {{"id", {"REQ-A"}}}, .flags = {}}),
       missing("json")},
      {"check without level", matches_of("check", {.values = {}, .flags = {{"json", true}}}),
       missing("fail_on")},
      {"lint without flag",
       matches_of("lint", {.values = {{"changed_since", {"HEAD"}}}, .flags = {}}), missing("json")},
      {"review without flag", matches_of("review", {}), missing("json")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Compared against std::unexpected, the error side of the result of cli_from_matches.
    EXPECT_EQ(cli_from_matches(c.matches), std::unexpected(c.error));
  }
}

// Values are taken under their argument ids with repeats kept, as in {"doc", "doc"}. An absent
// changed_since leaves the default, so Lint{} results. A present empty value stays "" rather than
// becoming nullopt.
TEST(CliFromMatches, TakesEveryValueUnderItsArgumentId) {
  struct Case {
    Matches matches;
    Commands command;
  };
  const Case cases[] = {
      {matches_of("list", {.values = {{"missing", {"doc", "doc"}}, {"req_type", {"FR"}}},
                           .flags = {{"json", true}}}),
       List{.missing = {"doc", "doc"}, .req_type = {"FR"}, .json = true}},
      {matches_of("check", {.values = {{"fail_on", {"could"}}}, .flags = {{"json", false}}}),
       Check{.json = false, .req_type = {}, .fail_on = "could"}},
      {matches_of("lint", {.values = {}, .flags = {{"json", false}}}), Lint{}},
      {matches_of("review", {.values = {{"changed_since", {""}}}, .flags = {{"json", true}}}),
       Review{.json = true, .changed_since = ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.matches.subcommand->name);
    EXPECT_EQ(cli_from_matches(c.matches), Cli{.command = c.command});
  }
}

}  // namespace
}  // namespace kestrix
