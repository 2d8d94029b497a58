"""CompiledExchange draws the picture `vandrel compile --svg` draws, byte for byte: against
the tool's golden pictures, against the tool itself when it is built, whole and zoomed."""

import os
import pathlib
import re
import subprocess
import xml.etree.ElementTree as ElementTree
from typing import Any, Callable, Optional

import pytest

import vandrel
from vandrel import patterns

TOOL_TESTS = pathlib.Path(__file__).resolve().parents[2] / "tools" / "tests"
GOLDEN = TOOL_TESTS / "golden"
RELAY = TOOL_TESTS / "input" / "relay.json"
TOOL: Optional[str] = os.environ.get("VANDREL_TOOL")
TOPOLOGY = vandrel.Topology.c600()
SVG = "{http://www.w3.org/2000/svg}"


def title(picture: str) -> str:
    root = ElementTree.fromstring(picture)
    heading = root.find(f"{SVG}text")
    assert heading is not None and heading.text is not None
    return heading.text


def lanes(picture: str) -> list[str]:
    """The tile labels of the lanes, in order."""
    return re.findall(r">tile (\d+)(?: \(busiest\))?</text>", picture)


@pytest.fixture(scope="module")
def relay() -> vandrel.CompiledExchange:
    return vandrel.compile_exchange(TOPOLOGY, vandrel.load_pattern(RELAY))


@pytest.mark.parametrize("tiles, golden", [
    (None, "compile_relay.svg"),                        # compile relay.json --svg
    (range(700, 801), "compile_relay_tile_736.svg"),    # compile relay.json --tiles 700-800 --svg
])
def test_the_picture_is_the_tools_golden_picture(relay: vandrel.CompiledExchange, tiles: Optional[range],
                                                 golden: str) -> None:
    assert relay.svg(tiles=tiles).encode() == (GOLDEN / golden).read_bytes()


def random_300() -> vandrel.TransferList:
    return patterns.random_multicast(4, 300, tiles=range(100))


# Pattern, the tool's --tiles (None: every tile) and the same tiles for Python.
TOOL_CASES: list[tuple[str, Callable[[], vandrel.TransferList], Optional[str], Optional[Any]]] = [
    ("lanes", lambda: patterns.all_to_all(range(8), 64), None, None),
    ("lanes zoomed", lambda: patterns.all_to_all(range(8), 64), "2-5", range(2, 6)),
    ("one lane", lambda: patterns.all_to_all(range(8), 64), "3", [3]),
    ("grid", random_300, None, None),
    ("grid zoomed", random_300, "20..89", range(20, 90)),
    ("lanes of a grid's tiles", random_300, "40-47", [47, 40, 41, 42, 43, 44, 45, 46, 46]),
    ("halo", lambda: patterns.halo(range(16), 4, 4, 32, torus=True, neighbours=8), None, None),
]


@pytest.mark.skipif(TOOL is None or not pathlib.Path(TOOL).exists(), reason="the vandrel tool is not built")
@pytest.mark.parametrize("name, make, tool_tiles, tiles", TOOL_CASES, ids=[case[0] for case in TOOL_CASES])
def test_the_picture_is_the_tools(tmp_path: pathlib.Path, name: str, make: Callable[[], vandrel.TransferList],
                                  tool_tiles: Optional[str], tiles: Optional[Any]) -> None:
    assert TOOL is not None
    transfers = make()
    vandrel.save_pattern(tmp_path / "pattern.json", transfers)
    arguments = [TOOL, "compile", str(tmp_path / "pattern.json"), "--svg", "-"]
    if tool_tiles is not None:
        arguments += ["--tiles", tool_tiles]
    drawn_by_tool = subprocess.run(arguments, check=True, capture_output=True).stdout
    compiled = vandrel.compile_exchange(TOPOLOGY, transfers)
    picture = compiled.svg(tiles=tiles)
    assert picture.encode() == drawn_by_tool, name
    assert ElementTree.fromstring(picture).tag == f"{SVG}svg"


def test_a_compiled_exchange_remembers_its_request(relay: vandrel.CompiledExchange) -> None:
    transfers: list[dict[str, Any]] = [
        {"sender": t.sender, "count": t.count, "send_address": t.send_address,
         "receivers": [{"tile": r.tile, "address": r.address} for r in t.receivers], "after": t.after}
        for t in vandrel.load_pattern(RELAY)]
    compiled = vandrel.compile_exchange(TOPOLOGY, transfers)
    transfers[0]["count"] = 1  # what was compiled is drawn, not the list as it is now
    assert compiled._repr_svg_() == compiled.svg() == relay.svg()
    assert compiled.svg(TOPOLOGY, vandrel.load_pattern(RELAY)) == relay.svg()


def test_an_exchange_from_elsewhere_is_drawn_against_the_transfers_given(
        tmp_path: pathlib.Path, relay: vandrel.CompiledExchange) -> None:
    vandrel.save_compiled(tmp_path / "relay.compiled.json", relay)
    loaded = vandrel.load_compiled(tmp_path / "relay.compiled.json")
    made = vandrel.CompiledExchange(relay.horizon, relay.lower_bound, relay.send_cycles, relay.programs,
                                    relay.strong_lower_bound, relay.certified_bound, relay.effort, relay.stop)
    for exchange in (loaded, made):
        assert exchange == relay
        assert exchange._repr_svg_() is None  # a notebook shows the repr instead
        with pytest.raises(ValueError, match=r"does not know the transfers .*compiled\.svg\(topology, transfers\)"):
            exchange.svg()
        assert exchange.svg(transfers=vandrel.load_pattern(RELAY)) == relay.svg()
        assert exchange.svg(TOPOLOGY, vandrel.load_pattern(RELAY), tiles=[736]) == relay.svg(tiles=[736])


def test_transfers_that_do_not_fit_the_exchange_are_refused(relay: vandrel.CompiledExchange) -> None:
    with pytest.raises(ValueError, match=r"^the exchange does not fit the request: "):
        relay.svg(transfers=patterns.all_to_all(range(4), 8))


def test_save_svg_writes_the_picture(tmp_path: pathlib.Path, relay: vandrel.CompiledExchange) -> None:
    relay.save_svg(tmp_path / "relay.svg")
    assert (tmp_path / "relay.svg").read_bytes() == (GOLDEN / "compile_relay.svg").read_bytes()
    relay.save_svg(str(tmp_path / "zoom.svg"), tiles=range(700, 801))
    assert (tmp_path / "zoom.svg").read_bytes() == (GOLDEN / "compile_relay_tile_736.svg").read_bytes()
    with pytest.raises(FileNotFoundError):
        relay.save_svg(tmp_path / "no such folder" / "relay.svg")


@pytest.mark.parametrize("tiles, expected_title, expected_lanes", [
    ([1286, 0], "; tiles 0, 1286", ["0", "1286"]),
    ([736, 736], "; tile 736", ["736"]),
    (range(0, 1472, 2), "; tiles 0, 2, 4, 6, 8 and 731 more", ["0", "736", "1286"]),
    (range(1, 1472, 2), "; tiles 1, 3, 5, 7, 9 and 731 more", []),
    ([5], "; tile 5", []),  # no tile of the exchange: said so
])
def test_a_zoom_names_the_tiles_drawn(relay: vandrel.CompiledExchange, tiles: list[int], expected_title: str,
                                      expected_lanes: list[str]) -> None:
    picture = relay.svg(tiles=tiles)
    assert title(picture).endswith(expected_title)
    assert lanes(picture) == expected_lanes
    assert ("no tile of the exchange here" in picture) == (expected_lanes == [])


@pytest.mark.parametrize("tiles, error, message", [
    ([], ValueError, r"^tiles: no tile to zoom on \(None draws every tile\)$"),
    ([3, 1472], ValueError, r"^tiles\[1\]: 1472 is not a tile \(logical tiles are 0\.\.1471\)$"),
    ([-1], OverflowError, r"^tiles\[0\]: -1 is outside 0\.\.65535$"),
    (5, TypeError, r"^tiles"),
])
def test_tiles_that_are_not_tiles_are_refused(relay: vandrel.CompiledExchange, tiles: Any,
                                              error: type[Exception], message: str) -> None:
    with pytest.raises(error, match=message):
        relay.svg(tiles=tiles)
