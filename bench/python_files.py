"""Pattern files from Python: vandrel.save_pattern and vandrel.load_pattern on random
multicasts of 1,000,000 and 10,000,000 transfers (up to 4 receivers each: about 155 MB and
1.6 GB of JSON). Each load runs in a process of its own, so that its peak memory is its own.
Prints, per size, the seconds to save and to load, the load's peak resident memory, and for
the smaller file what Python's json module alone takes to parse it (the module's reader
before it read with the tool's). Exits 1 when the load is not linear: the larger file's
load time per transfer or peak memory per byte of file more than 1.5 times the smaller's.

    bench/python            (builds the bench preset's module and runs this)
"""

import pathlib
import statistics
import subprocess
import sys
import tempfile
import time

import vandrel

SIZES = (1_000_000, 10_000_000)
REPETITIONS = 3
TARGET = 1.5

# Run in a fresh interpreter: prints the load's seconds and the process's peak resident bytes.
LOAD = """
import resource, sys, time
import vandrel
start = time.perf_counter()
transfers = vandrel.load_pattern(sys.argv[1])
seconds = time.perf_counter() - start
assert len(transfers) == int(sys.argv[2])
print(seconds, resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024)
"""

JSON_LOAD = """
import json, resource, sys, time
start = time.perf_counter()
with open(sys.argv[1], encoding="utf-8") as file:
    document = json.load(file)
print(time.perf_counter() - start, resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024)
"""


def in_child(script: str, *arguments: str) -> tuple[float, int]:
    """The seconds and peak bytes a script run in a fresh interpreter prints."""
    output = subprocess.run([sys.executable, "-c", script, *arguments], check=True, capture_output=True,
                            text=True).stdout.split()
    return float(output[0]), int(output[1])


def main() -> int:
    rows = []
    with tempfile.TemporaryDirectory(prefix="vandrel-python-files-") as directory:
        for size in SIZES:
            path = pathlib.Path(directory) / f"random_{size}.json"
            transfers = vandrel.patterns.random_multicast(1, size, max_receivers=4, max_count=64)
            start = time.perf_counter()
            vandrel.save_pattern(path, transfers)
            save = time.perf_counter() - start
            del transfers
            loads = [in_child(LOAD, str(path), str(size)) for _ in range(REPETITIONS)]
            yardstick = in_child(JSON_LOAD, str(path)) if size == SIZES[0] else None
            rows.append((size, path.stat().st_size, save, statistics.median(s for s, _ in loads),
                         max(peak for _, peak in loads), yardstick))
            path.unlink()

    print(f"load_pattern and save_pattern of random multicasts, load median of {REPETITIONS} (own process each)")
    print(f"{'transfers':>12} {'file MB':>9} {'save s':>8} {'load s':>8} {'load MB/s':>10} {'peak MB':>9} "
          f"{'peak/file':>10}")
    for size, file_bytes, save, load, peak, yardstick in rows:
        print(f"{size:>12,} {file_bytes / 1e6:>9.1f} {save:>8.3f} {load:>8.3f} {file_bytes / 1e6 / load:>10.1f} "
              f"{peak / 1e6:>9.1f} {peak / file_bytes:>10.2f}")
        if yardstick is not None:
            print(f"{'':>12} json.load alone (Python's json module): {yardstick[0]:.3f} s, "
                  f"peak {yardstick[1] / 1e6:.1f} MB")
    (small, small_bytes, _, small_load, small_peak, _), (large, large_bytes, _, large_load, large_peak, _) = rows
    time_ratio = (large_load / large) / (small_load / small)
    memory_ratio = (large_peak / large_bytes) / (small_peak / small_bytes)
    met = time_ratio <= TARGET and memory_ratio <= TARGET
    print(f"larger against smaller: load time per transfer x{time_ratio:.2f}, peak memory per byte "
          f"x{memory_ratio:.2f} (target <= {TARGET}: {'met' if met else 'MISSED'})")
    return 0 if met else 1


if __name__ == "__main__":
    sys.exit(main())
