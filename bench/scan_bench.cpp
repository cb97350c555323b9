// Micro-benchmarks of the scan's hot paths in bytes per second: comment cutting and tag
// recognition per comment style (scan_text), bracket candidates, tag parsing and the UTF-8 check.
// The texts are built here, deterministically, to look like the code of a real repository: mostly
// code, comments on a fifth of the lines, strings, array subscripts such as a[b->c] that are
// tag-shaped but lie in code, and one tag per two thousand lines.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "manifest.hpp"
#include "scan.hpp"
#include "scan_comments.hpp"
#include "scan_tags.hpp"
#include "text.hpp"

namespace kestrix {
namespace {

constexpr std::size_t text_size = 1 << 20;

// A fixed pseudo-random sequence, so every run measures the same text.
struct Random {
  std::uint64_t state = 0x9e3779b97f4a7c15ULL;
  std::uint64_t next() {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return state >> 33;
  }
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
};

struct Style {
  std::vector<std::string_view> lines;  // "@" marks where a tag may go
};

const Style c_style{
    .lines =
        {
            "\tentry = lookup_entry(cache, key);",
            "\tif (entry->size < 0)",
            "\t\treturn error(_(\"cannot read the pending cache entry\"));",
            "\tfor (i = 0; i < list->nr; i++) {",
            "\t\ttable[node->index] = value;",
            "\t}",
            "\t/* Release the shared buffer before the lock is dropped.@ */",
            "\tresult = parse_header(&state, buf, 4096); // keep the order stable@",
            "",
            "/*",
            " * Returns zero on success, a negative error code otherwise; must not be@",
            " * called from a signal handler with the lock held.",
            " */",
            "static int flush_queue(struct queue *queue, size_t limit)",
            "{",
            "\tstrbuf_addf(&sb, \"%s://%s/%s\", scheme, host, path);\t/* url@ */",
            "\tfprintf(stderr, \"bad value \\\"%s\\\" in %s\\n\", key, name);",
            "\treturn 0;",
            "}",
        },
};

const Style python_style{
    .lines =
        {
            "def flush_queue(queue, limit):",
            "    \"\"\"Flush the pending entries of the queue.@",
            "",
            "    Returns the number of entries written.",
            "    \"\"\"",
            "    entry = lookup_entry(cache, key)",
            "    if entry is None:",
            "        return limit",
            "    # Keep the order stable across runs.@",
            "    options[\"mode\"] = value",
            "    color = \"#00ff00\"  # the default colour@",
            "    logger.debug(\"%s -> %s\", key, value)",
            "    result = [x for x in items if x.size]",
            "",
        },
};

const Style hash_style{
    .lines =
        {
            "jobs:",
            "  build:",
            "    runs-on: ubuntu-latest",
            "    steps:",
            "      - uses: actions/checkout@v4  # pinned by the release process@",
            "      - run: cmake -B build -DCMAKE_BUILD_TYPE=Release",
            "# Build the package and run the tests on every push.@",
            "      - run: ctest --test-dir build --output-on-failure",
            "",
        },
};

const Style whole_line_style{
    .lines =
        {
            "## Configuration",
            "",
            "The cache keeps every entry until the pending writes are flushed; see",
            "[the design notes](https://example.org/design/cache.html) for the reasons.@",
            "",
            "- Entries are written once, in order, and never changed afterwards.",
            "- A reader never sees a partial write.@",
            "",
        },
};

// About text_size bytes of lines of the style; every tag_every-th place that may hold a tag holds
// one, and with_arrows false replaces "->" in code by "." so that no text is tag-shaped.
std::string build_text(const Style& style, std::size_t tag_every, bool with_arrows) {
  Random random;
  std::string text;
  text.reserve(text_size + 256);
  std::size_t places = 0;
  while (text.size() < text_size) {
    std::string_view line = style.lines[random.below(style.lines.size())];
    std::string copy;
    for (std::size_t i = 0; i < line.size(); ++i) {
      if (line[i] == '@') {
        if (tag_every != 0 && ++places % tag_every == 0) copy += " [impl->REQ-CACHE-042]";
      } else if (!with_arrows && line.substr(i).starts_with("->")) {
        copy += '.';
        ++i;
      } else {
        copy += line[i];
      }
    }
    text += copy;
    text += '\n';
  }
  return text;
}

const StageSet& stages() {
  static const StageSet known = stage_set({StageDef{.name = "perf", .description = std::nullopt}});
  return known;
}

void scan_style(benchmark::State& state, const Style& style, FileKind kind, bool with_arrows) {
  // About one tag per 2,000 lines: a place for one is on roughly every fourth line.
  const std::string text = build_text(style, 500, with_arrows);
  for (auto _ : state) {
    ScanResult result;
    scan_text(text, kind, "src/file", stages(), result);
    benchmark::DoNotOptimize(result);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_ScanText_CStyle(benchmark::State& state) {
  scan_style(state, c_style, FileKind::c, /*with_arrows=*/true);
}
void BM_ScanText_CStyleNoCandidate(benchmark::State& state) {
  // No tag and no "->": the whole-text test proves there is nothing to find.
  const std::string text = build_text(c_style, 0, /*with_arrows=*/false);
  for (auto _ : state) {
    ScanResult result;
    scan_text(text, FileKind::c, "src/file", stages(), result);
    benchmark::DoNotOptimize(result);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
void BM_ScanText_Python(benchmark::State& state) {
  scan_style(state, python_style, FileKind::py, /*with_arrows=*/true);
}
void BM_ScanText_Hash(benchmark::State& state) {
  scan_style(state, hash_style, FileKind::yml, /*with_arrows=*/true);
}
void BM_ScanText_WholeLine(benchmark::State& state) {
  scan_style(state, whole_line_style, FileKind::md, /*with_arrows=*/true);
}

void BM_BracketCandidates(benchmark::State& state) {
  // Markdown: links and notes in brackets on many lines, a tag now and then.
  const std::string text = build_text(whole_line_style, 50, /*with_arrows=*/true);
  for (auto _ : state) {
    std::size_t found = 0;
    for (const std::string_view line : split_lines(text)) found += bracket_candidates(line).size();
    benchmark::DoNotOptimize(found);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_ParseTag(benchmark::State& state) {
  const std::string_view candidates[] = {
      "impl->REQ-CACHE-042", "perf->REQ-1",       "doc->REQ-AUTH-LOGIN-001", "docs->REQ-1",
      "impl->REQ-a",         "unit -> REQ-2",     "int->REQ-1->x",           "b->size",
      "review->REQ-X-1",     "impl->REQ-\u00A01",
  };
  std::size_t bytes = 0;
  for (const std::string_view candidate : candidates) bytes += candidate.size();
  for (auto _ : state) {
    std::size_t good = 0;
    for (const std::string_view candidate : candidates) {
      if (looks_like_tag(candidate) && parse_tag(candidate, stages())) ++good;
    }
    benchmark::DoNotOptimize(good);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * std::size(candidates)));
}

void BM_IsValidUtf8_Ascii(benchmark::State& state) {
  const std::string text = build_text(c_style, 500, /*with_arrows=*/true);
  for (auto _ : state) benchmark::DoNotOptimize(is_valid_utf8(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_IsValidUtf8_Mixed(benchmark::State& state) {
  // A non-ASCII word on about one line in thirty, as in comments written by many hands.
  std::string text;
  Random random;
  const std::string_view words[] = {"na\u00efve", "Gr\u00f6\u00dfe", "\u2192", "\u65e5\u672c",
                                    "\U0001F600"};
  const std::string base = build_text(c_style, 500, /*with_arrows=*/true);
  for (const std::string_view line : split_lines(base)) {
    text += line;
    if (random.below(30) == 0) text += words[random.below(std::size(words))];
    text += '\n';
  }
  if (!is_valid_utf8(text)) state.SkipWithError("the mixed text is not valid UTF-8");
  for (auto _ : state) benchmark::DoNotOptimize(is_valid_utf8(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

BENCHMARK(BM_ScanText_CStyle);
BENCHMARK(BM_ScanText_CStyleNoCandidate);
BENCHMARK(BM_ScanText_Python);
BENCHMARK(BM_ScanText_Hash);
BENCHMARK(BM_ScanText_WholeLine);
BENCHMARK(BM_BracketCandidates);
BENCHMARK(BM_ParseTag);
BENCHMARK(BM_IsValidUtf8_Ascii);
BENCHMARK(BM_IsValidUtf8_Mixed);

}  // namespace
}  // namespace kestrix

BENCHMARK_MAIN();
