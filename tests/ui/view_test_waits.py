#!/usr/bin/env python3
"""Fails when a view test waits for a fixed time or reads a state that is
still animating: each view test waits for the state it checks (tryVerify,
tryCompare), so the suite passes on a loaded machine."""
import pathlib
import re
import sys

RULES = [
    (re.compile(r"(?<![\w.])wait\s*\("), "a fixed wait(); wait for the state instead"),
    (re.compile(r"\.opacity\b"), "reads an opacity, which animates; read the state it shows"),
    # A notice that should show is waited for; that one does not say
    # something (noticeText() !== ...) may be read at once.
    (re.compile(r"^\s*(verify|compare)\s*\((?!.*noticeText\(\)\s*!==).*noticeText\(\)"),
     "reads the notice once; use noticeMatches() or tryVerify()"),
]


def main() -> int:
    found = []
    for path in sorted(pathlib.Path(sys.argv[1]).glob("*.qml")):
        for number, line in enumerate(path.read_text(encoding="utf-8").split("\n"), 1):
            code = line.split("//", 1)[0]
            for pattern, why in RULES:
                if pattern.search(code):
                    found.append(f"{path.name}:{number}: {why}: {line.strip()}")
    for f in found:
        print(f)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
