#!/usr/bin/env python3
"""The reference strength estimates for the strength estimator's test table.

Runs Debian's python3-zxcvbn (the reference zxcvbn port) on each password of
tests/data/strength/passwords.json with its user inputs and writes
tests/data/strength/expected.json: each row with zxcvbn's score,
log10(guesses) and warning. test_strength compares the estimator with that
file, and with this script's live output when python3-zxcvbn is installed.

    strength_oracle.py            write expected.json
    strength_oracle.py --print    print the same JSON to stdout instead
"""
import json
import math
import pathlib
import sys

sys.path.insert(0, "/usr/lib/python3/dist-packages")
import zxcvbn  # noqa: E402

root = pathlib.Path(__file__).resolve().parent.parent
table = root / "tests/data/strength/passwords.json"
target = root / "tests/data/strength/expected.json"

rows = []
for row in json.loads(table.read_text(encoding="utf-8")):
    result = zxcvbn.zxcvbn(row["password"], user_inputs=row["user_inputs"])
    rows.append({
        "password": row["password"],
        "user_inputs": row["user_inputs"],
        "score": result["score"],
        "guesses_log10": round(math.log10(float(result["guesses"])), 4),
        "warning": result["feedback"]["warning"],
    })
text = "[\n" + ",\n".join(json.dumps(r, ensure_ascii=False) for r in rows) + "\n]\n"
if "--print" in sys.argv[1:]:
    sys.stdout.write(text)
else:
    target.write_text(text, encoding="utf-8")
    print(f"{len(rows)} reference estimates written to {target}")
