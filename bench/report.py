#!/usr/bin/env python3
"""Prints the benchmark table: each project benchmark's median beside its
floor's median from the same run, the ratio and the goal, then the memory
probe's peak resident sizes and the growth per credential.

usage: report.py <benchmark.json> <memory.tsv> [machine text]
memory.tsv: lines "<credentials>\t<peak KiB>\t<resident KiB once listed>" (one per
repetition)."""
import json
import statistics
import sys

UNIT_NS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}


def medians(path):
    with open(path) as f:
        data = json.load(f)
    out = {}
    for b in data["benchmarks"]:
        name = b.get("run_name", b["name"])
        agg = b.get("aggregate_name")
        if b.get("error_occurred"):
            out[name] = None
            continue
        if agg not in (None, "median"):
            continue
        # Without repetitions there is no aggregate: take the single run.
        if agg is None and name in out:
            continue
        out[name] = b["real_time"] * UNIT_NS[b["time_unit"]]
    return data.get("context", {}), out


def fmt(ns):
    if ns is None:
        return "error"
    if ns >= 1e6:
        return "%.2f ms" % (ns / 1e6)
    if ns >= 1e3:
        return "%.2f µs" % (ns / 1e3)
    return "%.0f ns" % ns


def find(m, prefix):
    """The one benchmark named prefix, with or without the iterations suffix."""
    for k, v in m.items():
        if k == prefix or k.startswith(prefix + "/iterations:"):
            return k, v
    return prefix, None


def main():
    context, m = medians(sys.argv[1])
    mem_path = sys.argv[2] if len(sys.argv) > 2 else None
    machine = sys.argv[3] if len(sys.argv) > 3 else ""
    rows = []
    verdicts = []

    def row(name, floor, goal_text, value_text, ok):
        n, t = find(m, name)
        fn, ft = find(m, floor)
        rows.append((n, fmt(t), fn, fmt(ft), value_text(t, ft), goal_text, ok(t, ft)))

    def ratio(t, f):
        return None if t is None or f in (None, 0) else t / f

    def ratio_text(t, f):
        r = ratio(t, f)
        return "—" if r is None else "%.2f" % r

    def verdict(b):
        return "—" if b is None else ("yes" if b else "**no**")

    def ratio_le(limit):
        return lambda t, f: None if ratio(t, f) is None else ratio(t, f) <= limit

    row("BM_FieldDecrypt", "BM_FieldDecryptFloor", "ratio ≤ 1.3", ratio_text, ratio_le(1.3))
    row("BM_FieldEncrypt", "BM_FieldEncryptFloor", "ratio ≤ 1.3", ratio_text, ratio_le(1.3))
    loads = sorted(int(k.split("/")[1]) for k in m if k.startswith("BM_LoadCredentials/"))
    # The listing decrypts nothing: its floor is the raw scan alone. The scan
    # with every field decrypted shows what a listing cost while it did.
    for n in loads:
        if ("BM_LoadFloorNoDecrypt/%d" % n) in m:
            row("BM_LoadCredentials/%d" % n, "BM_LoadFloorNoDecrypt/%d" % n, "ratio ≤ 1.5", ratio_text,
                ratio_le(1.5))
            row("BM_LoadCredentials/%d" % n, "BM_LoadFloor/%d" % n,
                "(diagnostic: the scan that also decrypts every field)", ratio_text, lambda t, f: None)
        else:
            row("BM_LoadCredentials/%d" % n, "BM_LoadFloor/%d" % n, "ratio ≤ 1.5", ratio_text, ratio_le(1.5))
    sizes = sorted({int(k.split("/")[1]) for k in m if k.startswith("BM_UpdateModels/")})
    for n in sizes:
        row("BM_UpdateModels/%d" % n, "BM_SortFloor/%d" % n, "< 16 ms; ratio reported", ratio_text,
            lambda t, f: None if t is None else t < 16e6)
        row("BM_Unlock/%d" % n, "BM_UnlockFloor", "(unlock − floor) / floor ≤ 0.15",
            lambda t, f: "—" if ratio(t, f) is None else "%.3f" % (ratio(t, f) - 1),
            lambda t, f: None if ratio(t, f) is None else ratio(t, f) - 1 <= 0.15)
        if "BM_UnlockFloorOverlapped" in m:
            row("BM_Unlock/%d" % n, "BM_UnlockFloorOverlapped",
                "(unlock − overlapped floor) / overlapped floor ≤ 0.05",
                lambda t, f: "—" if ratio(t, f) is None else "%.3f" % (ratio(t, f) - 1),
                lambda t, f: None if ratio(t, f) is None else ratio(t, f) - 1 <= 0.05)
        row("BM_EditReload/%d" % n, "BM_LoadFloor/%d" % n, "ratio ≤ 2", ratio_text, ratio_le(2.0))
        row("BM_ViewRefresh/%d" % n, "BM_UpdateModels/%d" % n, "< 50 ms; ratio reported", ratio_text,
            lambda t, f: None if t is None else t < 50e6)
        if ("BM_ViewRefreshBare/%d" % n) in m:
            row("BM_ViewRefreshBare/%d" % n, "BM_UpdateModels/%d" % n, "(diagnostic: bare ListView)", ratio_text,
                lambda t, f: None)

    for n in sorted(int(k.split("/")[1]) for k in m if k.startswith("BM_PasswordStrength/")):
        row("BM_PasswordStrength/%d" % n, "BM_PasswordStrengthFloor/%d" % n,
            "< 1 ms per keystroke (a frame is 16.7 ms); ratio reported", ratio_text,
            lambda t, f: None if t is None else t < 1e6)
    row("BM_PasswordStrengthTypical", "BM_PasswordStrengthTypicalFloor",
        "< 1 ms per keystroke (a frame is 16.7 ms); ratio reported", ratio_text,
        lambda t, f: None if t is None else t < 1e6)
    for n in sorted({int(k.split("/")[1]) for k in m if k.startswith("BM_HealthCheck/")}):
        row("BM_HealthCheck/%d" % n, "BM_HealthCheckFloor/%d" % n, "< 2 s; ratio reported", ratio_text,
            lambda t, f: None if t is None else t < 2e9)
    for n in sorted({int(k.split("/")[1]) for k in m if k.startswith("BM_BreachLookup/")}):
        row("BM_BreachLookup/%d" % n, "BM_BreachLookupFloor/%d" % n, "< 1 s in a 1 GiB list; ratio reported",
            ratio_text, lambda t, f: None if t is None else t < 1e9)
    for n in sorted({int(k.split("/")[1]) for k in m if k.startswith("BM_ImportCsv/")}):
        row("BM_ImportCsv/%d" % n, "BM_ImportFloor/%d" % n, "ratio ≤ 2", ratio_text, ratio_le(2.0))
    for n in sorted({int(k.split("/")[1]) for k in m if k.startswith("BM_ExportCsv/")}):
        row("BM_ExportCsv/%d" % n, "BM_ExportFloor/%d" % n, "ratio ≤ 2", ratio_text, ratio_le(2.0))

    if machine:
        print(machine)
        print()
    print("| Benchmark | Median | Floor beside it | Floor median | Ratio | Goal | Met |")
    print("|---|---|---|---|---|---|---|")
    for r in rows:
        print("| `%s` | %s | `%s` | %s | %s | %s | %s |" % (r[0], r[1], r[2], r[3], r[4], r[5], verdict(r[6])))

    # Time per credential of the load, which should stay flat with N.
    if len(loads) >= 2:
        per = []
        for n in loads:
            t = m.get("BM_LoadCredentials/%d" % n)
            per.append((n, None if t is None else t / n))
        print()
        print("Load time per credential: " + ", ".join(
            "%d: %s" % (n, "error" if p is None else "%.2f µs" % (p / 1e3)) for n, p in per), end="")
        if per[0][1] and per[-1][1]:
            growth = per[-1][1] / per[0][1]
            print(" (%d vs %d: ×%.2f, %s)" % (per[-1][0], per[0][0], growth,
                                            "flat" if growth <= 1.25 else "**not flat**"))
        else:
            print()

    if mem_path:
        peaks, after = {}, {}
        with open(mem_path) as f:
            for line in f:
                parts = line.split()
                if len(parts) >= 2:
                    peaks.setdefault(int(parts[0]), []).append(int(parts[1]))
                if len(parts) >= 3:
                    after.setdefault(int(parts[0]), []).append(int(parts[2]))
        if peaks:
            print()
            print("| Vault unlocked in the app | Peak resident size (median) | Resident once listed (median) |")
            print("|---|---|---|")
            med = {n: statistics.median(v) for n, v in sorted(peaks.items())}
            med_after = {n: statistics.median(v) for n, v in sorted(after.items())}
            for n, kib in med.items():
                listed = "%.1f MiB" % (med_after[n] / 1024) if n in med_after else "—"
                print("| %d credentials | %.1f MiB | %s |" % (n, kib / 1024, listed))
            # Unlocking verifies the Argon2 hash in 64 MiB, which sets the peak
            # of small vaults: the slope of the peak is taken between the two
            # largest, and the slope of what stays resident once the vault is
            # listed between the empty and the largest vault.
            big = sorted(n for n in med if n > 0)
            print()
            if len(big) >= 2:
                lo, hi = big[-2], big[-1]
                growth = (med[hi] - med[lo]) / (hi - lo)
                growth = 0.0 if abs(growth) < 0.005 else growth  # no "-0.00"
                print("Growth of the peak per credential (%d → %d): %.2f KiB (goal < 4 KiB: %s)" %
                      (lo, hi, growth, "yes" if growth < 4 else "**no**"))
            if 0 in med_after and big and big[-1] in med_after:
                hi = big[-1]
                growth = (med_after[hi] - med_after[0]) / hi
                print()
                print("Growth of the resident size once listed, per credential (0 → %d): %.2f KiB "
                      "(goal < 4 KiB: %s)" % (hi, growth, "yes" if growth < 4 else "**no**"))


if __name__ == "__main__":
    main()
