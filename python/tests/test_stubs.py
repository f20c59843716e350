"""The type stubs (tarnix/__init__.pyi, tarnix/dask.pyi) against the module they describe: mypy's stubtest
finds every public name, argument, default and attribute that one has and the other lacks."""

import os
import pathlib
import subprocess
import sys

import pytest

import tarnix

pytest.importorskip("mypy.stubtest", reason="mypy (Debian's python3-mypy) checks the stubs")


def test_the_stubs_describe_the_module(tmp_path):
    allowlist = pathlib.Path(__file__).parent / "stubtest_allowlist.txt"
    # From a directory of its own: stubtest takes a tarnix folder of the working directory for the package.
    done = subprocess.run([sys.executable, "-m", "mypy.stubtest", "tarnix", "--allowlist", str(allowlist),
                           "--mypy-config-file", os.devnull],
                          cwd=tmp_path, capture_output=True, text=True, timeout=600,
                          env={**os.environ, "MYPY_CACHE_DIR": str(tmp_path / "mypy-cache")})
    assert done.returncode == 0, done.stdout + done.stderr
    assert (pathlib.Path(tarnix.__file__).parent / "py.typed").is_file()


def runtime_parameters(function):
    """The parameters of a compiled function as pybind11 writes its signature on the first line of its
    docstring, "name(a: object, b: str = 'x', *, c: float = 0.0, **kwargs) -> ...": (name, or '*' or '**',
    has a default)."""
    first = function.__doc__.splitlines()[0]
    inside = first[first.index("(") + 1:first.rindex(") -> ")]
    names = [part.split(":")[0].strip() for part in inside.split(", ") if part]
    return [("**" if name.startswith("**") else name, " = " in part) for name, part in zip(names, inside.split(", "))]


def stub_parameters(node):
    arguments = node.args
    positional = arguments.posonlyargs + arguments.args
    given = len(positional) - len(arguments.defaults)
    parameters = [(a.arg, k >= given) for k, a in enumerate(positional)]
    if arguments.kwonlyargs:
        parameters.append(("*", False))
        parameters += [(a.arg, d is not None) for a, d in zip(arguments.kwonlyargs, arguments.kw_defaults)]
    if arguments.kwarg:
        parameters.append(("**", False))
    return parameters


def test_the_stubs_give_the_compiled_functions_their_parameters():
    # stubtest cannot see the parameters of a compiled function: they are compared with the signature
    # pybind11 writes into its docstring.
    import ast

    stub = ast.parse((pathlib.Path(tarnix.__file__).parent / "__init__.pyi").read_text())
    compared = []
    for scope, body in [(tarnix, stub.body)] + [(getattr(tarnix, c.name), c.body) for c in stub.body
                                                 if isinstance(c, ast.ClassDef)]:
        for node in body:
            if not isinstance(node, ast.FunctionDef) or node.decorator_list and \
                    isinstance(node.decorator_list[0], ast.Name) and node.decorator_list[0].id == "property":
                continue
            if node.name.startswith("__"):  # called by Python's protocols, by position
                continue
            function = getattr(scope, node.name)
            if type(function).__name__ not in ("builtin_function_or_method", "instancemethod") or \
                    not function.__doc__.startswith(node.name + "("):
                continue
            compared.append(node.name)
            assert stub_parameters(node) == runtime_parameters(function), node.name
    assert {"correct", "correct_file", "read", "from_file", "preset", "to_file", "response"} <= set(compared)
