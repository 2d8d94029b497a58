"""Arrays share the C++ buffers; records read well and compare by value; the builder and
the decoder."""

import array
import gc

import numpy as np
import pytest

import vandrel

TOPOLOGY = vandrel.Topology.c600()


def address_of(array: np.ndarray) -> int:  # type: ignore[type-arg]
    return int(array.__array_interface__["data"][0])


def test_program_words_are_views_of_the_compiled_exchange() -> None:
    compiled = vandrel.compile_exchange(TOPOLOGY, vandrel.patterns.all_to_all(range(4), 8))
    first = compiled.programs[1].words
    again = compiled.programs[1].words
    assert first.dtype == np.uint32
    assert address_of(first) == address_of(again)  # no copy per access
    assert not first.flags.writeable
    with pytest.raises(ValueError):
        first[0] = 0
    expected = first.tolist()
    del compiled, again
    gc.collect()
    assert first.tolist() == expected  # the array keeps the exchange alive


def test_plan_rows_are_views_of_the_plan() -> None:
    plan = TOPOLOGY.multicast(0, [274, 1286], 3)
    assert address_of(plan.sender) == address_of(plan.sender)
    assert np.shares_memory(plan.receivers[0], plan.receivers[0])
    assert not plan.receivers[1].flags.writeable
    assert TOPOLOGY.logical_to_physical.dtype == np.uint16
    assert TOPOLOGY.logical_to_physical[1286] == TOPOLOGY.physical(1286)


def test_words_are_accepted_from_arrays_lists_and_strided_views() -> None:
    words = np.array([vandrel.delay(3), vandrel.ROW_ENTRY_WORD, vandrel.delay(4), 0], dtype=np.uint32)
    assert vandrel.plan_event_cycles(words) == 9
    assert vandrel.plan_event_cycles(words.tolist()) == 9
    assert vandrel.plan_event_cycles(words[::2]) == 9
    assert vandrel.plan_event_cycles(words.astype(np.int64)) == 9
    assert vandrel.plan_event_cycles(array.array("I", words.tolist())) == 9
    assert vandrel.plan_event_cycles(memoryview(array.array("I", words.tolist()))) == 9
    assert vandrel.plan_event_cycles(range(0)) == 0


def test_patches_return_new_rows() -> None:
    plan = TOPOLOGY.point_to_point(0, 1286, 3)
    patched = vandrel.patch_sender_address(plan.sender, 0x50000)
    assert patched.flags.writeable and not np.shares_memory(patched, plan.sender)
    assert vandrel.decode_instruction(int(patched[2])).address == 0x50000
    assert vandrel.decode_instruction(int(plan.sender[2])).address == 0
    receiver = vandrel.finalize_point_receiver(plan.receiver, TOPOLOGY.physical(0))
    landed = vandrel.patch_receiver_address(receiver, 0x60000)
    assert vandrel.decode_instruction(int(landed[3])).text == "pic-delay 49 receive 0x60000"
    normalized, send = vandrel.normalize_sender_instruction(patched)
    assert send is not None and send.index == 2 and send.original == patched[2]
    assert vandrel.decode_instruction(int(normalized[2])).address == 0


def test_decoded_instruction_record() -> None:
    decoded = vandrel.decode_instruction(0x782A02C3)
    assert decoded.kind == vandrel.InstructionClass.Send
    assert decoded.class_name == "send"
    assert decoded.fields == {"count": 2, "direction": 3, "address": 0x50160}
    assert str(decoded) == "send 2 words from 0x50160 dir 3"
    assert repr(decoded) == ("DecodedInstruction(word=0x782A02C3, kind='send', count=2, direction=3, "
                             "address=0x50160, advance=2, text='send 2 words from 0x50160 dir 3')")
    assert decoded == vandrel.decode_instruction(0x782A02C3)
    assert decoded != vandrel.decode_instruction(0x782A02C4)
    assert vandrel.decode_instruction(0x6402C640).text == "xpic-delay 12 stage constant 1600"


def test_the_builder_is_finished_once() -> None:
    plan = TOPOLOGY.point_to_point(0, 1286, 3)
    builder = vandrel.PlanProgramBuilder()
    builder.append_scheduled_row(plan.sender)
    builder.append_scheduled_row_at(plan.sender, 200)
    assert builder.event_cycles > 200
    assert builder == builder and builder != vandrel.PlanProgramBuilder()
    words = builder.finish(400)
    assert vandrel.plan_event_cycles(words) == 400
    assert builder.finished and repr(builder) == "PlanProgramBuilder(finished)"
    with pytest.raises(ValueError, match="finished"):
        builder.append_scheduled_row(plan.sender)


def test_host_records() -> None:
    chunks = vandrel.plan_host_to_tile(260, 0x50000, 0, 2048)
    assert [c.bytes for c in chunks] == [1024, 1024]
    assert repr(chunks[0]).startswith("HostTransferChunk(header=HostPacketHeader(word0=0x")
    custom = vandrel.plan_host_transfer(0x50000, 2620, 128, 32,
                                        lambda a, h, b: vandrel.HostPacketHeader(a, b))
    assert [(c.bytes, c.header.word1) for c in custom] == [(32, 32)] * 4
    with pytest.raises(vandrel.ExchangeError, match="HostPacket"):
        vandrel.plan_host_transfer(0x50000, 0, 128, 32, lambda a, h, b: vandrel.HostPacketHeader(a, b))

    def refuse(tile_address: int, host_offset: int, count: int) -> vandrel.HostPacketHeader:
        raise RuntimeError(f"no header for {count} bytes")

    with pytest.raises(RuntimeError, match="no header for 1024 bytes"):
        vandrel.plan_host_transfer(0x50000, 0, 2048, 1024, refuse)
    assert vandrel.host_packet_size(0, 64) == vandrel.HostPacketSize.Long
    assert repr(vandrel.host_hierarchy(260)) == "HostHierarchy(xreq_physical_tile=4, target_physical_tile=260)"


def test_signatures_name_python_types() -> None:
    """help() shows Python types, never a C++ name or an untyped handle."""
    unreadable = []
    for owner in (vandrel, vandrel.patterns, *[v for v in vars(vandrel).values() if isinstance(v, type)]):
        for name, value in vars(owner).items():
            doc = getattr(value, "__doc__", None) or ""
            ours = not name.startswith("__") or name == "__init__"  # not pybind11's own enum methods
            if ours and callable(value) and ("handle" in doc or "::" in doc):
                unreadable.append(f"{name}: {doc.splitlines()[0]}")
    assert unreadable == []
