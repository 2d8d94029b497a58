"""Compile an all-to-all among 32 tiles and save a bar chart of each tile's busy share.

    PYTHONPATH=build/dev/python/module python3 examples/python/busy_share.py busy_share.png

A tile's busy share comes from the library's statistics, the numbers `vandrel compile`
prints: a tile is busy in the spans its roles hold (a sender from the cycle before its send
word to its row's end, a receiver from its receive cycle to its row's end) and idle in the
waits before, between and after them.
"""

from __future__ import annotations

import sys

import matplotlib  # type: ignore[import]

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # type: ignore[import]  # noqa: E402

import vandrel  # noqa: E402

def main(output: str) -> None:
    topology = vandrel.Topology.c600()
    transfers = vandrel.patterns.all_to_all(range(32), 16)
    compiled = vandrel.compile_exchange(topology, transfers)
    problem = vandrel.verify_exchange(topology, transfers, compiled)
    if problem is not None:
        raise SystemExit(f"not sound: {problem}")

    statistics = compiled.statistics(topology, transfers)
    tiles = [tile.logical for tile in statistics.tiles]
    shares = [tile.share for tile in statistics.tiles]
    figure, axes = plt.subplots(figsize=(10, 4))
    axes.bar([str(tile) for tile in tiles], shares, color="#1f77b4")
    axes.set_xlabel("logical tile")
    axes.set_ylabel("busy share")
    axes.set_ylim(0, 1)
    axes.set_title(f"all-to-all among 32 tiles, 16 words: horizon {compiled.horizon} cycles, "
                   f"lower bound {compiled.lower_bound}")
    axes.tick_params(axis="x", labelsize=7)
    figure.tight_layout()
    figure.savefig(output, dpi=100)
    busiest = statistics.busiest
    assert busiest is not None
    print(f"{len(transfers)} transfers, horizon {compiled.horizon}, busiest tile {busiest.logical} "
          f"{busiest.share:.1%} busy, idle {busiest.idle} cycles")
    print(f"wrote {output}")


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "busy_share.png")
