#!/usr/bin/env python3
"""Writes kestrune/assets/wordlist.txt, the passphrase generator's words.

From Debian's wamerican dictionary: lowercase words of 4 to 8 letters a-z
(which leaves out proper names and words with apostrophes), without the
inflected forms whose stem is in the list too (plurals, -ed, -ing, -er, -ly,
-est), so that the list holds the plainer, more familiar word of each family.
"""
import pathlib
import re
import sys

source = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "/usr/share/dict/american-english")
target = pathlib.Path(__file__).resolve().parent.parent / "kestrune/assets/wordlist.txt"

words = [w for w in source.read_text(encoding="utf-8").split("\n") if re.fullmatch(r"[a-z]{4,8}", w)]
known = set(words)


def inflected(word):
    for suffix in ("s", "es", "ed", "ing", "er", "ly", "est"):
        stem = word[: -len(suffix)]
        if word.endswith(suffix) and (stem in known or stem + "e" in known):
            return True
    return word.endswith("ies") and word[:-3] + "y" in known


kept = sorted(set(w for w in words if not inflected(w)))
target.write_text("\n".join(kept) + "\n", encoding="ascii")
print(f"{len(kept)} words written to {target}")
