#!/usr/bin/env python3
"""Runs qmllint over the views and fails on any warning it reports, except
reads of the uiBridge context property, which the tool cannot see (it is set
from C++ when the engine starts)."""
import json
import pathlib
import subprocess
import sys


def main() -> int:
    qmllint, ui_dir = sys.argv[1], pathlib.Path(sys.argv[2])
    files = sorted(str(p) for p in ui_dir.rglob("*.qml"))
    run = subprocess.run([qmllint, "-I", str(ui_dir), "--json", "-", *files],
                         capture_output=True, text=True)
    try:
        report = json.loads(run.stdout)
    except json.JSONDecodeError:
        print(run.stdout, run.stderr, sep="\n")
        print("qmllint gave no report")
        return 1
    found = []
    for entry in report.get("files", []):
        lines = pathlib.Path(entry["filename"]).read_text(encoding="utf-8").split("\n")
        for w in entry.get("warnings", []):
            if w.get("type") not in ("warning", "critical"):
                continue
            line, column = w.get("line", 0), w.get("column", 0)
            text = lines[line - 1] if 0 < line <= len(lines) else ""
            word = text[column - 1:column - 1 + w.get("length", 0)] if column else ""
            if w.get("message") == "Unqualified access" and word == "uiBridge":
                continue
            found.append(f"{entry['filename']}:{line}:{column}: {w.get('message')}")
    for f in found:
        print(f)
    print(f"{len(found)} qmllint warnings besides uiBridge reads")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
