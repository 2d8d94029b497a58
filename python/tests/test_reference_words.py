"""The self-check program's reference words, reproduced through the Python module."""

import numpy as np
import pytest

import vandrel


@pytest.fixture(scope="module")
def topology() -> vandrel.Topology:
    return vandrel.Topology.c600()


def test_send_and_scalar_encoders() -> None:
    assert vandrel.encode_send(1, 3, 82041) == 0x782A03CB
    assert vandrel.encode_send(1, 3, 82043) == 0x782A03DB
    assert vandrel.encode_ld32_m_immediate(8, 11, 15, 1) == 0x01B8F001
    assert vandrel.encode_st32_m_immediate(2, 11, 15, 0) == 0x4FB2F000
    assert vandrel.encode_add_m_immediate(11, 11, -32) == 0x22BBFFE0
    assert vandrel.encode_and_m_immediate(0, 8, 1) == 0x42800001
    assert vandrel.encode_shl_m_immediate(10, 7, 2) == 0x427AA002
    assert vandrel.encode_brz_m_immediate(0, 0x4C100) == 0x13013040


# sender, receiver, count, sender row, receiver row
POINT_VECTORS = [
    (0, 1286, 3,
     [0x41800003, 0x40A00086, 0x78400001, 0x43A00000, 0, 0, 0, 0, 0],
     [0x00000001, 0x41800003, 0x641C0000, 0x64008640, 0x61800000, 0x40A00007, 0x43A00000, 0, 0]),
    (736, 100, 52,
     [0x41800003, 0x40A0003E, 0x7E600002, 0x43A00000, 0, 0, 0, 0, 0],
     [0x00000001, 0x41800003, 0x641C0000, 0x61D00000, 0x64000640, 0x40A00038, 0x43A00000, 0, 0]),
    (32, 0, 4148,
     [0x41800003, 0x40A0006C, 0x7FE00001, 0x766FC001, 0x43A00000, 0, 0, 0, 0],
     [0x00000001, 0x41800003, 0x641C0000, 0x61980000, 0x67FFC640, 0x40A00038, 0x43A00000, 0, 0]),
]


@pytest.mark.parametrize("sender,receiver,count,sender_row,receiver_row", POINT_VECTORS)
def test_point_to_point_rows(
    topology: vandrel.Topology, sender: int, receiver: int, count: int, sender_row: list[int], receiver_row: list[int]
) -> None:
    plan = topology.point_to_point(sender, receiver, count)
    assert plan.sender.dtype == np.uint32
    assert plan.sender.tolist() == sender_row
    assert plan.receiver.tolist() == receiver_row


def test_multicast_rows(topology: vandrel.Topology) -> None:
    plan = topology.multicast(0, [274, 1286], 3)
    assert plan.sender[:3].tolist() == [0x41800003, 0x40A00016, 0x78400003]
    assert plan.receivers[0][1:4].tolist() == [0x64000000, 0x64008640, 0x61814000]
    boundary = topology.multicast(736, np.array([100, 900]), 52)
    assert boundary.receivers[0][2:4].tolist() == [0x61D14000, 0x64000640]


def test_host_packets() -> None:
    assert vandrel.tile_to_host_packet(0, 64, 64) == vandrel.HostPacketHeader(0xA0000000, 0x00000011)
    assert vandrel.host_to_tile_packet(0, 0x50120, 64, 64) == vandrel.HostPacketHeader(0xEC000209, 0x00000011)
    assert vandrel.zero_byte_read_packet(2, 0x50180) == vandrel.HostPacketHeader(0xCC01020C, 0)
    assert vandrel.tile_to_host_packet(1409, 64, 64) == vandrel.HostPacketHeader(0xA2C08000, 0x80000011)


def test_host_programs_of_tile_260() -> None:
    assert vandrel.host_hierarchy(260).xreq_physical_tile == 4
    xreq = vandrel.assemble_host_xreq_program(260, 0x50120)
    assert xreq.instructions.tolist() == [0x782A0243, 0x43A00000]
    assert xreq.packet_words.tolist() == [0x00000100, 0]
    wrapped = vandrel.wrap_host_xreq_operation(4, xreq.instructions)
    assert wrapped[:3].tolist() == [0x19800604, 0x438080A0, 0x4180000F]
    d2h = vandrel.assemble_tile_to_host_target_program(260, 0x50120, 64, 64, 0x50160, 0x50180)
    assert d2h.instructions.tolist() == [
        0x19800001, 0x438080A6, 0x782A02C3, 0x79EA0243, 0x40A00001, 0x782A02D3, 0x41800000, 0x43A00000]
    assert d2h.packet_words.tolist() == [0xA0820000, 0x00000011, 0xCC82020C, 0]
    h2d = vandrel.assemble_host_to_tile_target_program(260, 0x50120, 64, 64, 0x50170)
    assert h2d.instructions.tolist() == [0x19800010, 0x438080A6, 0x782A02E3, 0x41800000, 0x43A00000]
    command = vandrel.assemble_host_command_read_program(0x50160, 0x50180, 4096)
    assert command.packet_words.tolist() == [0x00000001, 0, 0xCC00020C, 0x00004001]


def test_frames_of_the_target_operations() -> None:
    d2h = vandrel.assemble_tile_to_host_target_program(260, 0x50120, 64, 64, 0x50160, 0x50180)
    wrapped = vandrel.wrap_host_target_operation(260, d2h.instructions)
    assert wrapped[:3].tolist() == [0x19800604, 0x438080A0, 0x41800007]
    assert wrapped[-4:].tolist() == [0x41800007, 0x19800640, 0x438080A0, 0x43A00000]
    assert wrapped.flags.writeable  # made for the caller
    local = vandrel.assemble_host_to_tile_target_program(0, 0x50120, 64, 64, 0x50168)
    combined = vandrel.wrap_combined_host_operation(0, local.instructions, 0x50160)
    assert combined[:3].tolist() == [0x19800600, 0x438080A0, 0x4180000F]
    assert vandrel.decode_instruction(int(combined[5])).address == 0x50160
    assert vandrel.wrap_combined_host_operation(9, local.instructions.tolist(), 0x50160)[0] == 0x19800609


def test_raw_builders_and_event_advance() -> None:
    assert vandrel.br_m(10) == vandrel.RETURN_WORD == vandrel.encode_br_m(10)
    assert vandrel.delay(134) == 0x40A00086
    assert vandrel.instruction_advance(0x40A00086) == 135
    assert vandrel.set_instruction_advance(0x40A00086, 3) == vandrel.delay(2)
    assert vandrel.instruction_advance(vandrel.delay_xpic(12, 0, vandrel.XPIC_STAGE_CONSTANT)) == 13
    assert vandrel.is_send(0x782A02C3) and not vandrel.is_send_off(0x782A02C3)
    assert vandrel.instruction_class_name(vandrel.InstructionClass.XpicDelay) == "xpic_delay"
    with pytest.raises(vandrel.ExchangeError, match="zero event advance"):
        vandrel.set_instruction_advance(0x40A00086, 0)
