"""Compiling all-to-all among all 1472 tiles (count 1, 2,165,312 transfers) from Python,
against the same compile_exchange call made in C++ on the same transfers, in one process.
Prints both medians and their ratio; exits 1 when Python takes more than 1.2 times as long.

    bench/python            (builds the bench preset's module and runs this)

The transfers are a vandrel.TransferList, converted once before timing: what is timed is
the call, the same in both columns. Converting Python dicts costs more and is printed
apart, per transfer, for a smaller list.
"""

import statistics
import sys
import time

import vandrel

REPETITIONS = 5
TARGET = 1.2


def main() -> int:
    topology = vandrel.Topology.c600()
    transfers = vandrel.patterns.all_to_all(range(1472), 1)
    python_seconds = []
    cpp_seconds = []
    for _ in range(REPETITIONS):
        start = time.perf_counter()
        compiled = vandrel.compile_exchange(topology, transfers)
        python_seconds.append(time.perf_counter() - start)
        del compiled
        cpp_seconds.append(vandrel._bench.compile_seconds(topology, transfers))
    python_median = statistics.median(python_seconds)
    cpp_median = statistics.median(cpp_seconds)
    ratio = python_median / cpp_median

    dicts = [{"sender": t.sender, "count": t.count, "send_address": t.send_address,
              "receivers": [{"tile": r.tile, "address": r.address} for r in t.receivers]}
             for t in vandrel.patterns.all_to_all(range(128), 1)]
    start = time.perf_counter()
    vandrel.TransferList(dicts)
    per_dict = (time.perf_counter() - start) / len(dicts)

    print(f"all-to-all among 1472 tiles, {len(transfers):,} transfers, median of {REPETITIONS}")
    print(f"  compile_exchange from Python  {python_median:7.3f} s")
    print(f"  compile_exchange in C++       {cpp_median:7.3f} s")
    print(f"  ratio                         {ratio:7.3f}   (target <= {TARGET}: {'met' if ratio <= TARGET else 'MISSED'})")
    print(f"  converting dicts to a TransferList: {per_dict * 1e6:.2f} us per transfer")
    return 0 if ratio <= TARGET else 1


if __name__ == "__main__":
    sys.exit(main())
