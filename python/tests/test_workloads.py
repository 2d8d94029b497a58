"""vandrel.patterns: the workload generators, their refusals and the suite."""

import json
import os
import pathlib
import subprocess
from typing import Any, Callable

import pytest

import vandrel

TOPOLOGY = vandrel.Topology.c600()
patterns = vandrel.patterns
S = 0x1000
R = 0x2000


def to(sender: int, count: int, send: int, tile: int, address: int, after: list[int] | None = None) -> vandrel.Transfer:
    return vandrel.Transfer(sender, count, send, [vandrel.Receive(tile, address)], after or [])


# The same small cases as the C++ tests: each shape's exact transfers.
EXACT: list[tuple[str, Callable[[], vandrel.TransferList], list[vandrel.Transfer]]] = [
    (
        "halo open 2x2",
        lambda: patterns.halo([10, 11, 12, 13], 2, 2, 2, send_base=S, receive_base=R),
        [
            to(10, 2, S + 8, 12, R),
            to(10, 2, S + 16, 11, R + 24),
            to(11, 2, S + 8, 13, R),
            to(11, 2, S + 24, 10, R + 16),
            to(12, 2, S, 10, R + 8),
            to(12, 2, S + 16, 13, R + 24),
            to(13, 2, S, 11, R + 8),
            to(13, 2, S + 24, 12, R + 16),
        ],
    ),
    (
        "halo torus 1x3",
        lambda: patterns.halo([7, 8, 9], 1, 3, 2, torus=True, send_base=S, receive_base=R),
        [
            to(7, 2, S + 16, 8, R + 24),
            to(7, 2, S + 24, 9, R + 16),
            to(8, 2, S + 16, 9, R + 24),
            to(8, 2, S + 24, 7, R + 16),
            to(9, 2, S + 16, 7, R + 24),
            to(9, 2, S + 24, 8, R + 16),
        ],
    ),
    (
        "transpose 2x3",
        lambda: patterns.transpose(range(20, 26), 2, 3, 2, send_base=S, receive_base=R),
        [to(21, 2, S, 22, R), to(22, 2, S, 24, R), to(23, 2, S, 21, R), to(24, 2, S, 23, R)],
    ),
    (
        "matmul 2x2",
        lambda: patterns.matmul(range(4), 2, 2, 1, send_base=S, receive_base=R),
        [
            to(0, 1, S, 1, R),
            to(0, 1, S + 4, 2, R + 8),
            to(1, 1, S, 0, R + 4),
            to(1, 1, S + 4, 3, R + 8),
            to(2, 1, S, 3, R),
            to(2, 1, S + 4, 0, R + 12),
            to(3, 1, S, 2, R + 4),
            to(3, 1, S + 4, 1, R + 12),
        ],
    ),
    (
        "all-gather in groups of 3",
        lambda: patterns.all_gather([4, 5, 6], 3, 1, send_base=S, receive_base=R),
        [
            vandrel.Transfer(4, 1, S, [vandrel.Receive(5, R), vandrel.Receive(6, R)]),
            vandrel.Transfer(5, 1, S, [vandrel.Receive(4, R + 4), vandrel.Receive(6, R + 4)]),
            vandrel.Transfer(6, 1, S, [vandrel.Receive(4, R + 8), vandrel.Receive(5, R + 8)]),
        ],
    ),
    (
        "reduce-scatter in groups of 2",
        lambda: patterns.reduce_scatter([10, 11, 12, 13], 2, 1, send_base=S, receive_base=R),
        [to(10, 1, S + 4, 11, R), to(11, 1, S, 10, R + 4), to(12, 1, S + 4, 13, R), to(13, 1, S, 12, R + 4)],
    ),
    (
        "pipeline line",
        lambda: patterns.pipeline([3, 4, 5], 2, 2, send_base=S, receive_base=R),
        [to(3, 2, S, 4, R), to(4, 2, R, 5, R, [0]), to(3, 2, S + 8, 4, R + 8), to(4, 2, R + 8, 5, R + 8, [2])],
    ),
    (
        "pipeline ring",
        lambda: patterns.pipeline([3, 4], 1, 2, ring=True, send_base=S, receive_base=R),
        [to(3, 2, S, 4, R), to(4, 2, R, 3, R, [0])],
    ),
]


@pytest.mark.parametrize("name,make,expected", EXACT, ids=[case[0] for case in EXACT])
def test_each_shape_makes_exactly_its_transfers(
    name: str, make: Callable[[], vandrel.TransferList], expected: list[vandrel.Transfer]
) -> None:
    assert list(make()) == expected


def test_random_multicast_is_random_under_its_new_name() -> None:
    made = patterns.random_multicast(3, 5, max_receivers=3, max_count=70, tiles=range(10))
    assert made == patterns.random(3, 5, max_receivers=3, max_count=70, tiles=range(10))
    assert [(t.sender, t.count) for t in made] == [(8, 12), (5, 50), (6, 56), (0, 60), (6, 62)]


# make, kind, payload, what the refusal means for the arguments (as `vandrel pattern`
# explains it, in Python's argument names)
REFUSALS: list[tuple[Callable[[], Any], str, dict[str, int], str]] = [
    (lambda: patterns.halo(range(4), 2, 2, 0), "Count", {"count": 0},
     "count 0 is outside 1..4148, the words one transfer can move"),
    (lambda: patterns.pipeline(range(4), 1, 4149), "Count", {"count": 4149},
     "count 4149 is outside 1..4148, the words one transfer can move"),
    (lambda: patterns.transpose([0, 1, 2, 1472], 2, 2, 1), "Tile", {"tile": 1472},
     "'tiles' holds 1472, which is not a C600 tile (logical tiles are 0..1471)"),
    (lambda: patterns.all_gather([3, 4, 3, 5], 2, 1), "RepeatedTile", {"tile": 3}, "'tiles' lists tile 3 twice"),
    (lambda: patterns.halo(range(3), 2, 2, 1), "Grid", {"tiles": 3, "rows": 2, "columns": 2},
     "'tiles' lists 3 tiles, not the 2 x 2 of the grid rows=2, columns=2"),
    (lambda: patterns.matmul(range(4), 4, 1, 1), "GridTooSmall", {"rows": 4, "columns": 1},
     "the grid rows=4, columns=1 is too small for matmul: it needs at least 2 rows and 2 columns"),
    (lambda: patterns.halo([0], 1, 1, 1, torus=True), "GridTooSmall", {"rows": 1, "columns": 1},
     "the grid rows=1, columns=1 has no two tiles to exchange a halo"),
    (lambda: patterns.halo(range(4), 2, 2, 1, neighbours=6), "NeighbourCount", {"neighbours": 6},
     "neighbours 6 is not 4 or 8"),
    (lambda: patterns.reduce_scatter(range(4), 3, 1), "Group", {"size": 3, "tiles": 4},
     "group 3 does not divide the 4 tiles of 'tiles' into groups of 2 or more"),
    (lambda: patterns.pipeline([9], 1, 1), "Stages", {"stages": 1}, "a pipeline needs 'stages' with at least 2 stages"),
    (lambda: patterns.pipeline(range(4), 0, 1), "Batches", {"batches": 0},
     "batches 0: a pipeline carries at least 1 batch"),
    (lambda: patterns.transpose(range(4), 2, 2, 1, send_base=0x20001), "Address", {"address": 0x20001},
     "send_base 0x20001 is not a multiple of 4"),
    (lambda: patterns.matmul(range(4), 2, 2, 1, receive_base=0x80002), "Address", {"address": 0x80002},
     "receive_base 0x80002 is not a multiple of 4"),
    (lambda: patterns.transpose(range(4), 2, 2, 2, send_base=0xFFFFC), "Memory", {"end": 0x100004},
     "the buffers end at 0x100004, past 0x100000: lower count, send_base or receive_base"),
    (
        lambda: patterns.reduce_scatter(range(4), 2, 4, send_base=0x1010, receive_base=0x1000),
        "Overlap",
        {"send_base": 0x1010, "send_end": 0x1030, "receive_base": 0x1000, "receive_end": 0x1020},
        "the receive buffers overlap the send buffers: move send_base or receive_base",
    ),
]


@pytest.mark.parametrize("make,kind,payload,meaning", REFUSALS,
                         ids=[f"{case[1]}-{i}" for i, case in enumerate(REFUSALS)])
def test_each_refusal_raises_workload_error(make: Callable[[], Any], kind: str, payload: dict[str, int],
                                            meaning: str) -> None:
    with pytest.raises(vandrel.WorkloadError) as raised:
        make()
    error = raised.value
    assert isinstance(error, vandrel.ExchangeError) and isinstance(error, ValueError)
    assert error.kind == kind
    assert error.payload == payload
    for field, value in payload.items():
        assert getattr(error, field) == value
    assert str(error).startswith(kind)
    assert error.meaning == meaning
    assert str(error).endswith(f": {meaning}")


def test_the_message_is_the_rendering_and_what_it_means() -> None:
    with pytest.raises(vandrel.WorkloadError, match=r"^Group \{ size: 3, tiles: 8 \}: group 3 does not divide the 8 "
                                                    r"tiles of 'tiles' into groups of 2 or more$"):
        patterns.all_gather(range(8), 3, 1)


@pytest.mark.parametrize(
    "make,message",
    [
        (lambda: patterns.halo(range(4), 2, 2, 1, neighbours=256), "neighbours: 256 is outside 0..255"),
        (lambda: patterns.matmul([70000], 1, 1, 1), r"tiles\[0\]: 70000 is outside 0..65535"),
        (lambda: patterns.pipeline(range(4), -1, 1), "batches: -1 is outside 0..4294967295"),
        (lambda: patterns.all_gather(range(4), 2, 1 << 32), "count: 4294967296 is outside"),
    ],
)
def test_integers_outside_their_field_raise_overflow_error(make: Callable[[], Any], message: str) -> None:
    with pytest.raises(OverflowError, match=message):
        make()


SMALL_NAMES = [
    "all_to_all/4/1",
    "all_to_all_spread/4/1",
    "all_to_all/4/16",
    "all_to_all_spread/4/16",
    "all_to_all/8/1",
    "all_to_all_spread/8/1",
    "all_to_all/8/16",
    "all_to_all_spread/8/16",
    "all_to_all/12/1",
    "all_to_all_spread/12/1",
    "all_to_all/12/16",
    "all_to_all_spread/12/16",
    "halo_torus4/4x4/64",
    "halo_torus4/3x6/64",
    "halo_grid4/4x4/64",
    "halo_torus8/3x3/64",
    "halo_grid8/3x3/64",
    "transpose/4x4/64",
    "transpose/2x6/64",
    "matmul/4x4/64",
    "all_gather4/16/64",
    "reduce_scatter4/16/64",
    "pipeline_line4/6/64",
    "pipeline_ring4/6/64",
    "gather/8/16",
    "broadcast/8/64",
    "shift_line/8/64",
    "shift_in_place/8/64",
    "shift_ring/8/64",
]


def test_the_small_suite_compiles_and_verifies() -> None:
    cases = patterns.suite(vandrel.SuiteSize.Small)
    assert [case.name for case in cases] == SMALL_NAMES
    for case in cases:
        compiled = vandrel.compile_exchange(TOPOLOGY, case.transfers)
        assert vandrel.verify_exchange(TOPOLOGY, case.transfers, compiled) is None, case.name
    assert repr(cases[0]) == "SuiteCase(name='all_to_all/4/1', transfers=12)"


def test_suite_sizes_by_name() -> None:
    assert [case.name for case in patterns.suite("Small")] == SMALL_NAMES
    medium = patterns.suite("medium")
    assert [case.name for case in medium] == [case.name for case in patterns.suite(vandrel.SuiteSize.Medium)]
    assert medium[0].name == "all_to_all/64/1" and len(medium[0].transfers) == 64 * 63
    halo = next(case for case in medium if case.name == "halo_torus4/16x16/64")
    assert halo.transfers == patterns.halo(range(256), 16, 16, 64, torus=True)
    with pytest.raises(ValueError, match="size: 'tiny' is not small, medium or full"):
        patterns.suite("tiny")
    with pytest.raises(TypeError, match="SuiteSize"):
        patterns.suite(3)  # type: ignore[arg-type]


# The tool's `pattern` command and vandrel.patterns refuse the same arguments with the same
# error (kind and payload), and make the same transfers from the rest.
TOOL = os.environ.get("VANDREL_TOOL")
needs_tool = pytest.mark.skipif(TOOL is None or not pathlib.Path(TOOL).exists(), reason="the vandrel tool is not built")

# tool arguments, the same call in Python
SAME_REFUSALS: list[tuple[list[str], Callable[[], Any]]] = [
    (["shift", "--tiles", "0..3", "--in-place", "--ring"], lambda: patterns.shift(range(4), 1, True, True)),
    (["shift", "--tiles", "5"], lambda: patterns.shift([5], 1)),
    (["all-to-all", "--tiles", "3"], lambda: patterns.all_to_all([3], 1)),
    (["all-to-all", "--tiles", "0..3", "--count", "0"], lambda: patterns.all_to_all(range(4), 0)),
    (["all-to-all", "--tiles", "0..99", "--count", "4148"], lambda: patterns.all_to_all(range(100), 4148)),
    (["all-to-all", "--tiles", "0..1", "--send-base", "0", "--receive-base", "0"],
     lambda: patterns.all_to_all(range(2), 1, send_base=0, receive_base=0)),
    (["broadcast", "--from", "4", "--tiles", "4"], lambda: patterns.broadcast(4, [4], 1)),
    (["gather", "--to", "0", "--tiles", "1..3", "--count", "4149"], lambda: patterns.gather(range(1, 4), 0, 4149)),
    (["gather", "--to", "9", "--tiles", "0..3", "--receive-base", "0x80001"],
     lambda: patterns.gather(range(4), 9, 1, receive_base=0x80001)),
    (["random", "--seed", "1", "--transfers", "1000000"], lambda: patterns.random_multicast(1, 1_000_000)),
    (["random", "--seed", "1", "--transfers", "3", "--max-receivers", "0"],
     lambda: patterns.random_multicast(1, 3, max_receivers=0)),
    (["random", "--seed", "1", "--transfers", "3", "--max-count", "0"],
     lambda: patterns.random_multicast(1, 3, max_count=0)),
    (["random", "--seed", "1", "--transfers", "3", "--tiles", "7"], lambda: patterns.random_multicast(1, 3, tiles=[7])),
    (["all-gather", "--tiles", "0..7", "--group", "3"], lambda: patterns.all_gather(range(8), 3, 1)),
    (["pipeline", "--tiles", "3"], lambda: patterns.pipeline([3], 1, 1)),
    (["halo", "--grid", "2x2", "--neighbours", "6"], lambda: patterns.halo(range(4), 2, 2, 1, neighbours=6)),
    (["transpose", "--grid", "2x2", "--count", "2", "--send-base", "0xFFFFC"],
     lambda: patterns.transpose(range(4), 2, 2, 2, send_base=0xFFFFC)),
]


@needs_tool
@pytest.mark.parametrize("arguments,make", SAME_REFUSALS, ids=[" ".join(case[0]) for case in SAME_REFUSALS])
def test_python_refuses_what_the_tool_refuses(arguments: list[str], make: Callable[[], Any]) -> None:
    assert TOOL is not None
    result = subprocess.run([TOOL, "--json", "pattern", *arguments], capture_output=True, text=True)
    assert result.returncode == 2, result
    refusal = json.loads(result.stdout)
    with pytest.raises(vandrel.WorkloadError) as raised:
        make()
    assert (raised.value.kind, raised.value.payload) == (refusal["kind"], refusal["facts"])
    assert str(raised.value).startswith(refusal["error"])


SAME_PATTERNS: list[tuple[list[str], Callable[[], vandrel.TransferList]]] = [
    (["broadcast", "--from", "2", "--tiles", "0..5"], lambda: patterns.broadcast(2, range(6), 1)),
    (["gather", "--to", "3", "--tiles", "0..5", "--count", "9"], lambda: patterns.gather(range(6), 3, 9)),
    (["shift", "--tiles", "0..5", "--in-place", "--count", "4"], lambda: patterns.shift(range(6), 4, in_place=True)),
    (["random", "--seed", "8", "--transfers", "40", "--tiles", "0..20", "--max-count", "70"],
     lambda: patterns.random_multicast(8, 40, max_count=70, tiles=range(21))),
]


@needs_tool
@pytest.mark.parametrize("arguments,make", SAME_PATTERNS, ids=[" ".join(case[0]) for case in SAME_PATTERNS])
def test_python_makes_what_the_tool_makes(
        tmp_path: pathlib.Path, arguments: list[str], make: Callable[[], vandrel.TransferList]) -> None:
    assert TOOL is not None
    made = subprocess.run([TOOL, "pattern", *arguments], capture_output=True, check=True).stdout
    vandrel.save_pattern(tmp_path / "pattern.json", make())
    assert (tmp_path / "pattern.json").read_bytes() == made
def test_joined_patterns_keep_their_orderings() -> None:
    line = patterns.shift(range(0, 10), 16)
    stages = patterns.pipeline(range(20, 26), 3, 32)
    joined = line + stages
    assert joined == patterns.join(line, stages) == list(line) + stages == line + list(stages)
    offset = len(line)
    assert [t.after for t in joined][offset:] == [[i + offset for i in t.after] for t in stages]
    # laid end to end as plain lists, the forwards would wait for the shift's transfers
    assert [t.after for t in vandrel.TransferList(list(line) + list(stages))][offset:] == [t.after for t in stages]
    compiled = vandrel.compile_exchange(TOPOLOGY, joined)
    assert vandrel.verify_exchange(TOPOLOGY, joined, compiled) is None
    cycles = compiled.send_cycles
    forwards = [(k, a) for k, t in enumerate(joined) for a in t.after]
    assert len(forwards) == 12 and all(cycles[k] > cycles[a] + 32 for k, a in forwards)


def test_join_takes_any_parts_and_refuses_an_entry_outside_its_own() -> None:
    relay = [{"sender": 0, "count": 1, "send_address": 0, "receivers": [{"tile": 1, "address": 0}]},
             {"sender": 1, "count": 1, "send_address": 0, "receivers": [{"tile": 2, "address": 0}], "after": [0]}]
    assert [t.after for t in patterns.join(relay, (), vandrel.TransferList(relay))] == [[], [0], [], [2]]
    assert len(patterns.join()) == 0
    assert sum([vandrel.TransferList(relay)] * 3, vandrel.TransferList([])) == patterns.join(relay, relay, relay)
    outside = [relay[0], dict(relay[1], after=[2])]
    with pytest.raises(vandrel.WorkloadError) as raised:
        patterns.join(relay, outside)
    error = raised.value
    assert error.kind == "Join"
    assert error.payload == {"part": 1, "transfer": 1, "index": 2, "transfers": 2}
    assert str(error) == ("JoinError { part: 1, transfer: 1, index: 2, transfers: 2 }: part 1, transfer 1: its after "
                          "list names transfer 2, and the part holds 2 transfers; each part's after entries name its "
                          "own transfers, counted from its first")
    with pytest.raises(vandrel.WorkloadError):
        vandrel.TransferList(relay) + outside
    with pytest.raises(TypeError, match="unsupported operand"):
        vandrel.TransferList(relay) + 5  # type: ignore[operator]
