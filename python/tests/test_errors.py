"""Refusals raise ExchangeError (a ValueError) with the error's kind and payload; ints
outside an argument's range raise OverflowError naming the argument."""

import os
import pathlib
import subprocess
from typing import Any, Callable, Optional

import numpy as np
import pytest

import vandrel

TOOL: Optional[str] = os.environ.get("VANDREL_TOOL")
TOPOLOGY = vandrel.Topology.c600()
ROW = TOPOLOGY.point_to_point(0, 1286, 3).sender

# call, kind, payload, the error's rendering, what it means for the arguments (empty: nothing
# to add), as the vandrel tool explains the same refusal, in Python's argument names
REFUSALS: list[tuple[Callable[[], Any], str, dict[str, Any], str, str]] = [
    (lambda: TOPOLOGY.physical(1472), "Tile", {"tile": 1472}, "Tile(1472)", ""),
    (lambda: TOPOLOGY.point_to_point(0, 1472, 1), "Tile", {"tile": 1472}, "Tile(1472)",
     "receiver 1472 is not a C600 tile (logical tiles are 0..1471)"),
    (lambda: TOPOLOGY.point_to_point(1500, 0, 1), "Tile", {"tile": 1500}, "Tile(1500)",
     "sender 1500 is not a C600 tile (logical tiles are 0..1471)"),
    (lambda: TOPOLOGY.point_to_point(7, 7, 1), "DuplicateTile", {}, "DuplicateTile",
     "the sender and the receiver are both tile 7: a transfer needs two tiles"),
    (lambda: TOPOLOGY.point_to_point(0, 1, 0), "Count", {"count": 0}, "Count(0)",
     "count 0 is outside 1..4148, the words one transfer can move"),
    (lambda: TOPOLOGY.multicast(0, [5, 0], 1), "ReceiverSet", {}, "ReceiverSet", "receiver 0 is the sender"),
    (lambda: TOPOLOGY.multicast(0, [5, 1472], 1), "ReceiverSet", {}, "ReceiverSet",
     "receiver 1472 is not a C600 tile (logical tiles are 0..1471)"),
    (lambda: TOPOLOGY.multicast(0, [], 1), "ReceiverSet", {}, "ReceiverSet",
     "no receivers: a multicast needs at least one"),
    (lambda: TOPOLOGY.multicast(0, [1], 1, 5000), "Schedule", {"message": "multicast start cycle"},
     'Schedule("multicast start cycle")',
     "the start cycle 28 + schedule_offset 5000 = 5028 is past 4095; schedule_offset is at most 4067 for these tiles"),
    (lambda: vandrel.encode_br_m(16), "Schedule", {"message": "branch register"}, 'Schedule("branch register")', ""),
    (lambda: vandrel.offset_plan(ROW, 10_000_000), "PlanOffsetRange", {"cycles": 10_000_000, "maximum": 2_621_440},
     "PlanOffsetRange { cycles: 10000000, maximum: 2621440 }", ""),
    (lambda: vandrel.patch_sender_address(ROW, 0xFFFFF), "Address", {"address": 0xFFFFF}, "Address(1048575)",
     "byte_address 0xFFFFF is not a multiple of 4"),
    (lambda: vandrel.patch_receiver_address(TOPOLOGY.multicast(0, [1], 1).receivers[0], 0x100000), "Address",
     {"address": 0x100000}, "Address(1048576)",
     "byte_address 0x100000 is past 0xFFFFC, the last byte address a receive delay word can hold"),
    (lambda: vandrel.validate_host_tile(4096), "HostPacket", {}, "HostPacket", ""),
    (lambda: vandrel.assemble_host_to_tile_target_program(5000, 0x50000, 0, 256, 0x60000), "HostPacket", {},
     "HostPacket", "physical_tile 5000 is not a host tile (physical tiles are 0..4095)"),
    (lambda: vandrel.assemble_tile_to_host_target_program(260, 0x50000, 0x1000, 3, 0x60000, 0x50000), "HostPacket",
     {}, "HostPacket", "bytes 3 is not a multiple of 4"),
    (lambda: vandrel.assemble_host_xreq_program(260, 0x60001), "HostPacket", {}, "HostPacket",
     "packet_address 0x60001 is not a multiple of 8"),
    (lambda: vandrel.assemble_host_xreq_program_for_targets([], 0x60000), "HostPacket", {}, "HostPacket",
     "no targets: an xreq names at least one"),
    (lambda: vandrel.assemble_host_command_read_program(0x60000, 0x50100, 0x1001), "HostPacket", {}, "HostPacket",
     "host_offset 0x1001 is not a multiple of 4"),
]


@pytest.mark.parametrize("call,kind,payload,rendering,meaning", REFUSALS)
def test_refusal_raises_with_kind_payload_and_meaning(
    call: Callable[[], Any], kind: str, payload: dict[str, Any], rendering: str, meaning: str
) -> None:
    with pytest.raises(vandrel.ExchangeError) as raised:
        call()
    error = raised.value
    assert isinstance(error, ValueError)
    assert error.kind == kind
    assert error.payload == payload
    for name, value in payload.items():
        assert getattr(error, name) == value
    assert error.meaning == meaning
    assert str(error) == (f"{rendering}: {meaning}" if meaning else rendering)


# The tool and Python refuse the same arguments with the same sentence where they name the
# arguments alike: the tool's command line, and the same call in Python.
SAME_AS_THE_TOOL: list[tuple[list[str], Callable[[], Any]]] = [
    (["plan", "p2p", "0", "1472", "--count", "1"], lambda: TOPOLOGY.point_to_point(0, 1472, 1)),
    (["plan", "multicast", "0", "5", "0", "--count", "1"], lambda: TOPOLOGY.multicast(0, [5, 0], 1)),
    (["host", "xreq", "0x60001", "260"], lambda: vandrel.assemble_host_xreq_program_for_targets([260], 0x60001)),
    (["host", "command-read", "0x60000", "0x50100", "0x1001"],
     lambda: vandrel.assemble_host_command_read_program(0x60000, 0x50100, 0x1001)),
    (["host", "d2h", "260", "0x50000", "0x1000", "3", "0x60000", "0x50000"],
     lambda: vandrel.assemble_tile_to_host_target_program(260, 0x50000, 0x1000, 3, 0x60000, 0x50000)),
]


@pytest.mark.skipif(TOOL is None or not pathlib.Path(TOOL).exists(), reason="the vandrel tool is not built")
@pytest.mark.parametrize("arguments,call", SAME_AS_THE_TOOL, ids=[" ".join(case[0][:2]) for case in SAME_AS_THE_TOOL])
def test_python_explains_a_refusal_as_the_tool_does(arguments: list[str], call: Callable[[], Any]) -> None:
    assert TOOL is not None
    refused = subprocess.run([TOOL, *arguments], capture_output=True, text=True)
    assert refused.returncode == 1
    with pytest.raises(vandrel.ExchangeError) as raised:
        call()
    assert raised.value.meaning != ""
    assert refused.stderr == f"error: {raised.value}\n"


def test_a_failed_patch_leaves_the_row_unchanged() -> None:
    row = np.array(ROW)
    before = row.copy()
    with pytest.raises(vandrel.ExchangeError):
        vandrel.patch_sender_address(row, 0xFFFFF)
    assert (row == before).all()


# call, the argument named, its range
OUT_OF_RANGE: list[tuple[Callable[[], Any], str]] = [
    (lambda: TOPOLOGY.physical(70000), "logical: 70000 is outside 0..65535"),
    (lambda: TOPOLOGY.point_to_point(-1, 1, 1), "sender_logical: -1 is outside 0..65535"),
    (lambda: TOPOLOGY.point_to_point(0, 1, 2**32), "count: 4294967296 is outside 0..4294967295"),
    (lambda: TOPOLOGY.multicast(0, [1, 2**16], 1), r"receiver_logical\[1\]: 65536 is outside 0..65535"),
    (lambda: vandrel.encode_br_m(256), "reg: 256 is outside 0..255"),
    (lambda: vandrel.encode_add_m_immediate(0, 0, 2**31), "immediate: 2147483648 is outside -2147483648..2147483647"),
    (lambda: vandrel.decode_instruction(2**64), "word: 18446744073709551616 is outside 0..4294967295"),
    (lambda: vandrel.plan_event_cycles([1, -1]), r"words\[1\]: -1 is outside 0..4294967295"),
    (lambda: vandrel.plan_event_cycles(np.array([1, 2**33], dtype=np.int64)), r"words\[1\]: 8589934592 is outside"),
    (lambda: vandrel.Receive(1, -4), "address: -4 is outside 0..4294967295"),
    (lambda: vandrel.compile_exchange(TOPOLOGY, [{"sender": 0, "count": 1, "send_address": 0,
                                                  "receivers": [{"tile": 1, "address": 2**32}]}]),
     r"transfers\[0\]\.receivers\[0\]\.address: 4294967296 is outside"),
]


@pytest.mark.parametrize("call,message", OUT_OF_RANGE)
def test_out_of_range_argument_raises_overflow_error(call: Callable[[], Any], message: str) -> None:
    with pytest.raises(OverflowError, match=message):
        call()


def test_wrong_types_raise_type_error() -> None:
    with pytest.raises(TypeError, match="reg: an integer is needed, not str"):
        vandrel.encode_br_m("1")  # type: ignore[arg-type]
    with pytest.raises(TypeError, match="count: a number is needed, not a bool"):
        TOPOLOGY.point_to_point(0, 1, True)
    with pytest.raises(TypeError, match="numpy.frombuffer"):
        vandrel.plan_event_cycles(b"\x00\x00\x00\x00")


def test_a_row_has_nine_words() -> None:
    with pytest.raises(ValueError, match="row: a row has 9 words, not 8"):
        vandrel.offset_plan(ROW[:8], 1)


# transfer, message
BAD_TRANSFERS: list[tuple[dict[str, Any], str]] = [
    ({"sender": 0, "count": 1, "receivers": []}, r"transfers\[0\]: missing field 'send_address'"),
    ({"sender": 0, "count": 1, "send_address": 0, "receivers": [], "colour": 1}, r"transfers\[0\]: unknown field 'colour'"),
    ({"sender": 0, "count": 1, "send_address": 0, "receivers": [{"tile": 1}]},
     r"transfers\[0\]\.receivers\[0\]: missing field 'address'"),
]


@pytest.mark.parametrize("transfer,message", BAD_TRANSFERS)
def test_malformed_transfer_raises_value_error_naming_the_field(transfer: dict[str, Any], message: str) -> None:
    with pytest.raises(ValueError, match=message):
        vandrel.TransferList([transfer])


# A value of the wrong type where a list belongs: TypeError naming the transfer and the field
# (or the argument) and what belongs there.
WRONG_TYPES: list[tuple[Callable[[], Any], str]] = [
    (lambda: vandrel.TransferList([{"sender": 0, "count": 1, "send_address": 0, "receivers": 5}]),
     r"^transfers\[0\]\.receivers: a list of receivers is needed, not int$"),
    (lambda: vandrel.TransferList([{"sender": 0, "count": 1, "send_address": 0, "receivers": [], "after": 7}]),
     r"^transfers\[0\]\.after: a list of transfer indices is needed, not int$"),
    (lambda: vandrel.compile_exchange(TOPOLOGY, relay([0])[:1] + [dict(relay([0])[1], receivers=None)]),
     r"^transfers\[1\]\.receivers: a list of receivers is needed, not NoneType$"),
    (lambda: vandrel.compile_exchange(TOPOLOGY, 3),  # type: ignore[arg-type]
     r"^transfers: a list of transfers is needed, not int$"),
    (lambda: vandrel.Transfer(0, 1, 0, receivers=2.5),  # type: ignore[arg-type]
     r"^receivers: a list of receivers is needed, not float$"),
    (lambda: vandrel.Transfer(0, 1, 0, receivers=[], after=1),  # type: ignore[arg-type]
     r"^after: a list of transfer indices is needed, not int$"),
    (lambda: TOPOLOGY.multicast(0, 5, 1),  # type: ignore[arg-type]
     r"^receiver_logical: a list of integers is needed, not int$"),
    (lambda: vandrel.patterns.halo(7, 2, 2, 1),  # type: ignore[arg-type]
     r"^tiles: a list of integers is needed, not int$"),
]


@pytest.mark.parametrize("call,message", WRONG_TYPES)
def test_a_wrong_type_where_a_list_belongs_is_named(call: Callable[[], Any], message: str) -> None:
    with pytest.raises(TypeError, match=message):
        call()
GOOD_TRANSFER = {"sender": 0, "count": 1, "send_address": 0, "receivers": [{"tile": 1, "address": 0x1000}]}

# what is given, and where: a text, bytes or a mapping iterates, but not as the list it stands for
NOT_LISTS: list[tuple[Any, str]] = [
    ([GOOD_TRANSFER, dict(GOOD_TRANSFER, after="12")], r"transfers\[1\]\.after: a list of transfer indices is needed, not str$"),
    ([GOOD_TRANSFER, dict(GOOD_TRANSFER, after=b"\x00")], r"transfers\[1\]\.after: a list of transfer indices is needed, not bytes$"),
    ([GOOD_TRANSFER, dict(GOOD_TRANSFER, after={"0": 0})], r"transfers\[1\]\.after: a list of transfer indices is needed, not dict$"),
    ([dict(GOOD_TRANSFER, receivers=5)], r"transfers\[0\]\.receivers: a list of receivers is needed, not int$"),
    ([dict(GOOD_TRANSFER, receivers="1")], r"transfers\[0\]\.receivers: a list of receivers is needed, not str$"),
    ([dict(GOOD_TRANSFER, receivers={"tile": 1, "address": 0})],
     r"transfers\[0\]\.receivers: a list of receivers is needed, not dict$"),
    ("transfers", r"^transfers: a list of transfers is needed, not str$"),
    (b"\x00", r"^transfers: a list of transfers is needed, not bytes$"),
    (GOOD_TRANSFER, r"^transfers: a list of transfers is needed, not dict$"),
]


@pytest.mark.parametrize("transfers,message", NOT_LISTS)
def test_a_text_bytes_or_mapping_is_no_list(transfers: Any, message: str) -> None:
    with pytest.raises(TypeError, match=message):
        vandrel.TransferList(transfers)
    with pytest.raises(TypeError, match=message):
        vandrel.compile_exchange(TOPOLOGY, transfers)


def test_records_and_generators_refuse_what_is_no_list_too() -> None:
    with pytest.raises(TypeError, match=r"^after: a list of transfer indices is needed, not str$"):
        vandrel.Transfer(0, 1, 0, [vandrel.Receive(1, 0)], after="12")  # type: ignore[arg-type]
    with pytest.raises(TypeError, match=r"^receivers: a list of receivers is needed, not bytearray$"):
        vandrel.Transfer(0, 1, 0, bytearray(b"\x01"))
    with pytest.raises(TypeError, match=r"^tiles: a list of integers is needed, not bytes$"):
        vandrel.patterns.all_to_all(b"\x00\x01", 4)
    # Tuples, generators and arrays are lists enough.
    transfers = vandrel.TransferList((GOOD_TRANSFER, dict(GOOD_TRANSFER, after=(i for i in [0]))))
    assert transfers[1].after == [0]


def relay(after: list[int]) -> list[dict[str, Any]]:
    return [
        {"sender": 0, "count": 64, "send_address": 0x52000, "receivers": [{"tile": 736, "address": 0x80000}]},
        {"sender": 736, "count": 64, "send_address": 0x80000, "receivers": [{"tile": 1286, "address": 0x60000}],
         "after": after},
    ]


def in_place_ring() -> list[dict[str, Any]]:
    # a shift in place around a ring of 5, 7 and 9, which vandrel.patterns.shift refuses to make
    ring = [5, 7, 9]
    return [{"sender": tile, "count": 4, "send_address": 0x20000,
             "receivers": [{"tile": ring[(i + 1) % 3], "address": 0x20000}]} for i, tile in enumerate(ring)]


# transfers, kind, the transfer named, payload
COMPILE_REFUSALS: list[tuple[Any, str, int, dict[str, Any]]] = [
    (relay([5]), "After", 1, {"transfer": 1, "index": 5, "transfers": 2}),
    ([{"sender": 0, "count": 8, "send_address": 0xFFFF0, "receivers": [{"tile": 1, "address": 0}]}],
     "AddressRange", 0, {"transfer": 0, "tile": 0, "address": 0xFFFF0, "count": 8, "end": 0x100010,
                         "memory_end": 0x100000}),
    ([{"sender": 0, "count": 4, "send_address": 0, "receivers": [{"tile": 2, "address": 0x100}]},
      {"sender": 1, "count": 4, "send_address": 0, "receivers": [{"tile": 2, "address": 0x108}]}],
     "ReceiveOverlap", 0, {"tile": 2, "first": 0, "second": 1, "first_address": 0x100, "first_end": 0x110,
                           "second_address": 0x108, "second_end": 0x118}),
    (in_place_ring(), "OrderCycle", 0, {"transfers": [0, 2, 1], "length": 3}),
]


@pytest.mark.parametrize("transfers,kind,transfer,payload", COMPILE_REFUSALS)
def test_compile_refusal_raises_compile_error(transfers: Any, kind: str, transfer: int, payload: dict[str, Any]) -> None:
    with pytest.raises(vandrel.CompileError) as raised:
        vandrel.compile_exchange(TOPOLOGY, transfers)
    error = raised.value
    assert isinstance(error, vandrel.ExchangeError) and isinstance(error, ValueError)
    assert error.kind == kind
    assert error.transfer == transfer
    assert error.payload == payload


def test_a_long_cycle_is_cut_in_the_message_and_whole_in_the_payload() -> None:
    count = 2000
    transfers = [{"sender": i % 1472, "count": 1, "send_address": 0x20000,
                  "receivers": [{"tile": (i + 1) % 1472, "address": 0x80000 + 4 * (i // 1472)}],
                  "after": [(i - 1) % count]} for i in range(count)]
    with pytest.raises(vandrel.CompileError) as raised:
        vandrel.compile_exchange(TOPOLOGY, transfers)
    error = raised.value
    assert error.kind == "OrderCycle"
    assert error.payload["transfers"] == list(range(count))
    assert error.payload["length"] == count
    assert str(error).startswith("OrderCycle { transfers: [0, 1, 2, 3, 4, ..., 1995, 1996, 1997, 1998, 1999], "
                                 "length: 2000 }: transfers 0 -> 1 -> 2 -> 3 -> 4 -> (1990 more) -> 1995 ->")
    assert len(str(error)) < 800


def test_a_planner_refusal_names_the_transfer_and_carries_the_planner_error() -> None:
    transfers = relay([0])
    transfers[1]["receivers"] = [{"tile": 1472, "address": 0}]
    with pytest.raises(vandrel.CompileError) as raised:
        vandrel.compile_exchange(TOPOLOGY, transfers)
    error = raised.value
    assert (error.kind, error.transfer) == ("Plan", 1)
    assert isinstance(error.error, vandrel.ExchangeError)
    assert (error.error.kind, error.error.payload) == ("ReceiverSet", {})
    assert (error.receiver, error.position, error.reason) == (1472, 0, "not a tile")
    assert str(error) == ("Plan { transfer: 1, error: ReceiverSet }: transfer 1: receiver 0 (tile 1472) is not a "
                          "tile (logical tiles are 0..1471)")
    assert str(error) == f"Plan {{ transfer: 1, error: ReceiverSet }}: {error.meaning}"


# Each refusal is explained once in the message, in the words the vandrel tool prints.
EXPLAINED: list[tuple[list[dict[str, Any]], str]] = [
    ([{"sender": 3, "count": 4, "send_address": 0, "receivers": [{"tile": 4, "address": 0}, {"tile": 4, "address": 8}]}],
     r"ReceiverSet }: transfer 0: receiver 1 \(tile 4\) is listed twice \(first as receiver 0\)"),
    ([{"sender": 3, "count": 4, "send_address": 0, "receivers": [{"tile": 3, "address": 0}]}],
     r"receiver 0 \(tile 3\) is the sender"),
    ([{"sender": 0, "count": 4, "send_address": 0, "receivers": [{"tile": 2, "address": 0x100}]},
      {"sender": 1, "count": 4, "send_address": 0, "receivers": [{"tile": 2, "address": 0x108}]}],
     r"on tile 2, transfer 0 receives into \[0x100, 0x110\) and transfer 1 into \[0x108, 0x118\)"),
    ([{"sender": 0, "count": 8, "send_address": 0xFFFF0, "receivers": [{"tile": 1, "address": 0}]}],
     r"8 words \[0xFFFF0, 0x100010\), ends past 0x100000"),
]


@pytest.mark.parametrize("transfers,message", EXPLAINED)
def test_a_compile_refusal_says_what_to_fix(transfers: list[dict[str, Any]], message: str) -> None:
    with pytest.raises(vandrel.CompileError, match=message):
        vandrel.compile_exchange(TOPOLOGY, transfers)


def test_an_order_cycle_says_how_to_break_it() -> None:
    with pytest.raises(vandrel.CompileError) as raised:
        vandrel.compile_exchange(TOPOLOGY, in_place_ring())
    assert "transfers 0 -> 2 -> 1 -> 0 must each come before the next" in str(raised.value)
    assert "give one of these transfers a second buffer" in raised.value.meaning


def test_a_long_ring_of_receives_in_place_is_cut_in_the_message_and_whole_in_the_payload() -> None:
    # a shift in place around a ring of 1000 neighbouring tiles: one cycle of 1000 transfers
    ring = list(range(1000))
    transfers = [{"sender": tile, "count": 64, "send_address": 0x20000,
                  "receivers": [{"tile": ring[(i + 1) % len(ring)], "address": 0x20000}]} for i, tile in enumerate(ring)]
    with pytest.raises(vandrel.CompileError) as raised:
        vandrel.compile_exchange(TOPOLOGY, transfers)
    error = raised.value
    assert error.kind == "OrderCycle"
    assert len(error.payload["transfers"]) == 1000 and error.payload["length"] == 1000
    assert len(str(error)) < 1000, str(error)
    assert "(990 more)" in str(error)
