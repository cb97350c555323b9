#!/usr/bin/env python3
"""A git repository for the diff benchmark of bench/diff_run: a diff against HEAD that holds both
many small hunks across thousands of files and one new file of millions of lines.

  gen_diff.py generate OUT [--force]
      Commits OUT/kestrix.toml (200 requirements, scan root src) and 5,000 files src/m*/f*.cpp
      of 240 lines with a tag every 40 lines. Then changes each file in 8 places (lines
      replaced, inserted and deleted; one hunk in four adds a tagged line) and writes the new
      file data/big.txt of 6,000,000 lines (288 MB, a kind kestrix does not scan), all staged
      with `git add -A` and left uncommitted. Beside OUT it writes OUT.placements.tsv:
      requirement, stage, path and line of every tag on an added line, known by construction.
      The tree is built in OUT.tmp and renamed when complete, so OUT is whole whenever it
      exists. Same script, same bytes and the same commit.

  gen_diff.py verify OUT JSON
      JSON is `kestrix review --changed-since HEAD --json` run in OUT; compares the tag
      placements its prompt lists with OUT.placements.tsv as whole multisets; exit 1 on any
      difference.
"""

import argparse
import collections
import json
import os
import shutil
import subprocess
import sys

SIGNATURE = "# Diff benchmark repository written by gen_diff.py"
REQUIREMENTS = 200
FILES = 5000
FILES_PER_DIRECTORY = 100
BASE_LINES = 240
HUNKS = 8  # one every BASE_LINES / HUNKS lines
BIG_LINES = 6_000_000
STAGES = ["doc", "impl", "unit", "int"]
# Fixed names and dates, so the same script always makes the same commit.
GIT = ["git", "-c", "init.defaultBranch=main", "-c", "user.name=kestrix bench",
       "-c", "user.email=bench@kestrix.invalid", "-c", "commit.gpgSign=false",
       "-c", "core.autocrlf=false"]
GIT_DATES = {"GIT_AUTHOR_DATE": "2026-01-01T00:00:00Z",
             "GIT_COMMITTER_DATE": "2026-01-01T00:00:00Z"}


def requirement(n):
    return f"REQ-{n % REQUIREMENTS + 1:04d}"


def manifest():
    lines = [SIGNATURE, "", "[scan]", 'roots = ["src"]', ""]
    for n in range(REQUIREMENTS):
        lines += ["[[requirements]]", f'id = "{requirement(n)}"',
                  f'title = "Benchmark requirement number {n + 1}"', ""]
    return "\n".join(lines)


def base_line(f, i):
    # Every line differs from every other, so git's diff finds exactly the edits made below.
    if i % 40 == 7:
        return f"  total += {f * 31 + i};  // [impl->{requirement(f + i)}]"
    return f"  total += scale(file_{f}, {i}, {(f * 7919 + i * 104729) % 1000003});"


def added_line(f, h, k, tag):
    text = f"  total -= adjust(file_{f}, hunk_{h}, {k});"
    return text + f"  // [{tag[0]}->{tag[1]}]" if tag else text


def file_versions(f):
    """The base and the changed text of file f, and the (stage, id, line) of the tags added."""
    base = [base_line(f, i) for i in range(BASE_LINES)]
    new = []  # (text, added, tag or None)
    step = BASE_LINES // HUNKS
    i = 0
    for h in range(HUNKS):
        # Unchanged lines always stand between two hunks, so git keeps them apart.
        start = h * step + 3 + (f + h) % (step - 8)
        while i < start:
            new.append((base[i], False, None))
            i += 1
        # Replace one line, insert two, delete one, replace two with three; in turn. When f + h
        # is even (a replacement or a deletion, which adds nothing) the first added line holds a
        # tag: one hunk in four.
        removed, added = [(1, 1), (0, 2), (1, 0), (2, 3)][(f + h) % 4]
        tag = None
        if (f + h) % 2 == 0:
            tag = (STAGES[(f + h) % len(STAGES)], requirement(f * HUNKS + h))
        i += removed
        for k in range(added):
            line_tag = tag if k == 0 else None
            new.append((added_line(f, h, k, line_tag), True, line_tag))
    new.extend((line, False, None) for line in base[i:])
    placements = [(tag[0], tag[1], number) for number, (_, added, tag) in enumerate(new, 1)
                  if added and tag]
    return "\n".join(base) + "\n", "\n".join(t for t, _, _ in new) + "\n", placements


def path_of(f):
    return f"src/m{f // FILES_PER_DIRECTORY:02d}/f{f:04d}.cpp"


def write(root, path, text):
    full = os.path.join(root, path)
    os.makedirs(os.path.dirname(full), exist_ok=True)
    with open(full, "w", encoding="utf-8", newline="\n") as f:
        f.write(text)


def git(root, *args):
    subprocess.run(GIT + ["-C", root, *args], check=True, stdout=subprocess.DEVNULL,
                   env={**os.environ, **GIT_DATES})


def generate(out, force):
    if os.path.lexists(out):
        marker = os.path.join(out, "kestrix.toml")
        ours = os.path.isfile(marker) and open(marker, encoding="utf-8").readline().startswith(SIGNATURE)
        if not (force and ours):
            sys.exit(f"{out} exists; pass --force to replace a tree written by this script")
        shutil.rmtree(out)
    work = out + ".tmp"
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)

    write(work, "kestrix.toml", manifest())
    versions = [file_versions(f) for f in range(FILES)]
    for f, (base, _, _) in enumerate(versions):
        write(work, path_of(f), base)
    git(work, "init", "-q")
    git(work, "add", "-A")
    git(work, "commit", "-q", "-m", "Base of the diff benchmark")

    placements = []
    for f, (_, new, tags) in enumerate(versions):
        write(work, path_of(f), new)
        placements += [(id_, stage, path_of(f), line) for stage, id_, line in tags]
    os.makedirs(os.path.join(work, "data"))
    with open(os.path.join(work, "data", "big.txt"), "w", encoding="utf-8", newline="\n") as big:
        chunk = 100_000
        for first in range(0, BIG_LINES, chunk):
            big.write("".join(f"row {n:07d} value {n * 7919 % 1000003:07d} lorem ipsum dolor sit\n"
                              for n in range(first, first + chunk)))
    # Staged, so that the new file is part of `git diff HEAD`.
    git(work, "add", "-A")

    with open(out + ".placements.tsv", "w", encoding="utf-8", newline="\n") as tsv:
        tsv.writelines(f"{id_}\t{stage}\t{path}\t{line}\n" for id_, stage, path, line in placements)
    os.rename(work, out)


def verify(out, document_path):
    """Compares the rows of the review prompt with the placements written by generate."""
    with open(document_path, encoding="utf-8") as f:
        prompt = json.load(f)["agentPrompt"]
    got = collections.Counter()
    current = None
    for line in prompt.split("\n"):
        if line.startswith("### "):
            current = line[4:].split(" ")[0]
        elif line.startswith("- ") and current:
            stage, place = line[2:].split("  ", 1)
            path, number = place.rsplit(":", 1)
            got[(current, stage, path, int(number))] += 1
        elif line.startswith("## "):
            current = None
    want = collections.Counter()
    with open(out + ".placements.tsv", encoding="utf-8") as tsv:
        for row in tsv:
            id_, stage, path, line = row.rstrip("\n").split("\t")
            want[(id_, stage, path, int(line))] += 1
    missing = want - got
    extra = got - want
    for item in sorted(missing)[:5]:
        print("  missing   ", item)
    for item in sorted(extra)[:5]:
        print("  unexpected", item)
    state = "ok" if not missing and not extra else "MISMATCH"
    print(f"  tag placements on added lines: expected {sum(want.values())},"
          f" got {sum(got.values())}  {state}")
    return 0 if state == "ok" else 1


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    commands = p.add_subparsers(dest="command", required=True)
    g = commands.add_parser("generate")
    g.add_argument("out")
    g.add_argument("--force", action="store_true", help="replace OUT if this script wrote it")
    v = commands.add_parser("verify")
    v.add_argument("out")
    v.add_argument("json")
    a = p.parse_args()
    out = os.path.abspath(a.out.rstrip("/"))
    if a.command == "generate":
        generate(out, a.force)
        return 0
    return verify(out, a.json)


if __name__ == "__main__":
    sys.exit(main())
