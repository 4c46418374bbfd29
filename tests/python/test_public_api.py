"""The public API as a type checker and a reader see it: every public function, method and
property of docs/api.rst annotated, the package marked as typed (py.typed) with stubs for
its compiled modules, and the attributes of its dataclasses documented one by one."""

import ast
import dataclasses
import inspect
from importlib import resources

import pytest

from entry_points import PACKAGE, public_names, resolved
from support import REPOSITORY


def signature_of(target):
    """The signature a caller sees: a class's constructor's, a property's getter's."""
    if isinstance(target, property):
        target = target.fget
    if isinstance(target, (classmethod, staticmethod)):
        target = target.__func__
    if isinstance(target, type):
        target = target.__init__
    return inspect.signature(target)


def callables():
    names = []
    for name in public_names():
        target = resolved(name)
        if target is None or (isinstance(target, type) and issubclass(target, BaseException)):
            continue  # attributes of instances; exceptions and warnings take a message
        if not (callable(target) or isinstance(target, property)):
            continue  # a constant (the ellipsoid WGS84): data, with no signature
        names.append(name)
    return names


@pytest.mark.parametrize("name", callables())
def test_every_parameter_and_result_of_a_public_callable_is_annotated(name):
    signature = signature_of(resolved(name))
    empty = inspect.Parameter.empty
    unannotated = [
        p for p, parameter in signature.parameters.items() if p not in ("self", "cls") and parameter.annotation is empty
    ]
    assert unannotated == []
    assert signature.return_annotation is not inspect.Signature.empty


@pytest.mark.parametrize("compiled", ["_kernel", "_jax_ffi"])
def test_the_package_is_marked_typed_with_a_stub_for_each_compiled_module(compiled):
    package = resources.files(PACKAGE)
    assert package.joinpath("py.typed").is_file()
    assert package.joinpath(f"{compiled}.pyi").is_file()
    # The wheel ships the package's folder whole (stubs and marker included).
    assert 'wheel.packages = ["python/kestrine_harmonics"]' in (REPOSITORY / "pyproject.toml").read_text()


def attribute_docstrings(cls):
    """The docstrings written under the class's annotated attributes, by name."""
    source = inspect.getsource(cls)
    body = ast.parse(source).body[0].body
    found = {}
    for statement, following in zip(body, body[1:]):
        if isinstance(statement, ast.AnnAssign) and isinstance(following, ast.Expr):
            if isinstance(following.value, ast.Constant) and isinstance(following.value.value, str):
                found[statement.target.id] = following.value.value
    return found


def test_every_attribute_of_a_field_is_documented():
    from kestrine_harmonics import GravityField

    documented = attribute_docstrings(GravityField)
    assert [f.name for f in dataclasses.fields(GravityField) if not documented.get(f.name, "").strip()] == []
    assert "degree n and order m" in documented["C"] and "standard deviations" in documented["sigma_S"]


def evaluated_unions(path):
    """The lines of ``path`` whose annotations write a union with ``|``, when the module
    does not keep its annotations unevaluated (CPython 3.9 cannot evaluate ``X | None``)."""
    tree = ast.parse(path.read_text(encoding="utf-8"))
    postponed = any(
        isinstance(node, ast.ImportFrom) and node.module == "__future__" and any(a.name == "annotations" for a in node.names)
        for node in tree.body
    )
    if postponed:
        return []
    annotations = [node.annotation for node in ast.walk(tree) if isinstance(node, (ast.arg, ast.AnnAssign)) and node.annotation]
    annotations += [
        node.returns for node in ast.walk(tree) if isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef)) and node.returns
    ]
    return sorted({node.lineno for annotation in annotations for node in ast.walk(annotation) if isinstance(node, ast.BinOp)})


MODULES = sorted((REPOSITORY / "python" / PACKAGE).rglob("*.py"))


@pytest.mark.parametrize("path", MODULES, ids=[str(path.relative_to(REPOSITORY)) for path in MODULES])
def test_annotations_run_on_the_oldest_python_the_package_supports(path):
    assert evaluated_unions(path) == []
