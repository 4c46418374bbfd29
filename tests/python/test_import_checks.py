"""Import of kestrine_harmonics_native: its three environment checks, in their order.

Every case runs in a fresh interpreter whose sys.path holds only the standard library, the
built module and a crafted site folder, so the interpreter's module table and the
installed distributions are exactly what the case sets up.
"""

import shutil
import subprocess
import sysconfig
from pathlib import Path

import pytest

from support import (
    MISMATCHED_TOOLKIT_SITE,
    MODULE_DIR,
    TOOLKIT_ABSENT,
    TOOLKIT_PYTHON,
    TOOLKIT_SITE,
    run_isolated,
)

if not TOOLKIT_PYTHON:
    pytest.skip(TOOLKIT_ABSENT, allow_module_level=True)

NATIVE_FILE = MODULE_DIR / ("kestrine_harmonics_native" + sysconfig.get_config_var("EXT_SUFFIX"))
TOOLKIT_FILE = TOOLKIT_SITE / ("asset_asrl" + sysconfig.get_config_var("EXT_SUFFIX"))

VERSION_REFUSED = "kestrine-harmonics-native requires the asset_asrl 0.5.1 pip wheel"
ABI_MISMATCH = "ASSET ABI mismatch: build with the pinned ASSET headers and matching Clang/pybind11 settings"

# Imports the module and reports what happened, the import error with its chaining, and
# what the interpreter's module table holds afterwards.
IMPORT_PROBE = """
import json, sys

def describe(error):
    if error is None:
        return None
    return {
        "type": type(error).__module__ + "." + type(error).__qualname__,
        "message": str(error),
        "has_traceback": error.__traceback__ is not None,
    }

def try_import():
    try:
        import kestrine_harmonics_native as native
    except ImportError as error:
        return {
            "imported": False,
            "error": describe(error),
            "cause": describe(error.__cause__),
            "cause_of_cause": describe(getattr(error.__cause__, "__cause__", None)),
            "context_is_cause": error.__context__ is error.__cause__,
        }
    return {
        "imported": True,
        "file": native.__file__,
        "doc": native.__doc__,
        "attributes": sorted(name for name in vars(native) if not name.startswith("__")),
        "asset_version": native.asset_version,
        "asset_version_type": type(native.asset_version).__name__,
    }

def snapshot():
    outcome = try_import()
    outcome["bound"] = "kestrine_harmonics_native" in sys.modules
    toolkit = sys.modules.get("asset_asrl")
    outcome["toolkit_imported"] = toolkit is not None
    outcome["toolkit_class"] = (
        getattr(getattr(toolkit, "VectorFunctions", None), "VectorFunction", None) is not None
    )
    return outcome
"""


def probe(path, before="", between=None):
    """The import's outcome in a fresh interpreter with `path`, after running `before`;
    with `between`, the outcome of a second import after running it too."""
    script = IMPORT_PROBE + before + "\noutcomes = [snapshot()]\n"
    if between is not None:
        script += between + "\noutcomes.append(snapshot())\n"
    script += "print(json.dumps(outcomes))\n"
    outcomes = run_isolated(script, path)
    return outcomes if between is not None else outcomes[0]


def crafted_site(folder, version, toolkit=TOOLKIT_FILE):
    """A site folder with an installed asset_asrl of `version` (None: no distribution)
    holding the toolkit extension `toolkit` (None: no package)."""
    folder.mkdir()
    if version is not None:
        info = folder / f"asset_asrl-{version}.dist-info"
        info.mkdir()
        (info / "METADATA").write_text(f"Metadata-Version: 2.1\nName: asset_asrl\nVersion: {version}\n")
    if toolkit is not None:
        (folder / toolkit.name).symlink_to(toolkit)
    return folder


def assert_refused(outcome, message):
    assert outcome["imported"] is False
    assert outcome["error"]["type"] == "builtins.ImportError"
    assert outcome["error"]["message"] == message
    assert not outcome["bound"]


def test_built_file_carries_the_cpython_310_extension_suffix():
    assert sysconfig.get_config_var("EXT_SUFFIX").startswith(".cpython-310-")
    assert NATIVE_FILE.is_file()


def test_imports_beside_the_pinned_toolkit():
    outcome = probe([MODULE_DIR, TOOLKIT_SITE])
    assert outcome["imported"] is True
    assert Path(outcome["file"]) == NATIVE_FILE
    assert outcome["doc"].startswith("Spherical-harmonic gravity as a vector function of the ASSET toolkit")
    assert "acceleration_function(C, S, degree, order)" in outcome["doc"]
    assert outcome["attributes"] == ["acceleration_function", "asset_version"]
    assert outcome["asset_version"] == "0.5.1"
    assert outcome["asset_version_type"] == "str"
    assert outcome["bound"] and outcome["toolkit_imported"] and outcome["toolkit_class"]


@pytest.mark.parametrize("version", ["0.5.2", "0.5.10", "0.5.1.post1", "0.5.1rc1", "0.5"])
def test_other_toolkit_releases_are_refused_before_the_toolkit_is_imported(tmp_path, version):
    outcome = probe([MODULE_DIR, crafted_site(tmp_path / "site", version)])
    assert_refused(outcome, VERSION_REFUSED)
    assert outcome["cause"] is None
    assert not outcome["toolkit_imported"]


def test_missing_toolkit_distribution_says_what_to_install_above_the_metadata_lookup_error(tmp_path):
    outcome = probe([MODULE_DIR, crafted_site(tmp_path / "site", None)])
    assert_refused(outcome, "initialization failed")
    assert outcome["cause"] == {
        "type": "importlib.metadata.PackageNotFoundError",
        "message": "No package metadata was found for asset_asrl 0.5.1: install the ASSET toolkit (asset_asrl==0.5.1) first",
        "has_traceback": False,
    }
    assert outcome["cause_of_cause"] == {
        "type": "importlib.metadata.PackageNotFoundError",
        "message": "No package metadata was found for asset_asrl",
        "has_traceback": True,
    }
    assert outcome["context_is_cause"]
    assert not outcome["toolkit_imported"]


def test_unimportable_metadata_library_chains_its_import_error():
    outcome = probe([MODULE_DIR, TOOLKIT_SITE], before="sys.modules['importlib.metadata'] = None")
    assert_refused(outcome, "initialization failed")
    assert outcome["cause"]["type"] == "builtins.ModuleNotFoundError"
    assert "importlib.metadata" in outcome["cause"]["message"]
    assert outcome["context_is_cause"]
    assert not outcome["toolkit_imported"]


def test_failing_toolkit_import_is_chained(tmp_path):
    site = crafted_site(tmp_path / "site", "0.5.1", toolkit=None)
    (site / "asset_asrl.py").write_text("raise RuntimeError('toolkit extension failed to load')\n")
    outcome = probe([MODULE_DIR, site])
    assert_refused(outcome, "initialization failed")
    assert outcome["cause"] == {
        "type": "builtins.RuntimeError",
        "message": "toolkit extension failed to load",
        "has_traceback": True,
    }
    assert outcome["context_is_cause"]
    assert not outcome["toolkit_imported"]


def test_toolkit_of_another_binding_abi_is_refused():
    refused, refused_again = probe([MODULE_DIR, MISMATCHED_TOOLKIT_SITE], between="")
    for attempt in (refused, refused_again):
        assert_refused(attempt, ABI_MISMATCH)
        assert attempt["cause"] is None
        # The toolkit loaded and registered its class, only in another registry.
        assert attempt["toolkit_imported"] and attempt["toolkit_class"]


@pytest.mark.parametrize(
    "first_site_version",
    [None, "0.5.2"],
    ids=["toolkit absent", "toolkit 0.5.2"],
)
def test_import_after_a_refusal_checks_again(tmp_path, first_site_version):
    refused_site = crafted_site(tmp_path / "site", first_site_version)
    refused, accepted = probe(
        [MODULE_DIR, refused_site],
        between=f"sys.path.insert(0, {str(TOOLKIT_SITE)!r})\nimport importlib\nimportlib.invalidate_caches()",
    )
    assert refused["imported"] is False and not refused["bound"]
    assert accepted["imported"] is True and accepted["bound"]
    assert accepted["asset_version"] == "0.5.1"


def test_refused_again_while_the_environment_stays_wrong(tmp_path):
    refused, refused_again = probe([MODULE_DIR, crafted_site(tmp_path / "site", "0.5.10")], between="")
    for attempt in (refused, refused_again):
        assert_refused(attempt, VERSION_REFUSED)
        assert not attempt["toolkit_imported"]


def test_numpy_is_needed_only_by_the_first_call():
    outcome = run_isolated(
        """
        import json, sys
        import kestrine_harmonics_native as native
        imported_numpy = "numpy" in sys.modules
        zeros = [[0.0] * 3] * 3
        try:
            native.acceleration_function(zeros, zeros, 2, 0)
        except ImportError as error:
            failure = {"type": type(error).__name__, "name": error.name}
        else:
            failure = None
        print(json.dumps({"imported_numpy": imported_numpy, "failure": failure}))
        """,
        [MODULE_DIR, TOOLKIT_SITE],
    )
    assert outcome == {
        "imported_numpy": False,
        "failure": {"type": "ModuleNotFoundError", "name": "numpy"},
    }


def other_interpreter(version):
    """pyenv's newest CPython of `version`, else the one on PATH, or None."""
    pyenv = shutil.which("pyenv")
    if pyenv:
        root = subprocess.run([pyenv, "root"], capture_output=True, text=True).stdout.strip()
        installed = sorted(Path(root, "versions").glob(f"{version}.*/bin/python{version}"))
        if installed:
            return installed[-1]
    on_path = shutil.which(f"python{version}")
    return Path(on_path) if on_path else None


@pytest.mark.parametrize("version", ["3.9", "3.11", "3.12"])
def test_other_interpreters_are_refused_with_the_version_mismatch(tmp_path, version):
    interpreter = other_interpreter(version)
    if interpreter is None:
        pytest.skip(f"no CPython {version} on this machine")
    # Under its plain name every CPython picks the file up as an extension module.
    shutil.copy(NATIVE_FILE, tmp_path / "kestrine_harmonics_native.so")
    outcome = run_isolated(
        IMPORT_PROBE + "print(json.dumps([snapshot(), sys.version]))",
        [tmp_path, TOOLKIT_SITE],
        interpreter=interpreter,
    )
    attempt, running_version = outcome
    assert_refused(
        attempt,
        "Python version mismatch: module was compiled for Python 3.10, but the interpreter "
        f"version is incompatible: {running_version}.",
    )
    assert running_version.startswith(version + ".")
    assert attempt["cause"] is None
    assert not attempt["toolkit_imported"]
