"""Pattern files and compiled exchanges in the tool's JSON form, dict numbers as pattern files
hold them, program listings as the tool prints them, and the import without NumPy."""

import os
import pathlib
import re
import subprocess
import sys
from typing import Any, Callable, Optional

import pytest

import vandrel

TOPOLOGY = vandrel.Topology.c600()
TOOL_TESTS = pathlib.Path(__file__).resolve().parents[2] / "tools" / "tests"
GOLDEN = TOOL_TESTS / "golden"
INPUT = TOOL_TESTS / "input"
# The vandrel tool, when the build made it (ctest passes its path).
TOOL: Optional[str] = os.environ.get("VANDREL_TOOL")


def one_transfer(**fields: Any) -> dict[str, Any]:
    transfer: dict[str, Any] = {"sender": 0, "count": 64, "send_address": 0x52000,
                                "receivers": [{"tile": 736, "address": 0x80000}]}
    transfer.update(fields)
    return transfer


@pytest.mark.parametrize("fields", [
    {"sender": "0", "count": "64", "send_address": "0x52000"},
    {"count": "0x40", "send_address": "335872"},
    {"send_address": "0X52000", "receivers": [{"tile": "0x2E0", "address": "0x80000"}]},
    {"count": "064"},  # decimal: a leading zero is no octal
    {"after": []},
])
def test_dict_numbers_are_taken_as_pattern_files_hold_them(fields: dict[str, Any]) -> None:
    expected = vandrel.TransferList([one_transfer()])
    assert vandrel.TransferList([one_transfer(**fields)]) == expected
    assert vandrel.compile_exchange(TOPOLOGY, [one_transfer(**fields)]) == vandrel.compile_exchange(TOPOLOGY, expected)


@pytest.mark.parametrize("transfer, error, message", [
    (one_transfer(count="sixty"), ValueError,
     r"count: 'sixty' is not a number from 0 to 4294967295 \(decimal, or hexadecimal after 0x\)$"),
    (one_transfer(sender="70000"), ValueError, r"sender: '70000' is not a number from 0 to 65535 "),
    (one_transfer(sender="-1"), ValueError, r"sender: '-1' is not a number"),
    (one_transfer(send_address="0x"), ValueError, r"send_address: '0x' is not a number"),
    (one_transfer(send_address=" 12"), ValueError, r"send_address: ' 12' is not a number"),
    (one_transfer(send_address="1_000"), ValueError, r"send_address: '1_000' is not a number"),
    (one_transfer(count="0x100000000"), ValueError, r"count: '0x100000000' is not a number"),
    (one_transfer(receivers=[{"tile": 736, "address": "0x8000g"}]), ValueError,
     r"receivers\[0\]\.address: '0x8000g' is not a number"),
    (one_transfer(after=["first"]), ValueError, r"after\[0\]: 'first' is not a number"),
    (one_transfer(count=6.5), TypeError, r"count: an integer is needed, not float$"),
    (one_transfer(count=True), TypeError, r"count: a number is needed, not a bool$"),
    (one_transfer(count=None), TypeError, r"count: an integer is needed, not NoneType$"),
    (one_transfer(sender=70000), OverflowError, r"sender: 70000 is outside 0\.\.65535$"),
])
def test_a_bad_dict_number_names_the_transfer_and_the_field(
        transfer: dict[str, Any], error: type[Exception], message: str) -> None:
    with pytest.raises(error, match=r"^transfers\[1\]\." + message):
        vandrel.compile_exchange(TOPOLOGY, [one_transfer(), transfer])
    with pytest.raises(error, match=r"^transfers\[0\]\." + message):
        vandrel.TransferList([transfer])


def test_a_tool_pattern_loads_and_saves_as_the_same_bytes(tmp_path: pathlib.Path) -> None:
    for golden in ("pattern_all_to_all.json", "pattern_pipeline.json", "pattern_random.json"):
        transfers = vandrel.load_pattern(GOLDEN / golden)
        assert len(transfers) > 0
        vandrel.save_pattern(tmp_path / golden, transfers)
        assert (tmp_path / golden).read_bytes() == (GOLDEN / golden).read_bytes(), golden


def test_a_pattern_of_hexadecimal_strings_loads_as_its_transfers(tmp_path: pathlib.Path) -> None:
    relay = vandrel.load_pattern(str(INPUT / "relay.json"))
    assert list(relay) == [
        vandrel.Transfer(0, 64, 0x52040, [vandrel.Receive(736, 0x53080)]),
        vandrel.Transfer(736, 64, 0x53080, [vandrel.Receive(1286, 0x60000)], after=[0]),
    ]
    # saved from dicts, in decimal, and read back the same
    vandrel.save_pattern(tmp_path / "relay.json", [{"sender": t.sender, "count": t.count,
                                                    "send_address": t.send_address,
                                                    "receivers": [{"tile": r.tile, "address": r.address}
                                                                  for r in t.receivers],
                                                    "after": t.after} for t in relay])
    text = (tmp_path / "relay.json").read_text()
    assert '"send_address": 335936' in text and text.count('"after"') == 1
    assert vandrel.load_pattern(tmp_path / "relay.json") == relay


def test_a_compiled_exchange_is_written_as_the_tool_writes_it(tmp_path: pathlib.Path) -> None:
    compiled = vandrel.compile_exchange(TOPOLOGY, vandrel.load_pattern(INPUT / "all_to_all_4.json"))
    vandrel.save_compiled(tmp_path / "compiled.json", compiled)
    assert (tmp_path / "compiled.json").read_bytes() == (GOLDEN / "compile_all_to_all.json").read_bytes()
    assert vandrel.load_compiled(GOLDEN / "compile_all_to_all.json") == compiled


def test_a_compiled_exchange_records_its_version_and_how_it_searched(tmp_path: pathlib.Path) -> None:
    transfers = vandrel.load_pattern(INPUT / "all_to_all_4.json")
    for effort, improve, recorded in ((2, True, 2), (3, False, 0)):
        compiled = vandrel.compile_exchange(TOPOLOGY, transfers, effort=effort, improve=improve)
        assert (compiled.effort, compiled.version) == (recorded, vandrel.__version__)
        vandrel.save_compiled(tmp_path / "compiled.json", compiled)
        text = (tmp_path / "compiled.json").read_text()
        assert text.startswith(f'{{"command": "compile", "version": "{vandrel.__version__}", "horizon": ')
        assert f'"effort": {recorded}, "stop": "{compiled.stop}"' in text
        loaded = vandrel.load_compiled(tmp_path / "compiled.json")
        assert (loaded.effort, loaded.stop, loaded.version) == (recorded, compiled.stop, vandrel.__version__)
        assert loaded == compiled
    # made by hand, or read from a file that does not record it: no version, and none written
    made = vandrel.CompiledExchange(compiled.horizon, compiled.lower_bound, compiled.send_cycles, compiled.programs)
    assert (made.effort, made.stop, made.version) == (0, "no search", None)
    vandrel.save_compiled(tmp_path / "made.json", made)
    assert (tmp_path / "made.json").read_text().startswith('{"command": "compile", "horizon": ')
    old = vandrel.load_compiled(GOLDEN / "compile_relay.json")
    assert (old.effort, old.stop, old.version) == (0, "no search", None)


def test_a_compiled_exchange_without_the_optional_fields_loads_and_verifies() -> None:
    # compile_relay.json has no strong_lower_bound; command and lower_bound may be left out too
    loaded = vandrel.load_compiled(GOLDEN / "compile_relay.json")
    assert (loaded.horizon, loaded.lower_bound, loaded.strong_lower_bound) == (265, 186, 0)
    assert loaded.send_cycles.tolist() == [4, 123]
    assert [(p.logical, p.physical) for p in loaded.programs] == [(0, 0), (736, 32), (1286, 53)]
    assert vandrel.verify_exchange(TOPOLOGY, vandrel.load_pattern(INPUT / "relay.json"), loaded) is None


def test_transfers_are_placed_by_index_and_numbers_may_be_strings(tmp_path: pathlib.Path) -> None:
    path = tmp_path / "compiled.json"
    path.write_text('{"horizon": "0x10", "transfers": [{"index": 1, "send_cycle": 7}, {"index": "0", '
                    '"send_cycle": 3}], "tiles": [{"logical": 5, "physical": "9", "words": [1, "0xFFFFFFFF"]}]}')
    loaded = vandrel.load_compiled(path)
    assert loaded == vandrel.CompiledExchange(16, 0, [3, 7], [vandrel.TileProgram(5, 9, [1, 0xFFFFFFFF])])


# The messages are the tool's reader's (`vandrel compile` prints the same after the path).
DEEP = 100_000  # far past any recursion limit: the reader walks the text without recursing
PATTERN_REFUSALS = [
    ("[]", r"the pattern \(an object\) has the wrong type"),
    ("{}", r"missing field 'transfers'"),
    ('{"transfers": [], "name": "x"}', r"unknown field 'name' \(a pattern holds \"transfers\"\)"),
    ('{"transfers": {}}', r"field 'transfers' has the wrong type"),
    ('{"transfers": [7]}', r"transfer 0 has the wrong type"),
    ('{"transfers": [{"sender": 0, "sender": 1}]}', r"transfer 0: field 'sender' is given twice"),
    ('{"transfers": [{"sender": 0, "count": 1, "send_address": 0}]}', r"transfer 0: missing field 'receivers'"),
    ('{"transfers": [{"sender": 0, "count": 1, "send_address": 0, "receivers": [], "colour": 1}]}',
     r"transfer 0: unknown field 'colour'"),
    ('{"transfers": [{"sender": 0, "count": 1, "send_address": 0, "receivers": 5}]}',
     r"transfer 0: field 'receivers' has the wrong type"),
    ('{"transfers": [{"sender": 0, "count": 1, "send_address": 0, "receivers": [[1, 2]]}]}',
     r"transfer 0, receiver 0 has the wrong type"),
    ('{"transfers": [{"sender": 0, "count": 1, "send_address": 0, "receivers": [], "after": 0}]}',
     r"transfer 0: field 'after' has the wrong type"),
    ('{"transfers": [{"sender": 0, "count": 1, "send_address": 0, "receivers": [{"tile": -1, "address": 0}]}]}',
     r"transfer 0, receiver 0: field 'tile' is -1, below 0"),
    ('{"transfers": [{"sender": 0, "count": 1.5, "send_address": 0, "receivers": []}]}',
     r"transfer 0: field 'count' has the wrong type"),
    ('{"transfers": [{"sender": 0, "count": "0xZ", "send_address": 0, "receivers": []}]}',
     r"transfer 0: field 'count' is '0xZ', not a number from 0 to 4294967295"),
    ('{"transfers": [{"sender": 0, "count": 18446744073709551616, "send_address": 0, "receivers": []}]}',
     r"transfer 0: count 18446744073709551616 is outside 1\.\.4148, the words one transfer can move$"),
    # past 32 bits a count is refused in the words the compiler refuses 5000 in
    ('{"transfers": [{"sender": 0, "count": "0x100000000", "send_address": 0, "receivers": []}]}',
     r"transfer 0: count 0x100000000 is outside 1\.\.4148, the words one transfer can move$"),
    ('{"transfers": [{"sender": 0, "count": -3, "send_address": 0, "receivers": []}]}',
     r"transfer 0: count -3 is outside 1\.\.4148, the words one transfer can move$"),
    # a compiled exchange where a pattern belongs
    ('{"command": "compile", "horizon": 1, "transfers": [], "tiles": []}',
     r"unknown field 'command' \(a pattern holds \"transfers\"\): this is a compiled exchange \(as `vandrel --json "
     r"compile` writes it\), not a pattern"),
    ('{"transfers": [', r"malformed JSON at line 1, column 16: "),
    ('{"transfers": []} x', r"malformed JSON at line 1, column 19: bytes after the document$"),
    # NaN and Infinity are no JSON values (Python's json module takes them as floats)
    ('{"transfers": [{"sender": NaN, "count": 1, "send_address": 0, "receivers": []}]}',
     r"malformed JSON at line 1, column 27: not a JSON value: 'NaN'$"),
    ('{"transfers": [{"sender": 0, "count": -Infinity, "send_address": 0, "receivers": []}]}',
     r"malformed JSON at line 1, column 39: not a JSON value: '-Infinity'$"),
    # nesting of any depth is a ValueError, never a RecursionError
    ('{"transfers": ' + "[" * DEEP + "]" * DEEP + "}", r"transfer 0 has the wrong type$"),
    ('{"transfers": [{"sender": 0, "count": 1, "send_address": 0, "receivers": [], "after": ['
     + '{"a": ' * DEEP + "0" + "}" * DEEP + "]}]}", r"transfer 0: field 'after', entry 0 has the wrong type$"),
    ('{"transfers": ' + "[" * DEEP, r"malformed JSON at line 1, column \d+: "),
]

COMPILED_REFUSALS = [
    ('"compile"', r"the exchange \(an object\) has the wrong type"),
    ('{"horizon": 1, "tiles": []}', r"the exchange: missing field 'transfers'"),
    ('{"horizon": 1, "transfers": [], "tiles": [], "busy": 3}', r"the exchange: unknown field 'busy'"),
    ('{"command": "plan", "horizon": 1, "transfers": [], "tiles": []}', r"field 'command' is 'plan', not 'compile'"),
    ('{"horizon": -1, "transfers": [], "tiles": []}', r"field 'horizon' is -1, below 0"),
    ('{"horizon": 1, "transfers": [{"index": 1, "send_cycle": 0}], "tiles": []}',
     r"transfer entry 0: transfer index 1 is past the last transfer"),
    ('{"horizon": 1, "transfers": [{"index": 0, "send_cycle": 0}, {"index": 0, "send_cycle": 2}], "tiles": []}',
     r"transfer entry 1: transfer index 0 is given twice"),
    ('{"horizon": 1, "transfers": [{"index": 0}], "tiles": []}', r"transfer entry 0: missing field 'send_cycle'"),
    ('{"horizon": 1, "transfers": [], "tiles": [{"logical": 0, "physical": 0}]}',
     r"tile entry 0: missing field 'words'"),
    ('{"horizon": 1, "transfers": [], "tiles": [{"logical": 0, "physical": 70000, "words": []}]}',
     r"tile entry 0: field 'physical' is 70000, past 65535"),
    ('{"horizon": 1, "transfers": [], "tiles": [{"logical": 0, "physical": 0, "words": [1, "word"]}]}',
     r"tile entry 0: word 1 is 'word', not a number from 0 to 4294967295"),
    ('{"horizon": 1, "transfers": [], "tiles": [{"logical": 0, "physical": 0, "words": 5}]}',
     r"tile entry 0: field 'words' has the wrong type"),
    ('{"horizon": NaN, "transfers": [], "tiles": []}', r"malformed JSON at line 1, column 13: not a JSON value: 'NaN'$"),
    ('{"effort": "high", "horizon": 1, "transfers": [], "tiles": []}',
     r"field 'effort' is 'high', not a number from 0 to 4294967295$"),
    ('{"version": 1, "horizon": 1, "transfers": [], "tiles": []}', r"field 'version' has the wrong type$"),
    ('{"version": "1.x", "horizon": 1, "transfers": [], "tiles": []}',
     r"field 'version' is '1\.x', not a version such as '0\.1\.0'$"),
    # a pattern where a compiled exchange belongs
    ('{"transfers": [{"sender": 0, "count": 1, "send_address": 0, "receivers": []}]}',
     r"transfer entry 0: unknown field 'sender': this is a pattern \(its transfers name senders and receivers\), "
     r"not a compiled exchange: give the output of `vandrel --json compile`"),
]


REFUSALS = ([(vandrel.load_pattern, text, message) for text, message in PATTERN_REFUSALS] +
            [(vandrel.load_compiled, text, message) for text, message in COMPILED_REFUSALS])


# Named by the message: some documents run to hundreds of kilobytes.
@pytest.mark.parametrize("load, text, message", REFUSALS,
                         ids=[f"{load.__name__}: {message}" for load, _, message in REFUSALS])
def test_a_malformed_file_raises_value_error_naming_the_path_and_the_place(
        tmp_path: pathlib.Path, load: Callable[[pathlib.Path], object], text: str, message: str) -> None:
    path = tmp_path / "file.json"
    path.write_text(text)
    with pytest.raises(ValueError, match="^" + re.escape(str(path)) + ": " + message):
        load(path)


def test_files_that_cannot_be_opened_raise_os_error(tmp_path: pathlib.Path) -> None:
    with pytest.raises(FileNotFoundError):
        vandrel.load_pattern(tmp_path / "missing.json")
    with pytest.raises(FileNotFoundError):
        vandrel.load_compiled(tmp_path / "missing.json")
    # a directory opens but holds no document
    with pytest.raises(IsADirectoryError):
        vandrel.load_pattern(tmp_path)
    with pytest.raises(IsADirectoryError):
        vandrel.load_compiled(str(tmp_path))
    with pytest.raises(OSError, match="no-such-directory"):
        vandrel.save_pattern(tmp_path / "no-such-directory" / "pattern.json", [one_transfer()])
    compiled = vandrel.compile_exchange(TOPOLOGY, [one_transfer()])
    with pytest.raises(OSError, match="no-such-directory"):
        vandrel.save_compiled(tmp_path / "no-such-directory" / "compiled.json", compiled)


@pytest.mark.skipif(TOOL is None or not pathlib.Path(TOOL).exists(), reason="the vandrel tool is not built")
def test_files_pass_between_python_and_the_tool(tmp_path: pathlib.Path) -> None:
    assert TOOL is not None
    transfers = vandrel.patterns.random_multicast(7, 40, max_receivers=4, max_count=90, tiles=range(24))
    vandrel.save_pattern(tmp_path / "pattern.json", transfers)
    # the tool compiles what Python wrote: the same exchange as Python's compile
    tool_output = subprocess.run([TOOL, "--json", "compile", str(tmp_path / "pattern.json")], check=True,
                                 capture_output=True).stdout
    (tmp_path / "by_tool.json").write_bytes(tool_output)
    compiled = vandrel.compile_exchange(TOPOLOGY, transfers)
    assert vandrel.load_compiled(tmp_path / "by_tool.json") == compiled
    # the tool verifies what Python wrote, and refuses it with one word changed
    vandrel.save_compiled(tmp_path / "by_python.json", compiled)
    assert (tmp_path / "by_python.json").read_bytes() == tool_output
    verdict = subprocess.run([TOOL, "verify", str(tmp_path / "pattern.json"), str(tmp_path / "by_python.json")],
                             capture_output=True, text=True)
    assert verdict.returncode == 0 and verdict.stdout.startswith("sound: 40 transfers"), verdict
    programs = [vandrel.TileProgram(p.logical, p.physical, p.words) for p in compiled.programs]
    words = programs[0].words.copy()
    words[0] ^= 1
    programs[0] = vandrel.TileProgram(programs[0].logical, programs[0].physical, words)
    changed = vandrel.CompiledExchange(compiled.horizon, compiled.lower_bound, compiled.send_cycles, programs,
                                       compiled.strong_lower_bound)
    vandrel.save_compiled(tmp_path / "changed.json", changed)
    verdict = subprocess.run([TOOL, "verify", str(tmp_path / "pattern.json"), str(tmp_path / "changed.json")],
                             capture_output=True, text=True)
    assert verdict.returncode != 0, verdict


def test_programs_are_listed_as_the_tool_lists_them() -> None:
    compiled = vandrel.compile_exchange(TOPOLOGY, vandrel.load_pattern(INPUT / "relay.json"))
    golden = (GOLDEN / "compile_relay_programs.txt").read_text()
    # the tool prints a summary, a blank line, then the programs
    programs = golden.split("\n\n", 1)[1]
    assert compiled.listing() == programs
    relay = compiled.programs[1]
    assert str(relay) == programs.split("\n\n")[1].rstrip("\n")
    lines = relay.listing().splitlines()
    assert lines[0] == "index  word          start      end  instruction"
    assert lines[2] == "    1  0x61994C20        1       53  pic-delay 52 receive 0x53080"
    assert len(lines) == 1 + len(relay.words)
    assert vandrel.TileProgram(3, 4, []).listing() == "index  word          start      end  instruction\n"
    assert str(vandrel.TileProgram(3, 4, [vandrel.delay(5)])) == (
        "tile 3 (physical 4)\nindex  word          start      end  instruction\n"
        "    0  0x40A00005        0        6  delay 6")
    assert vandrel.CompiledExchange(0, 0, [], []).listing() == ""


def test_importing_without_numpy_names_numpy_and_the_interpreter() -> None:
    # numpy made unimportable: `import numpy` raises ImportError in the child
    script = "import sys\nsys.modules['numpy'] = None\ntry:\n    import vandrel\nexcept ImportError as e:\n" \
             "    print(type(e).__name__, e)\n"
    result = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, check=True,
                            env=dict(os.environ))
    version = f"Python {sys.version_info.major}.{sys.version_info.minor}"
    assert result.stdout.startswith(f"ImportError vandrel needs NumPy for {sys.executable} ({version}")
    assert "import of numpy halted" in result.stdout  # the reason the import gave


def test_the_module_imports_again_after_numpy_comes() -> None:
    # the failed import leaves nothing behind: the same process imports it once numpy is there
    script = ("import sys\nsys.modules['numpy'] = None\ntry:\n    import vandrel\nexcept ImportError:\n"
              "    pass\ndel sys.modules['numpy']\nimport vandrel\nprint(vandrel.Topology.c600().tile_count)\n")
    result = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True)
    assert result.stdout == "1472\n", result.stderr


def test_a_file_past_what_the_reader_takes_is_refused_unread(tmp_path: pathlib.Path) -> None:
    # a sparse file of 5 GiB, read in a child that has 2 GiB of address space: refused by its size
    large = tmp_path / "large.json"
    with open(large, "wb") as file:
        file.truncate(5 << 30)
    script = ("import resource, sys\nresource.setrlimit(resource.RLIMIT_AS, (2 << 30, 2 << 30))\n"
              "import vandrel\n"
              "for load in (vandrel.load_pattern, vandrel.load_compiled):\n"
              "    try:\n        load(sys.argv[1])\n    except ValueError as e:\n        print(e)\n")
    result = subprocess.run([sys.executable, "-c", script, str(large)], capture_output=True, text=True,
                            env=dict(os.environ, OPENBLAS_NUM_THREADS="1", OMP_NUM_THREADS="1"))
    refusal = f"{large}: the document holds 5368709120 bytes, more than the reader takes (4 GiB)\n"
    assert result.stdout == 2 * refusal, result.stderr
