"""A compile can be stopped and watched from Python: Ctrl-C raises KeyboardInterrupt soon
after it is pressed, a timeout ends the search with the best schedule so far, a listener
hears the search advance, and a long compile shows a tqdm bar."""
import os
import signal
import sys
import threading
import time
import types
from typing import Any, List

import pytest

import vandrel

TOPOLOGY = vandrel.Topology.c600()


def searched() -> vandrel.TransferList:
    """A request the default effort searches until its budget is spent."""
    return vandrel.patterns.all_to_all(range(12), 16)


def test_a_listener_hears_the_search_advance() -> None:
    heard: List[vandrel.CompileProgress] = []
    compiled = vandrel.compile_exchange(TOPOLOGY, searched(), progress=heard.append)
    assert heard, "the listener heard nothing"
    assert all(a.placements <= b.placements for a, b in zip(heard, heard[1:]))
    assert all(p.certified_bound <= p.horizon and p.budget == heard[0].budget for p in heard)
    assert heard[-1].horizon == compiled.horizon
    assert "CompileProgress(placements=" in repr(heard[-1])
    # Watching changes no word.
    assert compiled == vandrel.compile_exchange(TOPOLOGY, searched(), progress=False)


def test_a_listener_that_raises_stops_the_compile_and_its_error_comes_out() -> None:
    def refuse(progress: vandrel.CompileProgress) -> None:
        raise RuntimeError(f"enough at {progress.placements}")

    with pytest.raises(RuntimeError, match="enough at"):
        vandrel.compile_exchange(TOPOLOGY, searched(), progress=refuse)


def test_a_timeout_ends_the_search_with_the_best_schedule_so_far() -> None:
    first = vandrel.compile_exchange(TOPOLOGY, searched(), effort=0)
    late = vandrel.compile_exchange(TOPOLOGY, searched(), timeout=0)
    assert late.stop == "time limit"
    assert late.horizon <= first.horizon
    assert vandrel.verify_exchange(TOPOLOGY, searched(), late) is None
    # A timeout that is not reached ends nothing.
    assert vandrel.compile_exchange(TOPOLOGY, searched(), timeout=3600) == vandrel.compile_exchange(TOPOLOGY, searched())
    for bad in (-1.0, float("nan"), 1e12):
        with pytest.raises(ValueError, match="timeout: "):
            vandrel.compile_exchange(TOPOLOGY, searched(), timeout=bad)


@pytest.mark.skipif(sys.platform == "win32", reason="signals")
def test_ctrl_c_stops_a_long_compile_soon() -> None:
    halo = vandrel.patterns.halo(range(1472), 32, 46, torus=True, neighbours=8, count=64)

    def press() -> None:
        time.sleep(0.5)
        os.kill(os.getpid(), signal.SIGINT)

    threading.Thread(target=press).start()
    start = time.monotonic()
    with pytest.raises(KeyboardInterrupt):
        vandrel.compile_exchange(TOPOLOGY, halo, effort=4, progress=False)
    # Effort 4 takes minutes on this request; stopped, it ends within the look that hears
    # the signal and the turn of the search under way.
    assert time.monotonic() - start < 30


def test_a_long_compile_shows_a_bar(monkeypatch: pytest.MonkeyPatch) -> None:
    bars: List[Any] = []

    class Bar:
        def __init__(self, **options: Any) -> None:
            self.options = options
            self.n = 0
            self.postfix = ""
            self.closed = False
            bars.append(self)

        def set_postfix_str(self, text: str) -> None:
            self.postfix = text

        def close(self) -> None:
            self.closed = True

    fake = types.ModuleType("tqdm.auto")
    fake.tqdm = Bar  # type: ignore[attr-defined]
    monkeypatch.setitem(sys.modules, "tqdm.auto", fake)
    halo = vandrel.patterns.halo(range(1472), 32, 46, torus=True, neighbours=8, count=64)
    compiled = vandrel.compile_exchange(TOPOLOGY, halo, effort=4, timeout=1.5)  # lasts past the second
    assert len(bars) == 1
    bar = bars[0]
    assert bar.options["total"] > 0 and bar.closed
    assert 0 < bar.n <= bar.options["total"]
    assert bar.postfix.startswith("horizon ")
    assert compiled.horizon > 0
    # A quick compile shows none.
    vandrel.compile_exchange(TOPOLOGY, searched())
    assert len(bars) == 1
