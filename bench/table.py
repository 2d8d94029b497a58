"""Turns a Google Benchmark JSON report of operations and their copy twins into one table.

An operation `BM_x<args>/n` pairs with its twin `BM_x_copy<args>/n`; the median of the
repetitions is used throughout. The workload suite (`BM_suite/NAME`, every size) gets a
table of its own: per case the compiler's horizon, both lower bounds, the horizon over the
strong bound, the best horizon known (Small cases, from bench/best_known.json) and the
horizon over it, and the compile time; per size the geometric means of the ratios.
"""
import json
import math
import re
import sys

TARGETS = [
    # (name pattern, largest ratio, what the ratio is per)
    (r"^point_to_point$", 6.0, "plan"),
    (r"^multicast<\d+>/\d+$", 8.0, "receiver"),
    (r"^plan_(tile_to_host|host_to_tile)/\d+$", 6.0, "chunk"),
    (r"^program_builder/\d+$", 8.0, "appended row"),
    (r"^compile_all_to_all/1472/real_time$", 3.0, "transfer"),
]

# Schedule quality, horizon / lower bound of the shipped scheduler: at most this much on
# these patterns, and on random patterns clearly below the first fit alone.
QUALITY_LIMIT = 1.05
QUALITY_BOUNDED = r"^schedule_quality/(all_to_all_|gather_|broadcast_)"
QUALITY_RANDOM = r"^schedule_quality/random_"
QUALITY_RANDOM_GAIN = 0.95  # shipped at most this share of the first fit's ratio
# Seconds for all-to-all among all 1472 tiles (median of the repetitions).
SECONDS_LIMITS = [(r"^compile_all_to_all/1472/real_time$", 2.0), (r"^verify_all_to_all/1472/real_time$", 2.0)]


SUITE = re.compile(r"^suite/(.+?)(/iterations:\d+)?(/repeats:\d+)?$")
SIZES = ("small", "medium", "full")


def suite_table(report):
    """Prints the suite's table; each case's median over repetitions, or its one run."""
    cases = {}
    for entry in report["benchmarks"]:
        match = SUITE.match(entry["run_name"].removeprefix("BM_"))
        if not match or entry.get("aggregate_name") not in (None, "median") or "horizon" not in entry:
            continue
        cases[match.group(1)] = entry
    if not cases:
        return
    seconds_per = {"ms": 1e3, "us": 1e6, "ns": 1e9, "s": 1.0}
    print()
    print(
        f"{'suite case':36} {'transfers':>10} {'horizon':>9} {'bound':>9} {'strong':>9} {'h/strong':>9}"
        f" {'best':>9} {'h/best':>8} {'compile ms':>11}"
    )
    ratios = {}
    for name, entry in sorted(cases.items(), key=lambda item: item[1].get("size", 0)):
        size = SIZES[int(entry.get("size", 0))]
        horizon = entry["horizon"]
        strong = entry.get("strong_lower_bound", 0)
        best = entry.get("best_known")
        over_strong = horizon / strong if strong else float("nan")
        over_best = horizon / best if best else float("nan")
        milliseconds = entry["real_time"] / seconds_per[entry.get("time_unit", "ns")] * 1e3
        ratios.setdefault(size, []).append((over_strong, over_best))
        best_text = f"{best:9.0f} {over_best:8.4f}" if best else f"{'':9} {'':8}"
        print(
            f"{name:36} {entry.get('transfers', 0):10.0f} {horizon:9.0f} {entry['lower_bound']:9.0f}"
            f" {strong:9.0f} {over_strong:9.4f} {best_text} {milliseconds:11.2f}"
        )
    for size, pairs in ratios.items():
        strong = [a for a, _ in pairs if not math.isnan(a)]
        best = [b for _, b in pairs if not math.isnan(b)]
        line = f"{size + ' suite, geometric mean':36} {'':10} {'':9} {'':9} {'':9}"
        line += f" {math.exp(sum(map(math.log, strong)) / len(strong)):9.4f}" if strong else f" {'':9}"
        line += f" {'':9} {math.exp(sum(map(math.log, best)) / len(best)):8.4f}" if best else ""
        print(line)


def main(path):
    with open(path) as stream:
        report = json.load(stream)
    medians = {}
    fits = {}
    qualities = {}
    for entry in report["benchmarks"]:
        name = entry["run_name"].removeprefix("BM_")
        if "first_fit" in entry and entry.get("aggregate_name") in (None, "median"):
            qualities[name.split("/iterations")[0]] = (entry["first_fit"], entry["shipped"])
        if entry.get("aggregate_name") == "median":
            medians[name] = entry
        elif entry.get("aggregate_name") == "BigO":
            fits[name] = entry.get("big_o", "?")

    rows = []
    for name, entry in medians.items():
        twin_name = re.sub(r"^([a-z_0-9]+)", r"\1_copy", name, count=1)
        if "_copy" in name.split("/")[0] or twin_name not in medians:
            continue
        items = entry.get("items_per_second")
        twin_items = medians[twin_name].get("items_per_second")
        if not items or not twin_items:
            continue
        per_item_ns = 1e9 / items
        twin_per_item_ns = 1e9 / twin_items
        bytes_per_item = entry.get("bytes_per_second", 0.0) / items
        rows.append((name, per_item_ns, bytes_per_item, twin_per_item_ns, per_item_ns / twin_per_item_ns))

    print(f"{'operation':44} {'ns/item':>10} {'bytes/item':>11} {'copy ns/item':>13} {'ratio':>7}")
    for name, per_item, size, twin, ratio in rows:
        print(f"{name:44} {per_item:10.2f} {size:11.1f} {twin:13.3f} {ratio:7.2f}")

    if fits:
        print()
        print(f"{'size sweep':44} {'fit':>10}")
        for name, fit in fits.items():
            print(f"{name:44} {fit:>10}")

    print()
    missed = 0
    for pattern, limit, unit in TARGETS:
        matched = [row for row in rows if re.match(pattern, row[0])]
        for name, _, _, _, ratio in matched:
            verdict = "ok" if ratio <= limit else "MISSED"
            missed += verdict != "ok"
            print(f"target {name:44} per {unit:12} {ratio:6.2f}x <= {limit:.0f}x  {verdict}")
    for pattern, limit in SECONDS_LIMITS:
        for name, entry in medians.items():
            if re.match(pattern, name):
                seconds = entry["real_time"] / {"ms": 1e3, "us": 1e6, "ns": 1e9, "s": 1.0}[entry.get("time_unit", "ns")]
                verdict = "ok" if seconds <= limit else "MISSED"
                missed += verdict != "ok"
                print(f"target {name:44} {seconds:6.2f} s <= {limit:.0f} s  {verdict}")

    if qualities:
        print()
        print(f"{'schedule quality (horizon / lower bound)':44} {'first fit':>10} {'shipped':>10}")
        for name, (first_fit, shipped) in sorted(qualities.items()):
            print(f"{name:44} {first_fit:10.4f} {shipped:10.4f}")
            if re.match(QUALITY_BOUNDED, name):
                verdict = "ok" if shipped <= QUALITY_LIMIT else "MISSED"
                missed += verdict != "ok"
                print(f"target {name:44} {shipped:.4f} <= {QUALITY_LIMIT}  {verdict}")
            elif re.match(QUALITY_RANDOM, name):
                verdict = "ok" if shipped <= QUALITY_RANDOM_GAIN * first_fit else "MISSED"
                missed += verdict != "ok"
                print(f"target {name:44} {shipped:.4f} <= {QUALITY_RANDOM_GAIN} x {first_fit:.4f}  {verdict}")

    suite_table(report)

    linear = all(fit == "N" for name, fit in fits.items())
    print(f"complexity fits: {'all O(N)' if linear else 'NOT all O(N)'}")
    return 1 if missed or not linear else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
