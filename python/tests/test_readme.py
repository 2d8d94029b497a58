"""The README's Python session runs as shown."""

import doctest
import pathlib
import re

README = pathlib.Path(__file__).resolve().parents[2] / "README.md"


def test_the_readme_session_runs_as_shown() -> None:
    text = README.read_text()
    section = text[text.index("## Python\n"):]
    session = re.search(r"```python\n(.*?)```", section, re.S)
    assert session is not None, "no Python session in the README"
    parser = doctest.DocTestParser()
    test = parser.get_doctest(session.group(1), {}, "README", str(README), 0)
    runner = doctest.DocTestRunner(optionflags=doctest.ELLIPSIS | doctest.NORMALIZE_WHITESPACE)
    runner.run(test)
    results = runner.summarize(verbose=False)
    assert results.attempted > 0 and results.failed == 0
