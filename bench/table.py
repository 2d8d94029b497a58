"""Turns a Google Benchmark JSON report of operations and their copy twins into one table.

An operation `BM_x<args>/n` pairs with its twin `BM_x_copy<args>/n`; the median of the
repetitions is used throughout.
"""
import json
import re
import sys

TARGETS = [
    # (name pattern, largest ratio, what the ratio is per)
    (r"^point_to_point$", 6.0, "plan"),
    (r"^multicast<\d+>/\d+$", 8.0, "receiver"),
    (r"^plan_(tile_to_host|host_to_tile)/\d+$", 6.0, "chunk"),
    (r"^program_builder/\d+$", 8.0, "appended row"),
]


def main(path):
    with open(path) as stream:
        report = json.load(stream)
    medians = {}
    fits = {}
    for entry in report["benchmarks"]:
        name = entry["run_name"].removeprefix("BM_")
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
    linear = all(fit == "N" for name, fit in fits.items())
    print(f"complexity fits: {'all O(N)' if linear else 'NOT all O(N)'}")
    return 1 if missed or not linear else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
