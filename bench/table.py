"""Turns a Google Benchmark JSON report of operations and their copy twins into one table.

An operation `BM_x<args>/n` pairs with its twin `BM_x_copy<args>/n`; the median of the
repetitions is used throughout. The workload suite (`BM_suite/NAME/effort:E`, every size) gets
a table of its own: per case both lower bounds, the best horizon known (Small cases, from
bench/best_known.json), the horizon before the searches (bench/baseline_horizons.json), the
horizon at each effort, the highest effort's horizon over the strong bound and over the best
known, the idle cycles of the busiest tile at the default effort, and the compile time at
each effort; per size the geometric means of the ratios; then the schedule targets.
"""
import json
import math
import pathlib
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
# The 10,000-transfer random patterns: the highest effort measured this much shorter than
# before the searches (bench/baseline_horizons.json, random_multicast/10000/seedN).
RANDOM_SHORTER = 0.90
# All-to-all among 64 tiles, count 16: the highest effort measured within this of the bound.
ALL_TO_ALL_64 = (r"^schedule_quality/all_to_all_64x16$", 1.02)
# Seconds for all-to-all among all 1472 tiles (median of the repetitions).
SECONDS_LIMITS = [
    (r"^compile_all_to_all/1472/real_time$", 2.0),
    (r"^verify_all_to_all/1472/real_time$", 2.0),
    # Refusing an ordering cycle of 100,000 transfers.
    (r"^refuse_after_cycle(_one_buffer)?/100000/real_time$", 1.0),
    (r"^refuse_ring_between_halves/100000/real_time$", 2.0),
]


SUITE = re.compile(r"^suite/(.+?)/effort:(\d+)(/iterations:\d+)?(/repeats:\d+)?$")
SIZES = ("small", "medium", "full")
DEFAULT_EFFORT = 1
# The schedules' targets: every Small case within this of the best horizon known (at the
# highest effort measured) ...
SMALL_WITHIN_BEST = 1.03
# ... these cases within this of the strong bound (at the highest effort measured) ...
WITHIN_STRONG = [(r"^halo_torus4/32x46/64$", 1.08)]
# ... gathers and broadcasts at their bound, and no case longer than it was before the
# searches (bench/baseline_horizons.json, the default compile of the commit before them).
AT_BOUND = r"^(gather|broadcast)/"
BASELINE_PATH = pathlib.Path(__file__).with_name("baseline_horizons.json")


def suite_table(report):
    """Prints the suite's table (each case's median over repetitions, or its one run, per
    effort) and checks its targets; returns how many were missed."""
    cases = {}
    for entry in report["benchmarks"]:
        match = SUITE.match(entry["run_name"].removeprefix("BM_"))
        if not match or entry.get("aggregate_name") not in (None, "median") or "horizon" not in entry:
            continue
        cases.setdefault(match.group(1), {})[int(match.group(2))] = entry
    if not cases:
        return 0
    baseline = json.loads(BASELINE_PATH.read_text()) if BASELINE_PATH.exists() else {}
    seconds_per = {"ms": 1e3, "us": 1e6, "ns": 1e9, "s": 1.0}
    efforts = sorted({effort for runs in cases.values() for effort in runs})
    print()
    print(
        f"{'suite case':30} {'transfers':>9} {'bound':>7} {'strong':>7} {'best':>7} {'before':>7}"
        + "".join(f" {'h@' + str(e):>7}" for e in efforts)
        + f" {'h/strong':>8} {'h/best':>7} {'idle':>6}"
        + "".join(f" {'ms@' + str(e):>9}" for e in efforts)
    )
    ratios = {}
    missed = 0
    verdicts = []
    for name, runs in sorted(cases.items(), key=lambda item: next(iter(item[1].values())).get("size", 0)):
        any_run = next(iter(runs.values()))
        size = SIZES[int(any_run.get("size", 0))]
        default = runs.get(DEFAULT_EFFORT, any_run)
        top = runs[max(runs)]
        strong = top.get("strong_lower_bound", 0)
        best = top.get("best_known")
        before = baseline.get(name)
        over_strong = top["horizon"] / strong if strong else float("nan")
        over_best = top["horizon"] / best if best else float("nan")
        ratios.setdefault(size, []).append((over_strong, over_best))
        line = (
            f"{name:30} {any_run.get('transfers', 0):9.0f} {top['lower_bound']:7.0f} {strong:7.0f}"
            + (f" {best:7.0f}" if best else f" {'':7}")
            + (f" {before:7d}" if before else f" {'':7}")
        )
        line += "".join(f" {runs[e]['horizon']:7.0f}" if e in runs else f" {'':7}" for e in efforts)
        line += f" {over_strong:8.4f}" + (f" {over_best:7.4f}" if best else f" {'':7}")
        line += f" {default.get('busiest_idle', 0):6.0f}"
        line += "".join(
            f" {runs[e]['real_time'] / seconds_per[runs[e].get('time_unit', 'ns')] * 1e3:9.2f}" if e in runs else f" {'':9}"
            for e in efforts
        )
        print(line)
        if best and size == "small":
            verdicts.append((f"{name} h/best", over_best, SMALL_WITHIN_BEST))
        for pattern, limit in WITHIN_STRONG:
            if re.match(pattern, name):
                verdicts.append((f"{name} h/strong", over_strong, limit))
        if re.match(AT_BOUND, name):
            verdicts.append((f"{name} h/bound", default["horizon"] / max(top["lower_bound"], 1), 1.0))
        if before:
            verdicts.append((f"{name} h/before", top["horizon"] / before, 1.0))
    for size, pairs in ratios.items():
        strong = [a for a, _ in pairs if not math.isnan(a)]
        best = [b for _, b in pairs if not math.isnan(b)]
        line = f"{size + ' suite, geometric mean':30} h/strong"
        line += f" {math.exp(sum(map(math.log, strong)) / len(strong)):.4f}" if strong else ""
        line += f"  h/best {math.exp(sum(map(math.log, best)) / len(best)):.4f}" if best else ""
        print(line + " (highest effort measured)")
    print()
    for what, ratio, limit in verdicts:
        verdict = "ok" if ratio <= limit + 1e-9 else "MISSED"
        missed += verdict != "ok"
        if verdict != "ok" or "before" not in what:
            print(f"target {what:50} {ratio:7.4f} <= {limit:.2f}  {verdict}")
    return missed


def main(path):
    with open(path) as stream:
        report = json.load(stream)
    medians = {}
    fits = {}
    qualities = {}
    for entry in report["benchmarks"]:
        name = entry["run_name"].removeprefix("BM_")
        if "first_fit" in entry and entry.get("aggregate_name") in (None, "median"):
            efforts = {int(k.rsplit("_", 1)[1]): v for k, v in entry.items() if k.startswith("horizon_effort_")}
            qualities[name.split("/iterations")[0]] = (entry["first_fit"], entry["shipped"], efforts, entry)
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

    baseline = json.loads(BASELINE_PATH.read_text()) if BASELINE_PATH.exists() else {}
    if qualities:
        print()
        print(
            f"{'schedule quality (horizon / lower bound)':44} {'first fit':>10} {'shipped':>10}"
            f" {'horizon at each effort':>30}"
        )
        for name, (first_fit, shipped, efforts, entry) in sorted(qualities.items()):
            horizons = " ".join(f"{e}:{h:.0f}" for e, h in sorted(efforts.items()))
            print(f"{name:44} {first_fit:10.4f} {shipped:10.4f}   {horizons}")
            top = efforts[max(efforts)] if efforts else None
            if re.match(QUALITY_BOUNDED, name):
                verdict = "ok" if shipped <= QUALITY_LIMIT else "MISSED"
                missed += verdict != "ok"
                print(f"target {name:44} {shipped:.4f} <= {QUALITY_LIMIT}  {verdict}")
            elif re.match(QUALITY_RANDOM, name):
                verdict = "ok" if shipped <= QUALITY_RANDOM_GAIN * first_fit else "MISSED"
                missed += verdict != "ok"
                print(f"target {name:44} {shipped:.4f} <= {QUALITY_RANDOM_GAIN} x {first_fit:.4f}  {verdict}")
            before = baseline.get(name.replace("schedule_quality/random_seed", "random_multicast/10000/seed"))
            if re.match(QUALITY_RANDOM, name) and before and top:
                ratio = top / before
                verdict = "ok" if ratio <= RANDOM_SHORTER else "MISSED"
                missed += verdict != "ok"
                print(f"target {name:44} {top:.0f} / {before} = {ratio:.4f} <= {RANDOM_SHORTER}  {verdict}")
            if re.match(ALL_TO_ALL_64[0], name) and top:
                ratio = top / entry["lower_bound"]
                verdict = "ok" if ratio <= ALL_TO_ALL_64[1] else "MISSED"
                missed += verdict != "ok"
                print(f"target {name:44} {ratio:.4f} <= {ALL_TO_ALL_64[1]}  {verdict}")

    missed += suite_table(report)

    linear = all(fit == "N" for name, fit in fits.items())
    print(f"complexity fits: {'all O(N)' if linear else 'NOT all O(N)'}")
    return 1 if missed or not linear else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
