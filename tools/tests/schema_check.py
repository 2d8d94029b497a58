"""The JSON Schemas that ship with vandrel describe what the tool writes and reads: every
pattern, compiled exchange and refusal the tool writes validates against its schema, and
documents the tool's reader refuses for their shape the schema refuses too.

    schema_check.py TOOL SCHEMA_DIRECTORY GOLDEN_DIRECTORY INPUT_DIRECTORY

Exits 77 (skipped) without the jsonschema module (Debian: python3-jsonschema)."""

import json
import pathlib
import subprocess
import sys

try:
    import jsonschema
except ImportError:
    print("jsonschema not found (Debian: python3-jsonschema): the schemas are not checked")
    sys.exit(77)

TOOL, SCHEMAS, GOLDEN, INPUT = sys.argv[1], *map(pathlib.Path, sys.argv[2:5])


def validator(name: str) -> jsonschema.Draft202012Validator:
    schema = json.loads((SCHEMAS / f"{name}.schema.json").read_text())
    jsonschema.Draft202012Validator.check_schema(schema)
    return jsonschema.Draft202012Validator(schema)


PATTERN, COMPILED, REFUSAL = validator("pattern"), validator("compiled"), validator("refusal")
failures: list[str] = []
checked = 0


def run(*arguments: str, stdin: bytes | None = None) -> subprocess.CompletedProcess[bytes]:
    return subprocess.run([TOOL, *arguments], input=stdin, capture_output=True, check=False)


def expect_valid(schema: jsonschema.Draft202012Validator, document: object, what: str) -> None:
    global checked
    checked += 1
    errors = sorted(schema.iter_errors(document), key=str)
    if errors:
        failures.append(f"{what}: {errors[0].message} at {list(errors[0].absolute_path)}")


def expect_refused(schema: jsonschema.Draft202012Validator, document: object, what: str) -> None:
    global checked
    checked += 1
    if schema.is_valid(document):
        failures.append(f"{what}: the schema takes a document the reader refuses")


# What the tool writes: patterns of every kind, compiled exchanges, refusals.
PATTERNS = [
    ["all-to-all", "--tiles", "0..5", "--count", "3"],
    ["broadcast", "--from", "2", "--tiles", "0..9"],
    ["gather", "--to", "0", "--tiles", "1..9", "--count", "7"],
    ["shift", "--tiles", "0..7", "--in-place"],
    ["random", "--seed", "4", "--transfers", "50", "--tiles", "0..30"],
    ["halo", "--grid", "3x3", "--torus", "--neighbours", "8"],
    ["transpose", "--grid", "4x4"],
    ["matmul", "--grid", "2x3"],
    ["all-gather", "--tiles", "0..7", "--group", "4"],
    ["reduce-scatter", "--tiles", "0..7", "--group", "2"],
    ["pipeline", "--tiles", "0..4", "--batches", "3", "--ring"],
]
for arguments in PATTERNS:
    made = run("pattern", *arguments)
    if made.returncode != 0:
        failures.append(f"pattern {arguments}: exit {made.returncode}: {made.stderr.decode()}")
        continue
    expect_valid(PATTERN, json.loads(made.stdout), f"pattern {' '.join(arguments)}")
    for effort in ("0", "2"):
        compiled = run("--json", "compile", "-", "--effort", effort, stdin=made.stdout)
        if compiled.returncode != 0:
            failures.append(f"compile {arguments}: exit {compiled.returncode}: {compiled.stderr.decode()}")
            continue
        document = json.loads(compiled.stdout)
        expect_valid(COMPILED, document, f"compile of pattern {' '.join(arguments)}")
        if document.get("effort") != int(effort) or "version" not in document:
            failures.append(f"compile of pattern {arguments}: effort {effort} and the version not recorded")
for golden in sorted(GOLDEN.glob("pattern_*.json")):
    expect_valid(PATTERN, json.loads(golden.read_text()), golden.name)
for golden in sorted(GOLDEN.glob("compile_*.json")):
    expect_valid(COMPILED, json.loads(golden.read_text()), golden.name)
for pattern in ("relay.json", "all_to_all_4.json", "receive_overlap.json", "count_zero.json"):
    expect_valid(PATTERN, json.loads((INPUT / pattern).read_text()), pattern)

# Every kind of failure with --json: a refusal document whose status is the exit status.
REFUSALS = [
    (["compile", str(INPUT / "ring_in_place.json")], None),
    (["compile", str(INPUT / "count_zero.json")], None),
    (["compile", str(INPUT / "count_past_32_bits.json")], None),
    (["compile"], (INPUT / "missing_field.json").read_bytes()),
    (["compile", "/nonexistent/pattern.json"], None),
    (["compile", "--effort", "9"], b""),
    (["plan", "p2p", "0", "1472", "--count", "3"], None),
    (["plan", "p2p", "0", "1", "--count", "100000000000000000000000"], None),
    (["plan", "p2p", "0", "1", "--count", "3", "--offset", "3"], None),
    (["plan", "multicast", "0", "1", "--count", "1", "--offset", "5000"], None),
    (["host", "h2d", "260", "0x50001", "0", "64", "0x60000"], None),
    (["pattern", "shift", "--tiles", "0..3", "--in-place", "--ring"], None),
    (["pattern", "all-gather", "--tiles", "0..7", "--group", "3"], None),
    (["pattern", "random", "--seed", "1", "--transfers", "1000000"], None),
    (["verify", str(INPUT / "relay.json"), str(INPUT / "relay.json")], None),
    (["decode"], b"41800003 zz\n"),
    (["frobnicate"], None),
]
for arguments, stdin in REFUSALS:
    result = run("--json", *arguments, stdin=stdin)
    what = " ".join(arguments)
    try:
        document = json.loads(result.stdout)
    except json.JSONDecodeError as error:
        failures.append(f"{what}: standard output is not one JSON document ({error}): {result.stdout[:200]!r}")
        continue
    expect_valid(REFUSAL, document, what)
    if document.get("status") != result.returncode or result.returncode not in (1, 2):
        failures.append(f"{what}: status {document.get('status')} in the document, exit {result.returncode}")
    if not result.stderr.startswith(b"error: "):
        failures.append(f"{what}: no text on standard error beside the document")

# What the reader refuses for its shape, the schemas refuse too.
TRANSFER = {"sender": 0, "count": 1, "send_address": 0, "receivers": [{"tile": 1, "address": 0}]}
BAD_PATTERNS = [
    {},
    {"transfers": [TRANSFER], "name": "x"},
    {"transfers": [dict(TRANSFER, colour=1)]},
    {"transfers": [{k: v for k, v in TRANSFER.items() if k != "count"}]},
    {"transfers": [dict(TRANSFER, count=-1)]},
    {"transfers": [dict(TRANSFER, count=1.5)]},
    {"transfers": [dict(TRANSFER, sender=70000)]},
    {"transfers": [dict(TRANSFER, send_address="0xZ")]},
    {"transfers": [dict(TRANSFER, receivers=[{"tile": 1}])]},
    {"transfers": [dict(TRANSFER, after=0)]},
]
BAD_COMPILED = [
    {"horizon": 1, "tiles": []},
    {"horizon": 1, "transfers": [], "tiles": [], "busy": 3},
    {"command": "plan", "horizon": 1, "transfers": [], "tiles": []},
    {"horizon": -1, "transfers": [], "tiles": []},
    {"version": 1, "horizon": 1, "transfers": [], "tiles": []},
    {"effort": "high", "horizon": 1, "transfers": [], "tiles": []},
    {"horizon": 1, "transfers": [{"index": 0}], "tiles": []},
    {"horizon": 1, "transfers": [], "tiles": [{"logical": 0, "physical": 70000, "words": []}]},
    {"horizon": 1, "transfers": [], "tiles": [{"logical": 0, "physical": 0, "words": [4294967296]}]},
    {"transfers": [TRANSFER]},
]
for document in BAD_PATTERNS:
    expect_refused(PATTERN, document, f"pattern {json.dumps(document)}")
    if run("compile", stdin=json.dumps(document).encode()).returncode == 0:
        failures.append(f"pattern {json.dumps(document)}: the tool compiles it")
for document in BAD_COMPILED:
    expect_refused(COMPILED, document, f"compiled {json.dumps(document)}")

for failure in failures:
    print(failure)
print(f"{checked - len(failures)} passed, {len(failures)} failed")
sys.exit(1 if failures else 0)
