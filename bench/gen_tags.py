#!/usr/bin/env python3
"""A tag-heavy repository for the growth benchmark of bench/run: many requirements and many tags
in few bytes, so that the cost of tracing, sorting and rendering shows rather than the reading.

  gen_tags.py OUT --requirements R --tags T [--force]

Writes OUT/kestrix.toml with R requirements and OUT/src/**.rs files of 10,000 tag lines each,
T tags in all: stages and ids cycle, so each requirement gets about T/R tags; one tag in fifty
names an undeclared id and one line in a thousand holds a malformed tag as well. Beside OUT it
writes OUT.truth.json, OUT.tags.tsv and OUT.malformed.tsv in the form gen_corpus.py uses, known
by construction. Same arguments, same bytes.
"""

import argparse
import json
import os
import shutil
import sys

SIGNATURE = "# Tag-heavy benchmark repository written by gen_tags.py"
STAGES = ["doc", "impl", "unit", "int"]
LINES_PER_FILE = 10_000


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("out")
    p.add_argument("--requirements", type=int, required=True)
    p.add_argument("--tags", type=int, required=True)
    p.add_argument("--force", action="store_true", help="replace OUT if this script wrote it")
    a = p.parse_args()

    out = a.out.rstrip("/")
    if os.path.lexists(out):
        marker = os.path.join(out, "kestrix.toml")
        ours = os.path.isfile(marker) and open(marker, encoding="utf-8").readline().startswith(SIGNATURE)
        if not (a.force and ours):
            sys.exit(f"{out} exists; pass --force to replace a tree written by this script")
        shutil.rmtree(out)
    os.makedirs(out)

    manifest = [SIGNATURE, "", "[policy]", 'required_stages = ["doc", "impl", "unit"]', ""]
    for r in range(a.requirements):
        manifest += ["[[requirements]]", f'id = "REQ-T-{r}"',
                     f'title = "The system shall handle case {r}"', ""]
    with open(os.path.join(out, "kestrix.toml"), "w", encoding="utf-8") as f:
        f.write("\n".join(manifest))

    tags = []
    malformed = []
    undeclared = 0
    written = 0
    file_number = 0
    while written < a.tags:
        rel = f"src/m{file_number // 100:03d}/tags_{file_number:05d}.rs"
        file_number += 1
        lines = []
        for n in range(1, LINES_PER_FILE + 1):
            if written == a.tags:
                break
            stage = STAGES[written % len(STAGES)]
            if written % 50 == 49:
                rid = f"REQ-U-{written}"
                undeclared += 1
            else:
                rid = f"REQ-T-{written % a.requirements}"
            text = f"    check(state, {n}); // [{stage}->{rid}]"
            if n % 1000 == 0:
                text += " [impl->req-lower]"
                malformed.append((rel, n))
            lines.append(text)
            tags.append((rel, n, stage, rid))
            written += 1
        os.makedirs(os.path.dirname(os.path.join(out, rel)), exist_ok=True)
        with open(os.path.join(out, rel), "w", encoding="utf-8") as f:
            f.write("\n".join(lines) + "\n")

    with open(out + ".tags.tsv", "w", encoding="utf-8") as f:
        f.writelines(f"{p}\t{n}\t{s}\t{i}\n" for p, n, s, i in sorted(tags))
    with open(out + ".malformed.tsv", "w", encoding="utf-8") as f:
        f.writelines(f"{p}\t{n}\n" for p, n in sorted(malformed))
    with open(out + ".truth.json", "w", encoding="utf-8") as f:
        json.dump({"generator": "gen_tags.py", "requirements_declared": a.requirements,
                   "files": file_number, "tags": len(tags), "tags_with_undeclared_id": undeclared,
                   "malformed_lines": len(malformed), "scan_errors": []}, f, indent=2)
        f.write("\n")


if __name__ == "__main__":
    main()
