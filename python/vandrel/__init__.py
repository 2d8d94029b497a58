# The package `vandrel`: the compiled extension (vandrel._vandrel) re-exported whole, so that
# `import vandrel` and every name work as the extension defines them, with the stubs
# (__init__.pyi) and py.typed beside it, where type checkers look for an installed package.
# The extension names its classes, functions and submodules as vandrel's own (vandrel.Topology,
# vandrel.patterns).
from vandrel._vandrel import *  # noqa: F401,F403
from vandrel._vandrel import __doc__, __version__, _bench  # noqa: F401
