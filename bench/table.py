"""Turns a Google Benchmark JSON report of operations and their copy twins into one table.

An operation `BM_x<args>/n` pairs with its twin `BM_x_copy<args>/n`; the median of the
repetitions is used throughout (a benchmark run once gives its one run). The workload suite
(`BM_suite/NAME/effort:E`, every size) gets a table of its own: per case both lower bounds,
the best horizon known (Small cases, from bench/best_known.json), the horizon before the
searches (bench/baseline_horizons.json), the horizon at each effort, the highest effort's
horizon over the strong bound and over the best known, the idle cycles of the busiest tile
at the default effort, and the compile time at each effort; per size the geometric means of
the ratios; then the schedule targets.

    python3 bench/table.py RESULTS.json [--write FILE]

With --write the same tables are also written to FILE as a Markdown results document, with
a header saying how the run was made: from RESULTS.run.json beside the report when
bench/run wrote it for this run (the command, the load before and after, the times, the
commit), else from the report's own context.
"""
import argparse
import datetime
import json
import math
import os
import pathlib
import re
import shlex
import subprocess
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
BEST_KNOWN_PATH = pathlib.Path(__file__).with_name("best_known.json")
SECONDS_PER = {"ms": 1e3, "us": 1e6, "ns": 1e9, "s": 1.0}
# A cell that is a figure: a number, maybe with its unit or, in parentheses, how many it is over.
FIGURE = re.compile(r"^-?[\d.]+(x| s)?( \(\d+\))?$")

# The command that writes the results document again from the last run, and the one that
# runs every benchmark and writes it.
REWRITE_COMMAND = "python3 bench/table.py build/bench/results.json --write docs/results.md"
REGENERATE_COMMAND = "bench/run 5 . --results docs/results.md"


def representative(entry):
    """Whether `entry` stands for its benchmark: the median of its repetitions, or its one
    run when it ran once."""
    if entry.get("aggregate_name") == "median":
        return True
    return entry.get("run_type", "iteration") == "iteration" and entry.get("repetitions", 1) <= 1


def geometric_mean(values):
    return math.exp(sum(map(math.log, values)) / len(values))


def milliseconds(entry):
    return entry["real_time"] / SECONDS_PER[entry.get("time_unit", "ns")] * 1e3


class Document:
    """The Markdown results document: its sections' tables and every target's verdict, in the
    order the terminal prints them."""

    def __init__(self):
        self.lines = []
        self.targets = []  # (target, measured, limit, verdict)

    def heading(self, text, level=2):
        self.lines += [f"{'#' * level} {text}", ""]

    def text(self, text):
        self.lines += [text, ""]

    def table(self, legend, header, rows):
        """A table under its legend; columns after the first that hold only figures align right."""
        rows = [[str(cell) for cell in row] for row in rows]
        self.lines.append(legend)
        self.lines.append("")
        self.lines.append("| " + " | ".join(header) + " |")
        align = ["---"]
        for column in range(1, len(header)):
            cells = [row[column] for row in rows if row[column]]
            align.append("---:" if all(FIGURE.match(cell) for cell in cells) else "---")
        self.lines.append("|" + "|".join(align) + "|")
        for row in rows:
            self.lines.append("| " + " | ".join(row) + " |")
        self.lines.append("")

    def target(self, what, measured, limit, verdict):
        self.targets.append((what, measured, limit, verdict))


def code(name):
    return f"`{name}`"


def mean_text(ratios, cases):
    """The geometric mean of `ratios`, with their number when they are fewer than `cases`."""
    if not ratios:
        return ""
    text = f"{geometric_mean(ratios):.4f}"
    return text if len(ratios) == cases else f"{text} ({len(ratios)})"


def ms_text(value):
    """Milliseconds to three figures or so (the machine's noise is larger)."""
    if value >= 100:
        return f"{value:.0f}"
    if value >= 10:
        return f"{value:.1f}"
    return f"{value:.2f}"


def suite_table(report, doc):
    """Prints the suite's table (each case's median over repetitions, or its one run, per
    effort) and checks its targets; returns how many were missed."""
    cases = {}
    for entry in report["benchmarks"]:
        match = SUITE.match(entry["run_name"].removeprefix("BM_"))
        if not match or entry.get("aggregate_name") not in (None, "median") or "horizon" not in entry:
            continue
        cases.setdefault(match.group(1), {})[int(match.group(2))] = entry
    if not cases:
        doc.heading("Workload suite")
        doc.text("Not measured in this run.")
        return 0
    baseline = json.loads(BASELINE_PATH.read_text()) if BASELINE_PATH.exists() else {}
    proven = {}
    if BEST_KNOWN_PATH.exists():
        for name, known in json.loads(BEST_KNOWN_PATH.read_text()).get("requests", {}).items():
            proven[name] = (known.get("horizon"), bool(known.get("proven")))
    efforts = sorted({effort for runs in cases.values() for effort in runs})
    print()
    print(
        f"{'suite case':30} {'transfers':>9} {'bound':>7} {'strong':>7} {'cert':>7} {'best':>7} {'before':>7}"
        + "".join(f" {'h@' + str(e):>7}" for e in efforts)
        + f" {'h/strong':>8} {'h/cert':>7} {'opt':>4} {'h/best':>7} {'idle':>6}"
        + "".join(f" {'ms@' + str(e):>9}" for e in efforts)
    )
    ratios = {}
    missed = 0
    verdicts = []
    by_size = {}  # size: [(name, runs, before, best, over_strong, over_best)]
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
        by_size.setdefault(size, []).append((name, runs, before, best, over_strong, over_best))
        certified = top.get("certified_bound", strong)
        over_certified = top["horizon"] / certified if certified else float("nan")
        line = (
            f"{name:30} {any_run.get('transfers', 0):9.0f} {top['lower_bound']:7.0f} {strong:7.0f} {certified:7.0f}"
            + (f" {best:7.0f}" if best else f" {'':7}")
            + (f" {before:7d}" if before else f" {'':7}")
        )
        line += "".join(f" {runs[e]['horizon']:7.0f}" if e in runs else f" {'':7}" for e in efforts)
        line += f" {over_strong:8.4f} {over_certified:7.4f} {'yes' if top.get('proven_optimal') else 'no':>4}"
        line += f" {over_best:7.4f}" if best else f" {'':7}"
        line += f" {default.get('busiest_idle', 0):6.0f}"
        line += "".join(f" {milliseconds(runs[e]):9.2f}" if e in runs else f" {'':9}" for e in efforts)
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
        line += f" {geometric_mean(strong):.4f}" if strong else ""
        line += f"  h/best {geometric_mean(best):.4f}" if best else ""
        print(line + " (highest effort measured)")
    print()
    before_checked = before_missed = 0
    for what, ratio, limit in verdicts:
        verdict = "ok" if ratio <= limit + 1e-9 else "MISSED"
        missed += verdict != "ok"
        if verdict != "ok" or "before" not in what:
            print(f"target {what:50} {ratio:7.4f} <= {limit:.2f}  {verdict}")
        if "before" in what:
            before_checked += 1
            before_missed += verdict != "ok"
        if verdict != "ok" or "before" not in what:
            doc.target(code(what.rsplit(" ", 1)[0]) + " " + what.rsplit(" ", 1)[1], f"{ratio:.4f}", f"{limit:.2f}", verdict)
    if before_checked:
        doc.target(
            "every suite case with a horizon before the searches: h/before, at the highest effort measured",
            f"{before_checked - before_missed} of {before_checked} at most 1",
            "1.00",
            "ok" if not before_missed else "MISSED",
        )
    suite_document(doc, by_size, proven)
    return missed


def suite_document(doc, by_size, proven):
    """The suite's tables in the document: one per size, and per size the geometric means."""
    doc.heading("Workload suite")
    doc.text(
        "Every case of the workload suite compiled at each effort measured (`BM_suite/NAME/effort:E`), "
        "in the order of the suite; horizons in cycles."
    )
    for size in SIZES:
        if size not in by_size:
            continue
        rows = by_size[size]
        efforts = sorted({effort for _, runs, *_ in rows for effort in runs})
        doc.heading(f"{size.capitalize()} suite ({len(rows)} cases)", 3)
        header = ["case", "transfers", "bound", "strong", "certified", "best known", "proven", "before"]
        header += [f"h@{e}" for e in efforts] + ["h/strong", "h/certified", "optimal", "h/best", f"idle@{DEFAULT_EFFORT}"]
        header += [f"ms@{e}" for e in efforts]
        table = []
        for name, runs, before, best, over_strong, over_best in rows:
            any_run = next(iter(runs.values()))
            top = runs[max(runs)]
            default = runs.get(DEFAULT_EFFORT, any_run)
            known = proven.get(name)
            row = [code(name), f"{any_run.get('transfers', 0):.0f}", f"{top['lower_bound']:.0f}"]
            row.append(f"{top.get('strong_lower_bound', 0):.0f}")
            certified = top.get("certified_bound", top.get("strong_lower_bound", 0))
            row.append(f"{certified:.0f}")
            row.append(f"{best:.0f}" if best else "")
            row.append(("yes" if known[1] else "no") if best and known and known[0] == best else "")
            row.append(f"{before}" if before else "")
            row += [f"{runs[e]['horizon']:.0f}" if e in runs else "" for e in efforts]
            row.append("" if math.isnan(over_strong) else f"{over_strong:.4f}")
            row.append(f"{top['horizon'] / certified:.4f}" if certified else "")
            row.append("yes" if top.get("proven_optimal") else "no")
            row.append("" if math.isnan(over_best) else f"{over_best:.4f}")
            row.append(f"{default.get('busiest_idle', 0):.0f}")
            row += [ms_text(milliseconds(runs[e])) if e in runs else "" for e in efforts]
            table.append(row)
        doc.table(
            "Columns: transfers in the request; bound, the simple lower bound; strong, the strong lower bound; "
            "certified, the bound the compile at the highest effort measured certifies; "
            "best known, the shortest horizon known (bench/best_known.json); proven, whether that horizon is "
            "proven optimal; before, the horizon before the searches (bench/baseline_horizons.json); h@E, the "
            "horizon at effort E; h/strong, h/certified and h/best, the horizon at the highest effort measured "
            "over the strong bound, the certified bound and the best known; optimal, whether that compile proved "
            f"its schedule the shortest there is (its horizon meets the certified bound); idle@{DEFAULT_EFFORT}, the idle cycles of the busiest tile "
            f"at effort {DEFAULT_EFFORT} (the default); ms@E, the compile time at effort E in milliseconds "
            "(median of the repetitions, or the one run).",
            header,
            table,
        )
        means = []
        strong_of = {name: runs[max(runs)].get("strong_lower_bound", 0) for name, runs, *_ in rows}
        certified_of = {
            name: runs[max(runs)].get("certified_bound", runs[max(runs)].get("strong_lower_bound", 0))
            for name, runs, *_ in rows
        }
        best_of = {name: best for name, _, _, best, *_ in rows}
        for label, divisors, highest in (
            ("horizon / strong bound", strong_of, [row[4] for row in rows]),
            (
                "horizon / certified bound",
                certified_of,
                [runs[max(runs)]["horizon"] / certified_of[name] for name, runs, *_ in rows if certified_of[name]],
            ),
            ("horizon / best known", best_of, [row[5] for row in rows]),
        ):
            cells = [label, mean_text([before / divisors[name] for name, _, before, *_ in rows if before and divisors[name]], len(rows))]
            for effort in efforts:
                cells.append(
                    mean_text([runs[effort]["horizon"] / divisors[name] for name, runs, *_ in rows if effort in runs and divisors[name]], len(rows))
                )
            cells.append(mean_text([ratio for ratio in highest if not math.isnan(ratio)], len(rows)))
            if any(cells[1:]):
                means.append(cells)
        doc.table(
            f"Geometric means over the {size.capitalize()} suite: before, of the horizon before the searches; "
            "h@E, at effort E; highest, at each case's highest effort measured; a figure over fewer cases than "
            "the suite's gives their number in parentheses.",
            ["geometric mean", "before"] + [f"h@{e}" for e in efforts] + ["highest"],
            means,
        )


def git(*args):
    try:
        return subprocess.run(["git", *args], capture_output=True, text=True, check=True).stdout.strip()
    except (OSError, subprocess.CalledProcessError):
        return None


def build_facts(results_path):
    """The compiler and the build type of the build the report came from (its CMakeCache.txt)."""
    for folder in [results_path.parent, *results_path.parent.parents]:
        cache_path = folder / "CMakeCache.txt"
        if cache_path.exists():
            break
    else:
        return "unknown", ""
    cache = {}
    for line in cache_path.read_text(errors="replace").splitlines():
        match = re.match(r"^([A-Za-z_0-9]+):[A-Z]+=(.*)$", line)
        if match:
            cache[match.group(1)] = match.group(2)
    compiler = cache.get("CMAKE_CXX_COMPILER", "c++")
    try:
        version = subprocess.run([compiler, "--version"], capture_output=True, text=True, check=True).stdout
        version = version.splitlines()[0] if version else compiler
    except (OSError, subprocess.CalledProcessError):
        version = compiler
    build_type = cache.get("CMAKE_BUILD_TYPE", "")
    flags = cache.get(f"CMAKE_CXX_FLAGS_{build_type.upper()}", "") if build_type else ""
    return version, " ".join(part for part in (build_type, flags) if part)


def run_facts(results_path):
    """What bench/run recorded of the run that wrote the report (RESULTS.run.json beside it),
    when it is of that run: the report was written between the run's start and its end."""
    path = results_path.with_name(results_path.stem + ".run.json")
    if not path.exists():
        return None
    try:
        facts = json.loads(path.read_text())
        written = results_path.stat().st_mtime
        if facts["started"] - 2 <= written <= facts["finished"] + 2:
            return facts
    except (OSError, ValueError, KeyError):
        pass
    return None


def load_text(loadavg):
    """'0.52 1.10 0.98 ...' of /proc/loadavg as the three averages."""
    parts = str(loadavg).split()
    return " / ".join(parts[:3]) + " (over 1, 5 and 15 minutes)" if len(parts) >= 3 else "unknown"


def header(doc, report, results_path, out_path, argv):
    """The document's title, how to regenerate it, and how this run was made."""
    context = report.get("context", {})
    facts = run_facts(results_path)
    started = None
    if facts:
        started = datetime.datetime.fromtimestamp(facts["started"], datetime.timezone.utc)
    elif "date" in context:
        try:
            started = datetime.datetime.fromisoformat(context["date"]).astimezone(datetime.timezone.utc)
        except ValueError:
            pass
    compiler, build = build_facts(results_path)
    repetitions = max((entry.get("repetitions", 1) for entry in report["benchmarks"]), default=1)
    once = [
        entry
        for entry in report["benchmarks"]
        if entry.get("repetitions", 1) < repetitions and entry.get("run_type") == "iteration"
    ]
    full_suite_once = all(SUITE.match(entry["run_name"].removeprefix("BM_")) and entry.get("size") == 2 for entry in once)

    doc.heading("Benchmark results", 1)
    doc.text(
        "What one run of the benchmarks (Google Benchmark, the `bench` preset) measured: each hot operation "
        "beside its copy twin, the complexity fits of the size sweeps, the exchange compiler's schedule "
        "quality, the workload suite at each effort, and the targets with their verdicts. Written by "
        "`bench/table.py`, not by hand; only what this run measured."
    )
    doc.text(f"Regenerate it (runs every benchmark, then writes this file):\n\n    {REGENERATE_COMMAND}")
    doc.text(f"or write it again from the last run's report, without running:\n\n    {REWRITE_COMMAND}")
    doc.heading("This run")
    items = []
    written_by = "python3 bench/table.py " + " ".join(shlex.quote(arg) for arg in argv)
    if facts:
        items.append(f"command: `{facts['command']}`")
        if facts.get("results") != str(out_path):
            items.append(f"document written by: `{written_by}`")
    else:
        items.append(f"document written by: `{written_by}` (how the benchmarks were run was not recorded)")
    if started:
        items.append(f"started: {started.strftime('%Y-%m-%d %H:%M')} UTC")
    if facts:
        seconds = facts["finished"] - facts["started"]
        items.append(f"run time of the benchmarks: {seconds // 60} min {seconds % 60} s")
    cores = facts.get("nproc") if facts else None
    items.append(f"machine: {cores or context.get('num_cpus', '?')} cores (`nproc`), shared with other work")
    if facts:
        items.append(f"load average at the start (/proc/loadavg): {load_text(facts['load_start'])}")
        samples = sorted(facts.get("load_samples", []))
        if samples:
            items.append(
                f"one-minute load average during the run, every 15 s: {samples[0]:.2f} to {samples[-1]:.2f}, "
                f"median {samples[len(samples) // 2]:.2f} ({len(samples)} readings)"
            )
        items.append(f"load average at the end: {load_text(facts['load_end'])}")
    elif context.get("load_avg"):
        items.append(f"load average at the start: {load_text(' '.join(f'{v:.2f}' for v in context['load_avg']))}")
    items.append(f"compiler: {compiler}" + (f"; build {build}" if build else ""))
    if context.get("library_build_type"):
        items.append(f"Google Benchmark's own library built as {context['library_build_type']}")
    commit = facts.get("commit") if facts else git("rev-parse", "HEAD")
    if commit:
        changed = facts.get("changed_files", 0) if facts else None
        items.append(
            f"tree: commit {commit}"
            + (f", with {changed} uncommitted changed files" if changed else "")
            + ("" if facts else " (when the document was written)")
        )
    if repetitions > 1:
        text = f"repetitions: {repetitions}, each figure the median of them"
        if once and full_suite_once:
            text += "; the Full suite's cases, registered to run once, once"
        elif once:
            text += f"; {len(once)} benchmarks registered to run once, once"
        items.append(text)
    else:
        items.append("repetitions: 1, each figure from one run")
    missed = sum(verdict != "ok" for *_, verdict in doc.targets)
    if missed:
        items.append(f"targets: {missed} of {len(doc.targets)} missed (see Targets)")
    else:
        items.append(f"targets: all {len(doc.targets)} met")
    doc.lines += [f"- {item}" for item in items] + [""]
    doc.text(
        "Timings move with the machine's load; a ratio of an operation to its twin, measured side by side "
        "in one run, moves much less. Horizons are deterministic."
    )


def main(argv):
    parser = argparse.ArgumentParser(description="Tables of a Google Benchmark JSON report of vandrel's benchmarks.")
    parser.add_argument("results", help="the report (build/bench/results.json)")
    parser.add_argument("--write", metavar="FILE", help="also write the tables as a Markdown results document")
    args = parser.parse_args(argv)
    path = args.results
    doc = Document()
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
        if representative(entry):
            medians.setdefault(name, entry)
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
    row_targets = {}
    for pattern, limit, unit in TARGETS:
        matched = [row for row in rows if re.match(pattern, row[0])]
        for name, _, _, _, ratio in matched:
            verdict = "ok" if ratio <= limit else "MISSED"
            missed += verdict != "ok"
            print(f"target {name:44} per {unit:12} {ratio:6.2f}x <= {limit:.0f}x  {verdict}")
            row_targets[name] = (f"{limit:.0f}x per {unit}", verdict)
            doc.target(f"{code(name)} / its copy twin, per {unit}", f"{ratio:.2f}x", f"{limit:.0f}x", verdict)
    doc.heading("Operations beside their copy twins")
    if rows:
        doc.table(
            "Columns: ns/item, the operation's time per item (plan, receiver, chunk, appended row, word or "
            "transfer); bytes/item, its output bytes per item; copy ns/item, its copy twin's time per item (the "
            "same output by memcpy); ratio, ns/item over copy ns/item; target, the largest ratio allowed; "
            "verdict, whether it was met. Medians of the repetitions, or the one run.",
            ["operation", "ns/item", "bytes/item", "copy ns/item", "ratio", "target", "verdict"],
            [
                [code(name), f"{per_item:.2f}", f"{size:.1f}", f"{twin:.3f}", f"{ratio:.2f}", *row_targets.get(name, ("", ""))]
                for name, per_item, size, twin, ratio in rows
            ],
        )
    else:
        doc.text("Not measured in this run.")
    for pattern, limit in SECONDS_LIMITS:
        for name, entry in medians.items():
            if re.match(pattern, name):
                seconds = entry["real_time"] / SECONDS_PER[entry.get("time_unit", "ns")]
                verdict = "ok" if seconds <= limit else "MISSED"
                missed += verdict != "ok"
                print(f"target {name:44} {seconds:6.2f} s <= {limit:.0f} s  {verdict}")
                doc.target(f"{code(name)}, seconds", f"{seconds:.2f} s", f"{limit:.0f} s", verdict)

    paired = {name for name, *_ in rows} | {re.sub(r"^([a-z_0-9]+)", r"\1_copy", name, count=1) for name, *_ in rows}
    alone = [
        (name, entry)
        for name, entry in medians.items()
        if name not in paired and not SUITE.match(name) and not name.startswith("schedule_quality/")
    ]
    if alone:
        doc.heading("Benchmarks without a copy twin")
        doc.table(
            "Columns: ms, the time per iteration in milliseconds; ns/item, per item (plan, row, word or transfer). "
            "Medians of the repetitions, or the one run.",
            ["benchmark", "ms", "ns/item"],
            [
                [code(name), ms_text(milliseconds(entry)), f"{1e9 / entry['items_per_second']:.2f}" if entry.get("items_per_second") else ""]
                for name, entry in alone
            ],
        )

    doc.heading("Complexity fits")
    if fits:
        doc.table(
            "Columns: size sweep, the benchmark swept over sizes; fit, the complexity Google Benchmark fitted "
            "to its times (N: linear).",
            ["size sweep", "fit"],
            [[code(name), fit] for name, fit in fits.items()],
        )
    else:
        doc.text("Not measured in this run.")

    baseline = json.loads(BASELINE_PATH.read_text()) if BASELINE_PATH.exists() else {}
    if qualities:
        print()
        print(
            f"{'schedule quality (horizon / lower bound)':44} {'first fit':>10} {'shipped':>10}"
            f" {'horizon at each effort':>30}"
        )
        quality_efforts = sorted({effort for _, _, efforts, _ in qualities.values() for effort in efforts})
        quality_rows = []
        for name, (first_fit, shipped, efforts, entry) in sorted(qualities.items()):
            horizons = " ".join(f"{e}:{h:.0f}" for e, h in sorted(efforts.items()))
            print(f"{name:44} {first_fit:10.4f} {shipped:10.4f}   {horizons}")
            before = baseline.get(name.replace("schedule_quality/random_seed", "random_multicast/10000/seed"))
            quality_rows.append(
                [code(name), f"{entry.get('lower_bound', 0):.0f}", f"{entry.get('strong_lower_bound', 0):.0f}"]
                + [f"{first_fit:.4f}", f"{shipped:.4f}", f"{before}" if before else ""]
                + [f"{efforts[e]:.0f}" if e in efforts else "" for e in quality_efforts]
            )
            top = efforts[max(efforts)] if efforts else None
            if re.match(QUALITY_BOUNDED, name):
                verdict = "ok" if shipped <= QUALITY_LIMIT else "MISSED"
                missed += verdict != "ok"
                print(f"target {name:44} {shipped:.4f} <= {QUALITY_LIMIT}  {verdict}")
                doc.target(f"{code(name)} shipped h/bound", f"{shipped:.4f}", f"{QUALITY_LIMIT}", verdict)
            elif re.match(QUALITY_RANDOM, name):
                verdict = "ok" if shipped <= QUALITY_RANDOM_GAIN * first_fit else "MISSED"
                missed += verdict != "ok"
                print(f"target {name:44} {shipped:.4f} <= {QUALITY_RANDOM_GAIN} x {first_fit:.4f}  {verdict}")
                doc.target(
                    f"{code(name)} shipped h/bound", f"{shipped:.4f}", f"{QUALITY_RANDOM_GAIN} x {first_fit:.4f}", verdict
                )
            if re.match(QUALITY_RANDOM, name) and before and top:
                ratio = top / before
                verdict = "ok" if ratio <= RANDOM_SHORTER else "MISSED"
                missed += verdict != "ok"
                print(f"target {name:44} {top:.0f} / {before} = {ratio:.4f} <= {RANDOM_SHORTER}  {verdict}")
                doc.target(
                    f"{code(name)} h@{max(efforts)} / before", f"{top:.0f} / {before} = {ratio:.4f}", f"{RANDOM_SHORTER}", verdict
                )
            if re.match(ALL_TO_ALL_64[0], name) and top:
                ratio = top / entry["lower_bound"]
                verdict = "ok" if ratio <= ALL_TO_ALL_64[1] else "MISSED"
                missed += verdict != "ok"
                print(f"target {name:44} {ratio:.4f} <= {ALL_TO_ALL_64[1]}  {verdict}")
                doc.target(f"{code(name)} h@{max(efforts)}/bound", f"{ratio:.4f}", f"{ALL_TO_ALL_64[1]}", verdict)
        doc.heading("Schedule quality")
        doc.table(
            "Columns: bound and strong, the simple and the strong lower bound; first fit and shipped, the horizon "
            "over the simple bound of the first fit alone and of the default compile; before, the horizon before "
            "the searches (bench/baseline_horizons.json); h@E, the horizon at effort E.",
            ["pattern", "bound", "strong", "first fit", "shipped", "before"] + [f"h@{e}" for e in quality_efforts],
            quality_rows,
        )
    else:
        doc.heading("Schedule quality")
        doc.text("Not measured in this run.")

    missed += suite_table(report, doc)

    linear = all(fit == "N" for name, fit in fits.items())
    print(f"complexity fits: {'all O(N)' if linear else 'NOT all O(N)'}")
    if fits:
        doc.target("complexity fits of the size sweeps", "all O(N)" if linear else "NOT all O(N)", "O(N)", "ok" if linear else "MISSED")

    errors = sorted(
        (entry["run_name"].removeprefix("BM_"), entry.get("error_message", ""))
        for entry in report["benchmarks"]
        if entry.get("error_occurred")
    )
    if errors:
        doc.heading("Benchmarks that reported an error")
        doc.table("Columns: the benchmark and its message.", ["benchmark", "message"], [[code(n), m] for n, m in errors])

    if args.write:
        write(doc, report, pathlib.Path(path), pathlib.Path(args.write), argv)
    return 1 if missed or not linear else 0


def write(doc, report, results_path, out_path, argv):
    """The document: the header, the sections in the terminal's order, then every target."""
    body = doc.lines
    doc.lines = []
    header(doc, report, results_path, out_path, argv)
    doc.lines += body
    doc.heading("Targets")
    doc.table(
        "Columns: target, what is checked; measured, what this run measured; limit, the largest value allowed; "
        "verdict, ok or MISSED.",
        ["target", "measured", "limit", "verdict"],
        doc.targets,
    )
    text = "\n".join(doc.lines).rstrip("\n") + "\n"
    out_path.parent.mkdir(parents=True, exist_ok=True)
    out_path.write_text(text)
    print(f"results document written to {out_path}", file=sys.stderr)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
