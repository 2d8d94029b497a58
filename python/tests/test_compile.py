"""Compile and verify from Python: every form of transfer, round trips, changed words,
threads."""

import dataclasses
import threading
import time
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import pytest

import vandrel

TOPOLOGY = vandrel.Topology.c600()


@dataclasses.dataclass
class Receiver:
    tile: int
    address: int


@dataclasses.dataclass
class Move:
    sender: int
    count: int
    send_address: int
    receivers: list[Receiver]
    after: list[int] = dataclasses.field(default_factory=list)


RELAY_DICTS = [
    {"sender": 0, "count": 64, "send_address": 0x52000, "receivers": [{"tile": 736, "address": 0x80000}]},
    {"sender": 736, "count": 64, "send_address": 0x80000, "receivers": [{"tile": 1286, "address": 0x60000}],
     "after": [0]},
]
RELAY_DATACLASSES = [
    Move(0, 64, 0x52000, [Receiver(736, 0x80000)]),
    Move(736, 64, 0x80000, [Receiver(1286, 0x60000)], after=[0]),
]
RELAY_RECORDS = [
    vandrel.Transfer(0, 64, 0x52000, [vandrel.Receive(736, 0x80000)]),
    vandrel.Transfer(736, 64, 0x80000, [vandrel.Receive(1286, 0x60000)], after=[0]),
]


def test_dicts_dataclasses_and_records_compile_alike() -> None:
    reference = vandrel.compile_exchange(TOPOLOGY, RELAY_RECORDS)
    assert vandrel.compile_exchange(TOPOLOGY, RELAY_DICTS) == reference
    assert vandrel.compile_exchange(TOPOLOGY, RELAY_DATACLASSES) == reference
    assert vandrel.compile_exchange(TOPOLOGY, vandrel.TransferList(RELAY_DICTS)) == reference
    assert vandrel.TransferList(RELAY_DATACLASSES) == vandrel.TransferList(RELAY_RECORDS)


def test_the_relay_compiles_and_verifies() -> None:
    compiled = vandrel.compile_exchange(TOPOLOGY, RELAY_DICTS)
    assert [p.logical for p in compiled.programs] == [0, 736, 1286]
    assert [p.physical for p in compiled.programs] == [TOPOLOGY.physical(t) for t in (0, 736, 1286)]
    assert len(compiled.send_cycles) == 2
    assert compiled.lower_bound <= compiled.horizon
    for program in compiled.programs:
        assert program.words[-1] == vandrel.RETURN_WORD
        assert vandrel.plan_event_cycles(program.words) == compiled.horizon
    # the relay's second send starts after its first transfer's rows have ended
    assert compiled.send_cycles[1] > compiled.send_cycles[0] + 64
    assert vandrel.verify_exchange(TOPOLOGY, RELAY_DICTS, compiled) is None


@pytest.mark.parametrize(
    "transfers",
    [
        vandrel.patterns.all_to_all(range(8), 16),
        vandrel.patterns.gather(range(20), 30, 4),
        vandrel.patterns.broadcast(1471, range(0, 1471, 7), 64),
        vandrel.patterns.shift(range(10), 100, in_place=True),
        vandrel.patterns.random(3, 200, max_receivers=4, max_count=100),
    ],
)
def test_patterns_round_trip(transfers: vandrel.TransferList) -> None:
    compiled = vandrel.compile_exchange(TOPOLOGY, transfers)
    assert vandrel.verify_exchange(TOPOLOGY, transfers, compiled) is None
    assert vandrel.compile_exchange(TOPOLOGY, transfers, threads=1) == compiled


def test_a_changed_word_is_a_violation() -> None:
    compiled = vandrel.compile_exchange(TOPOLOGY, RELAY_DICTS)
    programs = [vandrel.TileProgram(p.logical, p.physical, p.words) for p in compiled.programs]
    words = programs[1].words.copy()
    sends = [i for i, w in enumerate(words) if vandrel.is_send(int(w))]
    words[sends[0]] ^= 1 << 8
    programs[1] = vandrel.TileProgram(programs[1].logical, programs[1].physical, words)
    changed = vandrel.CompiledExchange(compiled.horizon, compiled.lower_bound, compiled.send_cycles, programs)
    assert changed != compiled
    violation = vandrel.verify_exchange(TOPOLOGY, RELAY_DICTS, changed)
    assert violation is not None
    assert violation.rule == "send word"
    assert violation.tile == 736
    assert violation.index == sends[0]
    assert violation.found == int(words[sends[0]])
    assert str(violation).startswith('Violation { rule: "send word"')


def test_claimed_bounds_are_never_above_the_requests_nor_the_horizon() -> None:
    compiled = vandrel.compile_exchange(TOPOLOGY, RELAY_DICTS)

    def claiming(lower: int, strong: int) -> vandrel.CompiledExchange:
        return vandrel.CompiledExchange(compiled.horizon, lower, compiled.send_cycles, compiled.programs, strong)

    assert vandrel.verify_exchange(TOPOLOGY, RELAY_DICTS, claiming(compiled.lower_bound, compiled.horizon)) is None
    assert vandrel.verify_exchange(TOPOLOGY, RELAY_DICTS, claiming(0, 0)) is None
    lower = vandrel.verify_exchange(TOPOLOGY, RELAY_DICTS, claiming(compiled.lower_bound + 1, compiled.horizon))
    assert lower is not None
    assert (lower.rule, lower.found, lower.expected) == ("lower bound", compiled.lower_bound + 1, compiled.lower_bound)
    strong = vandrel.verify_exchange(TOPOLOGY, RELAY_DICTS, claiming(compiled.lower_bound, compiled.horizon + 1))
    assert strong is not None
    assert (strong.rule, strong.found, strong.expected) == ("strong lower bound", compiled.horizon + 1,
                                                            compiled.horizon)


def test_a_claimed_optimum_is_checked_against_what_the_compiler_certifies() -> None:
    transfers = vandrel.patterns.all_to_all(range(8), 16)
    compiled = vandrel.compile_exchange(TOPOLOGY, transfers)
    assert not compiled.proven_optimal
    assert vandrel.verify_exchange(TOPOLOGY, transfers, compiled) is None

    def claiming(certified: int) -> vandrel.CompiledExchange:
        return vandrel.CompiledExchange(compiled.horizon, compiled.lower_bound, compiled.send_cycles,
                                        compiled.programs, compiled.strong_lower_bound, certified, compiled.effort,
                                        compiled.stop)

    violation = vandrel.verify_exchange(TOPOLOGY, transfers, claiming(compiled.horizon))
    assert violation is not None
    assert (violation.rule, violation.found, violation.expected) == ("certified bound", compiled.horizon,
                                                                     compiled.certified_bound)
    above = vandrel.verify_exchange(TOPOLOGY, transfers, claiming(compiled.horizon + 1))
    assert above is not None and (above.rule, above.expected) == ("certified bound", compiled.horizon)


def test_an_empty_request_is_an_empty_exchange() -> None:
    compiled = vandrel.compile_exchange(TOPOLOGY, [])
    assert (compiled.horizon, compiled.lower_bound, compiled.programs, len(compiled.send_cycles)) == (0, 0, [], 0)


def test_transfer_lists_index_like_lists() -> None:
    transfers = vandrel.TransferList(RELAY_DICTS)
    assert len(transfers) == 2
    assert transfers[-1] == RELAY_RECORDS[1]
    assert list(transfers) == RELAY_RECORDS
    with pytest.raises(IndexError):
        transfers[2]


def test_threads_compile_at_once_with_the_same_words() -> None:
    transfers = vandrel.patterns.random(5, 2000, max_receivers=3, max_count=64)
    reference = vandrel.compile_exchange(TOPOLOGY, transfers)
    with ThreadPoolExecutor(max_workers=4) as pool:
        results = list(pool.map(lambda _: vandrel.compile_exchange(TOPOLOGY, transfers, threads=1), range(8)))
    assert all(result == reference for result in results)


def test_effort_searches_longer_and_never_gives_a_longer_schedule() -> None:
    transfers = vandrel.patterns.all_to_all(range(8), 16)
    horizons = [vandrel.compile_exchange(TOPOLOGY, transfers, effort=effort).horizon for effort in range(3)]
    assert horizons[0] == vandrel.compile_exchange(TOPOLOGY, transfers, improve=False).horizon
    assert horizons[0] > horizons[1] >= horizons[2]
    assert vandrel.compile_exchange(TOPOLOGY, transfers) == vandrel.compile_exchange(
        TOPOLOGY, transfers, effort=vandrel.DEFAULT_EFFORT, threads=1
    )
    for effort in (-1, vandrel.MAX_EFFORT + 1):
        with pytest.raises(OverflowError, match="effort"):
            vandrel.compile_exchange(TOPOLOGY, transfers, effort=effort)


def test_the_gil_is_released_while_compiling() -> None:
    transfers = vandrel.patterns.all_to_all(range(64), 4)  # about 0.1 s optimised, 1 s in a debug build
    ticks: list[float] = []
    stop = threading.Event()

    def tick() -> None:
        while not stop.is_set():
            ticks.append(time.perf_counter())
            time.sleep(0.001)

    ticker = threading.Thread(target=tick)
    ticker.start()
    time.sleep(0.01)
    start = time.perf_counter()
    vandrel.compile_exchange(TOPOLOGY, transfers, threads=1)
    end = time.perf_counter()
    stop.set()
    ticker.join()
    # with the GIL held for the whole call, the ticking thread could not run inside it
    assert end - start > 0.02, "the compile was too short to tell"
    assert sum(start < t < end for t in ticks) >= 3


def test_records_read_and_compare_by_value() -> None:
    record = RELAY_RECORDS[1]
    assert repr(record) == (
        "Transfer(sender=736, count=64, send_address=0x80000, receivers=[Receive(tile=1286, address=0x60000)], "
        "after=[0])")
    copy = vandrel.Transfer(736, 64, 0x80000, [{"tile": 1286, "address": 0x60000}], after=[0])
    assert copy == record
    copy.count = 65
    assert copy != record
    compiled = vandrel.compile_exchange(TOPOLOGY, RELAY_RECORDS)
    assert repr(compiled) == f"CompiledExchange(horizon={compiled.horizon}, lower_bound={compiled.lower_bound}, " \
                             f"strong_lower_bound={compiled.strong_lower_bound}, transfers=2, programs=3)"
    assert repr(compiled.programs[0]).startswith("TileProgram(logical=0, physical=0, words=[0x")
    assert np.array_equal(compiled.programs[2].words, vandrel.compile_exchange(TOPOLOGY, RELAY_DICTS).programs[2].words)


def test_spans_and_bounds_come_from_the_timing_function() -> None:
    # The relay's second transfer cannot start before the first has ended: the strong
    # bound counts that chain and the compiled horizon meets it.
    compiled = vandrel.compile_exchange(TOPOLOGY, RELAY_RECORDS)
    assert compiled.lower_bound < compiled.strong_lower_bound == compiled.horizon
    timed = vandrel.time_transfer(TOPOLOGY, RELAY_RECORDS, 1)
    assert [span.tile for span in timed.spans] == [736, 1286]
    sender = timed.spans[0]
    assert sender.begin == timed.send_start - 1 and sender.end <= timed.rows_end
    assert compiled.send_cycles[1] - timed.send_start >= 0
    assert repr(timed.spans[1]).startswith("RoleSpan(tile=1286, begin=")
    with pytest.raises(vandrel.CompileError) as refused:
        vandrel.time_transfer(TOPOLOGY, RELAY_RECORDS, 2)
    assert "After" in str(refused.value)
    rebuilt = vandrel.CompiledExchange(compiled.horizon, compiled.lower_bound, compiled.send_cycles, compiled.programs,
                                       strong_lower_bound=compiled.strong_lower_bound,
                                       certified_bound=compiled.certified_bound, effort=compiled.effort,
                                       stop=compiled.stop)
    assert rebuilt == compiled
    # The relay's first schedule meets its strong bound: proven the shortest, nothing searched past it.
    assert compiled.proven_optimal and compiled.stop == "bound met" and compiled.effort == vandrel.DEFAULT_EFFORT
    with pytest.raises(ValueError, match="stop: 'done'"):
        vandrel.CompiledExchange(1, 1, [0], [], stop="done")


def test_statistics_split_each_tiles_horizon_into_busy_and_idle() -> None:
    # The relay: tile 736 receives, then forwards; tiles 0 and 1286 do one thing each.
    compiled = vandrel.compile_exchange(TOPOLOGY, RELAY_RECORDS)
    statistics = compiled.statistics(TOPOLOGY, RELAY_RECORDS)
    assert statistics == vandrel.exchange_statistics(TOPOLOGY, RELAY_RECORDS, compiled)
    assert [tile.logical for tile in statistics.tiles] == [program.logical for program in compiled.programs]
    for tile in statistics.tiles:
        assert tile.busy == tile.sending + tile.receiving
        assert tile.busy + tile.idle == compiled.horizon
        assert tile.share == pytest.approx(tile.busy / compiled.horizon)
    middle = statistics.tiles[1]
    assert (middle.logical, middle.sends, middle.receives) == (736, 1, 1)
    assert statistics.busiest == middle
    assert statistics.over_strong_lower_bound == pytest.approx(compiled.horizon / compiled.strong_lower_bound)
    # Statistics of a request the exchange was not compiled from are refused.
    with pytest.raises(ValueError, match="send cycle count"):
        compiled.statistics(TOPOLOGY, RELAY_RECORDS[:1])
    assert vandrel.compile_exchange(TOPOLOGY, []).statistics(TOPOLOGY, []).busiest is None
