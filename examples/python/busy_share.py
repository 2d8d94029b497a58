"""Compile an all-to-all among 32 tiles and save a bar chart of each tile's busy share.

    PYTHONPATH=build/dev/python/module python3 examples/python/busy_share.py busy_share.png

A tile is counted busy in the cycles of its send words and its receive stages (PIC and
XPIC waits); the plain delays between and after its rows are idle.
"""

from __future__ import annotations

import sys

import matplotlib  # type: ignore[import]

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # type: ignore[import]  # noqa: E402

import vandrel  # noqa: E402

BUSY_CLASSES = {
    vandrel.InstructionClass.Send,
    vandrel.InstructionClass.SendOff,
    vandrel.InstructionClass.PicDelay,
    vandrel.InstructionClass.XpicDelay,
}


def busy_cycles(words: vandrel.WordArray) -> int:
    decoded = (vandrel.decode_instruction(int(word)) for word in words)
    return sum(d.advance for d in decoded if d.kind in BUSY_CLASSES)


def main(output: str) -> None:
    topology = vandrel.Topology.c600()
    transfers = vandrel.patterns.all_to_all(range(32), 16)
    compiled = vandrel.compile_exchange(topology, transfers)
    problem = vandrel.verify_exchange(topology, transfers, compiled)
    if problem is not None:
        raise SystemExit(f"not sound: {problem}")

    tiles = [program.logical for program in compiled.programs]
    shares = [busy_cycles(program.words) / compiled.horizon for program in compiled.programs]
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
    print(f"{len(transfers)} transfers, horizon {compiled.horizon}, busiest tile {max(shares):.0%} busy")
    print(f"wrote {output}")


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "busy_share.png")
