#!/usr/bin/env python3
"""Helpers of bench/run: check a `kestrix check --json` document against a corpus's truth
files, and turn hyperfine's JSON exports into the table of medians and ratios.

  report.py verify PREFIX JSON
      PREFIX.truth.json, PREFIX.tags.tsv and PREFIX.malformed.tsv hold what a conforming scan of
      the corpus reports; JSON is kestrix's `check --json` output for it. Compares the evidence
      (requirement, stage, path, line), the undeclared-id findings (id, path, line), the
      parse_error places and the scan_error texts as exact multisets; exit 1 on any difference.

  report.py median EXPORT NAME
      Prints the median in seconds of the command named NAME in a hyperfine JSON export.
"""

import collections
import json
import sys


def read_tsv(path, columns):
    rows = []
    with open(path, encoding="utf-8") as f:
        for row in f:
            fields = row.rstrip("\n").split("\t")
            rows.append(tuple(int(v) if c == "line" else v for c, v in zip(columns, fields)))
    return rows


def verify(prefix, document_path):
    with open(document_path, encoding="utf-8") as f:
        document = json.load(f)
    with open(prefix + ".truth.json", encoding="utf-8") as f:
        truth = json.load(f)
    declared = {r["id"] for r in document["requirements"]}
    tags = read_tsv(prefix + ".tags.tsv", ("path", "line", "stage", "id"))
    want_evidence = collections.Counter(
        (i, s, p, n) for p, n, s, i in tags if i in declared)
    want_undeclared = collections.Counter((i, p, n) for p, n, s, i in tags if i not in declared)
    want_malformed = collections.Counter(read_tsv(prefix + ".malformed.tsv", ("path", "line")))
    want_errors = collections.Counter(tuple(e) for e in truth["scan_errors"])

    got_evidence = collections.Counter()
    for requirement in document["requirements"]:
        for stage, status in requirement["stages"].items():
            for evidence in status["evidence"]:
                if "path" in evidence:
                    got_evidence[(requirement["id"], stage, evidence["path"], evidence["line"])] += 1
    got_undeclared = collections.Counter()
    got_malformed = collections.Counter()
    got_errors = collections.Counter()
    for finding in document["findings"]:
        code = finding["code"]
        if code == "undeclared_id":
            got_undeclared[(finding["requirementId"], finding["path"], finding["line"])] += 1
        elif code == "parse_error":
            got_malformed[(finding["path"], finding["line"])] += 1
        elif code == "scan_error":
            got_errors[(finding["path"], finding["message"])] += 1

    ok = True
    for what, got, want in (("evidence", got_evidence, want_evidence),
                            ("undeclared ids", got_undeclared, want_undeclared),
                            ("parse errors", got_malformed, want_malformed),
                            ("scan errors", got_errors, want_errors)):
        missing = want - got
        extra = got - want
        state = "ok" if not missing and not extra else "MISMATCH"
        print(f"  {what:15} expected {sum(want.values()):>8}, got {sum(got.values()):>8}  {state}")
        for item in sorted(missing)[:5]:
            print("    missing   ", item)
        for item in sorted(extra)[:5]:
            print("    unexpected", item)
        ok = ok and state == "ok"
    return 0 if ok else 1


def median(export_path, name):
    with open(export_path, encoding="utf-8") as f:
        export = json.load(f)
    for result in export["results"]:
        if result["command"] == name:
            print(f"{result['median']:.4f}")
            return 0
    print(f"no command named {name} in {export_path}", file=sys.stderr)
    return 1


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "verify":
        return verify(sys.argv[2], sys.argv[3])
    if len(sys.argv) == 4 and sys.argv[1] == "median":
        return median(sys.argv[2], sys.argv[3])
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main())
