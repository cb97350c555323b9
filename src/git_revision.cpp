// The revision words of --changed-since, what kestrix takes as REV: the check of the word, its
// resolution through git rev-parse and cat-file, and what review and lint refuse from what it
// names.
#include "git_revision.hpp"

#include <utility>
#include <variant>
#include <vector>

#include "git_diff.hpp"
#include "git_process.hpp"
#include "text.hpp"

namespace kestrix {
namespace {

// The message for a word that names no revision to compare with.
std::string not_a_revision(std::string_view revision) {
  return "invalid argument: --changed-since expects a git revision (got '" + one_line(revision) +
         "')";
}

// Runs a git command that answers a question about the user's word, where a refusal (a normal
// exit other than 0) is the answer "it names nothing", not an error. The question is a step of
// the operation it serves ("git diff", "git show REV:./kestrix.toml"), so a git that cannot be
// run is reported as that operation reports it. A git that a signal killed answered nothing:
// that is an error of its own, named after command.
std::expected<GitRun, std::string> ask_git(std::string_view operation, std::string_view command,
                                           std::vector<std::string> args) {
  auto finished = run_git(std::move(args));
  if (!finished) return std::unexpected(std::string(operation) + ": " + finished.error());
  if (!finished->exit_code) {
    return std::unexpected(std::string(command) + " failed: " + as_text(std::move(finished->err)));
  }
  return finished;
}

// What a revision word names for git: the objects it includes, and those it leaves out ("^A",
// the left side of "A..B", the merge bases of "A...B", the parents of "M^!").
struct ResolvedRevision {
  std::vector<std::string> included;
  std::vector<std::string> excluded;
};
// A word git refused to resolve (an unknown name, a path, no work tree), with git's message.
struct UnknownRevision {
  std::string message;
  int exit_code = 0;
};
using Resolution = std::variant<ResolvedRevision, UnknownRevision>;

// How git ends when it dies of a fatal error, "not a git repository" among them.
constexpr int git_fatal_exit_code = 128;

bool is_object_name(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// What the word names, asked as a step of operation.
std::expected<Resolution, std::string> resolve_revision(const std::filesystem::path& root,
                                                        std::string_view revision,
                                                        std::string_view operation) {
  auto finished =
      ask_git(operation, "git rev-parse",
              {"-C", root.string(), "rev-parse", "--end-of-options", std::string(revision), "--"});
  if (!finished) return std::unexpected(std::move(finished.error()));
  if (!finished->succeeded) {
    return UnknownRevision{.message = as_text(std::move(finished->err)),
                           .exit_code = *finished->exit_code};
  }
  // One object name a line, "^" before one to leave out; some versions of git also echo
  // "--end-of-options" and "--", which name nothing.
  ResolvedRevision resolved;
  std::string_view out = finished->out;
  while (!out.empty()) {
    const std::size_t end = out.find('\n');
    const std::string_view line = out.substr(0, end);
    out.remove_prefix(end == std::string_view::npos ? out.size() : end + 1);
    if (is_object_name(line)) resolved.included.emplace_back(line);
    if (line.starts_with('^') && is_object_name(line.substr(1))) {
      resolved.excluded.emplace_back(line.substr(1));
    }
  }
  return resolved;
}

// The type of the object, tags peeled ("commit", "tree" or "blob"), or none when git cannot
// read it (a full object name of an object the repository lacks).
std::expected<std::optional<std::string>, std::string> peeled_type(
    const std::filesystem::path& root, const std::string& object, std::string_view operation) {
  auto finished =
      ask_git(operation, "git cat-file", {"-C", root.string(), "cat-file", "-t", object + "^{}"});
  if (!finished) return std::unexpected(std::move(finished.error()));
  if (!finished->succeeded) return std::nullopt;
  std::string type = std::move(finished->out);
  if (type.ends_with('\n')) type.pop_back();
  return type;
}

std::string not_one_commit_or_tree(std::string_view revision, std::string_view what) {
  return "invalid argument: lint --changed-since expects one commit or tree, not " +
         std::string(what) + " (got '" + one_line(revision) + "')";
}

// The revision the user most likely meant by a word that makes git diff a merge against all its
// parents: the merge's first parent.
std::string first_parent_of(std::string_view revision) {
  for (const std::string_view all : {std::string_view("^!"), std::string_view("^@")}) {
    if (revision.ends_with(all)) revision.remove_suffix(all.size());
  }
  return std::string(revision) + "^1";
}

}  // namespace

// An empty revision (an unset CI variable, say) names no commit: git diff would compare with the
// index and git show would read the index's copy, a check of nothing the user meant. "--" is
// git's separator of paths wherever it stands, so git diff would take it as one, not as a
// revision, and compare the index with the work tree.
std::expected<void, std::string> check_revision(std::string_view revision) {
  if (!revision.empty() && revision != "--") return {};
  return std::unexpected(not_a_revision(revision));
}

std::string combined_diff_refused(std::string_view revision) {
  return "invalid argument: review --changed-since '" + one_line(revision) +
         "' gives the combined diff of a merge, which review does not read; name one parent, "
         "such as '" +
         one_line(first_parent_of(revision)) + "'";
}

// Refuses, before git diff runs, a word that gives it nothing to compare the work tree with: a
// word git cannot resolve (a path outside the repository would make git diff compare two files),
// one that names no object ("C^@" of a root commit would compare the index with the work tree),
// a blob (git diff would print its usage), and a merge with its parents ("M^!"), of which git
// diff writes the combined diff; that diff shows only the hunks that differ from every parent,
// and none at all for a clean merge. "A...B" also gives two included objects and the merge bases
// left out, but git diff compares one base with B.
std::expected<void, std::string> check_diff_revision(const std::filesystem::path& root,
                                                     std::string_view revision) {
  static constexpr std::string_view operation = "git diff";
  const auto resolution = resolve_revision(root, revision, operation);
  if (!resolution) return std::unexpected(resolution.error());
  if (const auto* unknown = std::get_if<UnknownRevision>(&*resolution)) {
    // Outside a work tree git refuses every word, dying as on any fatal error (128); the prefix
    // command says that in one line. A refusal with another code says nothing of where git runs.
    if (unknown->exit_code == git_fatal_exit_code) {
      if (auto prefix = show_prefix(root); !prefix) {
        return std::unexpected(std::move(prefix.error()));
      }
    }
    // git diff refuses the word as rev-parse did, so its message is the diff's.
    return std::unexpected("git diff failed: " + unknown->message);
  }
  const ResolvedRevision& resolved = std::get<ResolvedRevision>(*resolution);
  if (resolved.included.empty() && resolved.excluded.empty()) {
    return std::unexpected(not_a_revision(revision));
  }
  for (const auto* objects : {&resolved.included, &resolved.excluded}) {
    for (const std::string& object : *objects) {
      const auto type = peeled_type(root, object, operation);
      if (!type) return std::unexpected(type.error());
      if (*type == "blob") {
        return std::unexpected(
            "invalid argument: review --changed-since expects a commit or tree, or a range of "
            "them, not a blob (got '" +
            one_line(revision) + "')");
      }
    }
  }
  if (resolved.included.size() == 1 && resolved.excluded.size() >= 2) {
    return std::unexpected(combined_diff_refused(revision));
  }
  return {};
}

// The manifest's text in the one commit or tree that the revision names, or none when it has
// none. The revision is resolved once, and the manifest read from that object by its name: read
// as "REV:./kestrix.toml", a tree ("HEAD:") or a message search (":/fix") would swallow the path,
// and a range would read as the empty text of a manifest nowhere.
std::expected<std::optional<std::string>, std::string> base_manifest(
    const std::filesystem::path& root, std::string_view revision) {
  const std::string path = "./" + std::string(manifest_file);
  const std::string shown_object = std::string(revision) + ":" + path;
  const std::string operation = "git show " + one_line(shown_object);
  const auto resolution = resolve_revision(root, revision, operation);
  if (!resolution) return std::unexpected(resolution.error());
  const auto* resolved = std::get_if<ResolvedRevision>(&*resolution);
  if (resolved != nullptr && resolved->included.empty() && resolved->excluded.empty()) {
    return std::unexpected(not_a_revision(revision));
  }
  if (resolved != nullptr && (resolved->included.size() != 1 || !resolved->excluded.empty())) {
    return std::unexpected(not_one_commit_or_tree(revision, "a range"));
  }
  std::optional<std::string> type;
  if (resolved != nullptr) {
    auto peeled = peeled_type(root, resolved->included.front(), operation);
    if (!peeled) return std::unexpected(std::move(peeled.error()));
    type = std::move(*peeled);
  }
  if (!type) {
    // git cannot resolve the word, or read what it names, and git show says why. A path git show
    // reports absent ("HEAD:gone") names nothing; should git show read the word after all (it
    // takes ".." for the empty range from HEAD to HEAD), the word named no one commit.
    auto text = show_object(root, shown_object, shown_object);
    if (!text) return std::unexpected(std::move(text.error()));
    if (!*text) return std::unexpected(not_a_revision(revision));
    return std::unexpected(not_one_commit_or_tree(revision, "a range"));
  }
  if (*type != "commit" && *type != "tree") {
    return std::unexpected(not_one_commit_or_tree(revision, "a " + *type));
  }
  return show_object(root, resolved->included.front() + ":" + path, shown_object);
}

}  // namespace kestrix
