"""The stubs describe exactly the module: every public name of one is in the other, and
each class's public members too; and each of them has a docstring."""

import ast
import importlib
import inspect
import pathlib
import re

import vandrel

STUBS = pathlib.Path(__file__).resolve().parents[1] / "vandrel" / "__init__.pyi"
# Names for annotations only: not attributes of the module at run time.
TYPING_ALIASES = {"WordArray", "Words", "ReceiveLike", "TransferLike", "Transfers"}


def stub_names() -> tuple[set[str], dict[str, set[str]]]:
    tree = ast.parse(STUBS.read_text())
    names: set[str] = set()
    members: dict[str, set[str]] = {}
    for node in tree.body:
        if isinstance(node, (ast.FunctionDef, ast.ClassDef)):
            names.add(node.name)
        elif isinstance(node, ast.AnnAssign) and isinstance(node.target, ast.Name):
            names.add(node.target.id)
        elif isinstance(node, ast.Assign):
            names.update(t.id for t in node.targets if isinstance(t, ast.Name))
        if isinstance(node, ast.ClassDef):
            members[node.name] = set()
            for item in node.body:
                if isinstance(item, ast.FunctionDef):
                    members[node.name].add(item.name)
                elif isinstance(item, ast.AnnAssign) and isinstance(item.target, ast.Name):
                    members[node.name].add(item.target.id)
    return names - TYPING_ALIASES, members


def public(names: list[str]) -> set[str]:
    return {name for name in names if not name.startswith("__")} - {"_pybind11_conduit_v1_"}


def test_the_package_re_exports_the_extension_whole() -> None:
    # Everything the package offers comes from its extension, under the package's name.
    extension = importlib.import_module("vandrel._vandrel")  # private: not in the stubs
    assert public(dir(vandrel)) - {"_vandrel"} == public(dir(extension))
    for name in public(dir(extension)):
        assert getattr(vandrel, name) is getattr(extension, name), name
        module = getattr(getattr(vandrel, name), "__module__", "vandrel")
        assert module is None or module.startswith("vandrel") and not module.startswith("vandrel._vandrel"), name
    assert vandrel.__version__ == extension.__version__ and vandrel.__doc__ == extension.__doc__
    assert (pathlib.Path(vandrel.__file__).parent / "py.typed").exists()


def test_the_stubs_name_every_public_name_of_the_module() -> None:
    names, _ = stub_names()
    # _vandrel: the extension that the package re-exports.
    assert names - {"__version__"} == public(dir(vandrel)) - {"_vandrel"}


def test_the_stubs_name_every_member_of_each_class() -> None:
    _, members = stub_names()
    for name, stubbed in members.items():
        actual = getattr(vandrel, name)
        if name in ("ExchangeError", "CompileError", "WorkloadError"):
            continue  # their attributes are set on each raised error
        enum_attributes = {"name", "value"} if hasattr(actual, "__members__") else set()  # pybind11's enums
        expected = public(dir(actual)) - enum_attributes
        assert public(list(stubbed)) == expected, name


def documentation(value: object, name: str) -> str:
    """The docstring without pybind11's signature lines."""
    text = getattr(value, "__doc__", None) or ""
    signature = re.compile(rf"^\s*(\d+\. )?{re.escape(name)}\(.*\)( -> .*)?$")
    lines = [line for line in text.splitlines() if not signature.match(line) and line.strip() != "Overloaded function."]
    return "\n".join(lines).strip()


def test_every_public_function_class_and_member_has_a_docstring() -> None:
    undocumented: list[str] = []
    for name in public(dir(vandrel)) - {"_vandrel"}:
        value = getattr(vandrel, name)
        if callable(value) or inspect.ismodule(value):
            if not documentation(value, name):
                undocumented.append(name)
        members = vars(value).items() if inspect.isclass(value) or inspect.ismodule(value) else []
        enum_values = getattr(value, "__members__", {})
        for member, attribute in members:
            if member.startswith("_") or member in enum_values or member in ("name", "value"):
                continue
            if (callable(attribute) or isinstance(attribute, property)) and not documentation(attribute, member):
                undocumented.append(f"{name}.{member}")
    assert undocumented == []
