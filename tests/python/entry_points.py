"""The package's public entry points, one line each, for the sweeps that call every one of
them: scripts/entry_point_allocation_sweep.py fails each allocation of each call in turn
(test_entry_points.py runs it), and test_entry_points.py checks that every public object
of docs/api.rst, and every public method of its classes, is here or in EXEMPT with the
reason. A new entry point joins the sweeps by one line in ENTRY_POINTS.

Each entry names the object as docs/api.rst gives it (a method after its class) and makes
the call to sweep: ``call(target, samples)`` returns a function of no arguments, where
``target`` is the named object (None for an attribute that instances alone hold) and
``samples`` the fields, positions and other arguments of :func:`samples`. The call that
constructs an object also evaluates with it, so that what the constructor built is used.
An entry of a module this tree lacks, or that needs an optional package this environment
lacks, is skipped with the reason.
"""

import importlib
import importlib.util
import re
import sys
from dataclasses import astuple, dataclass, replace
from pathlib import Path
from types import FunctionType, SimpleNamespace
from typing import Any, Callable, Optional

import numpy as np

PACKAGE = "kestrine_harmonics"


@dataclass(frozen=True)
class EntryPoint:
    """One public entry point and the call that sweeps it."""

    name: str
    call: Callable[[Any, SimpleNamespace], Callable[[], Any]]
    needs: tuple = ()  # optional modules the call imports
    leaks: str = ""  # why heap blocks a refused call allocated may stay, where they may
    # The package's part of a call through a library that aborts when its own allocations
    # fail (CasADi's SWIG wrappers, XLA): the dotted name of the package's function within
    # which the sweep fails allocations, and the errors the library turns a MemoryError
    # raised there into (patterns of "Type: message").
    within: str = ""
    errors: tuple = ()
    # A crash of a library the call goes through when its own allocation fails, which the
    # package cannot prevent: the sweep is expected to die, in its child, until the library
    # is fixed (test_entry_points.py marks it so, strictly).
    crashes: str = ""
    # The least number of allocations the call is known to make (a compiled model, arrays of
    # results), so that a sweep that meets none, its work cached away, fails.
    allocations: int = 0

    @property
    def missing(self) -> Optional[str]:
        """Why the entry cannot run here (its module or an optional package is absent), or None."""
        for module in self.needs:
            try:
                importlib.import_module(module)
            except ImportError as error:
                return f"needs {module}, which does not import here ({error})"
        if resolved(self.name) is ABSENT:
            return f"{self.name}: its module is not in this tree"
        return None


ABSENT = object()  # what resolved() gives for a name whose module does not import


def resolved(name):
    """The object of the dotted ``name``: the longest prefix that imports as a module, then
    attributes; None where the last attribute is held by instances alone, ABSENT where no
    module of the name imports past the package."""
    parts = name.split(".")
    for split in range(len(parts), 0, -1):
        module_name = ".".join(parts[:split])
        try:
            target = importlib.import_module(module_name)
        except ModuleNotFoundError as error:
            if error.name is not None and not module_name.startswith(error.name):
                raise  # the module exists and lacks something it imports
            continue
        for depth, attribute in enumerate(parts[split:]):
            if not hasattr(target, attribute):
                return None if depth == len(parts[split:]) - 1 and depth > 0 else ABSENT
            target = getattr(target, attribute)
        return target
    return ABSENT


def public_names():
    """The public objects docs/api.rst lists (``module.name``), and the public methods and
    properties of its classes."""
    text = (Path(__file__).resolve().parents[2] / "docs" / "api.rst").read_text(encoding="utf-8")
    names, module = [], PACKAGE
    for line in text.splitlines():
        current = re.match(r"\.\. currentmodule:: ([\w.]+)", line)
        if current:
            module = current.group(1)
        listed = re.match(r"   ([A-Za-z_][\w.]*)$", line)
        if listed and not line.strip().startswith(":"):
            names.append(f"{module}.{listed.group(1)}")
    public = []
    for name in names:
        target = resolved(name)
        if isinstance(target, type(sys)):  # a module: its page, not an entry point
            continue
        public.append(name)
        if isinstance(target, type) and not issubclass(target, BaseException):
            public += [
                f"{name}.{attribute}"
                for attribute, value in vars(target).items()
                if not attribute.startswith("_") and isinstance(value, (FunctionType, classmethod, staticmethod, property))
            ]
    return public


TIME_VARIABLE_FILE = """begin_of_head
modelname TIMED
earth_gravity_constant 3.986004415E+14
radius 6378136.3
max_degree 3
errors formal
tide_system zero_tide
end_of_head
gfc 0 0 1.0 0.0 0.0 0.0
gfc 2 1 -2.0D-10 1.4D-09 1.0E-12 1.0E-12
gfc 2 2 2.4E-06 -1.4E-06 1.0E-12 1.0E-12
gfc 3 0 9.5E-07 0.0 1.0E-12 0.0
gfct 2 0 -4.841E-04 0.0 1.0E-11 0.0 20050101.1230
dot 2 0 1.2E-11 0.0 1.0E-13 0.0
acos 2 0 3.1E-11 0.0 1.0E-13 0.0 1.0
gfct 3 1 2.03E-06 2.5E-07 1.0E-12 1.0E-12 20050101.1230
gfc 3 2 9.0E-07 -6.2E-07 1.0E-12 1.0E-12
gfc 3 3 7.2E-07 1.4E-06 1.0E-12 1.0E-12
"""


def samples(folder):
    """The arguments of the calls: the bundled EGM96 field, eight positions 1.1 to 1.5
    reference radii out (metres), multipliers, a rotation, a state with its transition
    matrix, latitudes and longitudes, and a time-variable field read from ``folder``."""
    import kestrine_harmonics
    from kestrine_harmonics.frames import UniformRotation

    field = kestrine_harmonics.bundled_egm96()
    rng = np.random.default_rng(5)
    directions = rng.normal(size=(8, 3))
    positions = field.radius * rng.uniform(1.1, 1.5, (8, 1)) * directions / np.linalg.norm(directions, axis=1)[:, None]
    path = folder / "timed.gfc"
    path.write_text(TIME_VARIABLE_FILE)
    state = np.concatenate([positions[0], [0.0, 7.5e3, 1.0e3]])
    return SimpleNamespace(
        folder=folder,
        field=field,
        positions=positions,
        position=positions[0],
        multipliers=rng.normal(size=(8, 3)),
        multiplier=np.array([0.3, -1.7, 2.2]),
        rotation=UniformRotation(7.292115e-5),
        state=state,
        variational_state=np.concatenate([state, np.eye(6).ravel()]),
        latitudes=np.linspace(-80.0, 80.0, 9),
        longitudes=np.linspace(0.0, 350.0, 36),
        time_variable=kestrine_harmonics.read_icgem(path),
        epoch=np.datetime64("2012-06-30T12:00:00"),
        C=np.array(field.C),
        S=np.array(field.S),
    )


# Whether the crash comes depends on which allocation fails, so a sweep may also pass.
NUMPY_DATETIME = (
    "numpy (2.2 to 2.6) frees a datetime64 or timedelta64 dtype once too often when an allocation of its own"
    " fails in a ufunc of a datetime64 scalar (get_datetime_metadata_from_dtype: 'Reference count error"
    " detected')"
)
# CPython's error for the lock of a buffered file that open() cannot allocate.
FILE_LOCK = (r"RuntimeError: can't allocate read lock",)
FILE_LOCK_HOLDS = "CPython keeps heap blocks of a file whose lock open() could not allocate"
# Measured on the geodesy entries: under numpy 2.2 (CPython 3.10 here; the release whose
# ufuncs also return NULL without an exception when their allocations fail) some of their
# MemoryErrors leave one heap block each behind, a different few from run to run; under
# numpy 2.6 (CPython 3.12) none does, so the count holds there.
NUMPY_2_2_HOLDS = (
    "under numpy 2.2 some MemoryErrors of numpy's calls leave a heap block behind"
    if np.lib.NumpyVersion(np.__version__) < "2.3.0"
    else ""
)
JAX = ("jax",)
JAX_CACHES = "JAX keeps what it traced and compiled, in caches of its own, whether or not the call succeeds"
JAX_PART = f"{PACKAGE}.jax_support._HeldModel.__init__"  # the package's part of making the functions (jax.jit crashes)
IN_XLA = (
    "an evaluation runs in XLA, which aborts when an allocation of its own fails; the FFI handler's part is"
    " the binding's batch evaluation, swept by scripts/binding_allocation_sweep.py"
)
CASADI = ("casadi",)
KEPT = "every CasADi function made is kept for the rest of the process (casadi_support, Lifetimes)"
CASADI_PART = f"{PACKAGE}.casadi_support._Evaluation.tensor"  # what a call of the function runs of the package
CASADI_ERRORS = (r'RuntimeError: .*Error calling "eval_buffer"',)  # CasADi's report of an error in a callback
CASADI_HOLDS = "CasADi keeps what it allocated around a callback that failed (its error's text among it)"
DASK = ("dask",)
DASK_STATE = "dask keeps state of its own (tokens, the graph's caches) across calls"
DASK_PART = f"{PACKAGE}.dask_support._evaluate"  # a block's evaluation, the package's part of a graph
ERFA = ("erfa",)
IERS = ("erfa", "astropy_iers_data")  # the leap seconds and the finals2000A table
EPHEMERIS = ("erfa", "jplephem", "de421")
TIDES = IERS + ("jplephem", "de421")
XARRAY = ("xarray",)
TOOLKIT = ("kestrine_harmonics_native",)
P = PACKAGE


def codes(text):
    """The character codes of ``text``, for a sweep that compares numbers."""
    return np.frombuffer(text.encode(), dtype=np.uint8)


# The geodesy quantities (functions of geodesy.quantities and methods of GravityField) and
# the arguments after the field that each is swept with.
GEODETIC_QUANTITIES = [
    ("gravity_potential", lambda s: (s.latitude, s.longitude, s.height)),
    ("gravity_vector", lambda s: (s.latitude, s.longitude, s.height, "GRS80", "cartesian", "mGal")),
    ("disturbing_potential", lambda s: (s.latitude, s.longitude, s.height)),
    ("gravity_disturbance", lambda s: (s.latitude, s.longitude, s.height, "WGS84", "mGal", "mean_tide")),
    ("gravity_disturbance_vector", lambda s: (s.latitude, s.longitude, s.height)),
    ("gravity_anomaly", lambda s: (s.latitude, s.longitude, s.height, "WGS84", "free_air")),
    ("geoid_height", lambda s: (s.latitude, s.longitude)),
    ("height_anomaly", lambda s: (s.latitude, s.longitude, s.height)),
    ("deflection", lambda s: (s.latitude, s.longitude, s.height, "WGS84", "arcsec")),
    ("gradient_neu", lambda s: (s.latitude, s.longitude, s.height, "WGS84", "disturbing", "Eotvos")),
]

ENTRY_POINTS = [
    # Fields and their evaluation
    EntryPoint(
        f"{P}.GravityField",
        lambda f, s: lambda: f("m", s.field.gm, s.field.radius, 12, "tide_free", s.C, s.S).acceleration(s.positions),
    ),
    EntryPoint(
        f"{P}.GravityField.from_arrays", lambda f, s: lambda: f(s.field.gm, s.field.radius, s.C, s.S).potential(s.positions)
    ),
    EntryPoint(f"{P}.GravityField.to_tide_system", lambda f, s: lambda: f(s.field, "zero_tide").C),
    EntryPoint(f"{P}.GravityField.zonal_j", lambda f, s: lambda: f(s.field, 2)),
    EntryPoint(f"{P}.GravityField.gravity", lambda f, s: lambda: f(s.field, 8, 8, False).acceleration(s.positions)),
    EntryPoint(f"{P}.GravityField.potential", lambda f, s: lambda: f(s.field, s.positions, threads=4)),
    EntryPoint(f"{P}.GravityField.acceleration", lambda f, s: lambda: f(s.field, s.positions, threads=4)),
    EntryPoint(f"{P}.GravityField.jacobian", lambda f, s: lambda: f(s.field, s.positions)),
    EntryPoint(f"{P}.GravityField.adjoint_gradient", lambda f, s: lambda: f(s.field, s.positions, s.multipliers)),
    EntryPoint(f"{P}.GravityField.adjoint_hessian", lambda f, s: lambda: f(s.field, s.positions, s.multipliers, threads=4)),
    EntryPoint(f"{P}.GravityField.third_derivatives", lambda f, s: lambda: f(s.field, s.positions)),
    EntryPoint(f"{P}.GravityField.grid", lambda f, s: lambda: f(s.field, s.latitudes, s.longitudes, 7e6, threads=4)),
    EntryPoint(
        f"{P}.GravityField.acceleration_function",
        lambda f, s: lambda: f(s.field, 8).compute(s.position / s.field.radius),
        TOOLKIT,
    ),
    EntryPoint(f"{P}.GravityField.si_acceleration", lambda f, s: lambda: f(s.field, 8).acceleration(s.position), TOOLKIT),
    EntryPoint(f"{P}.HarmonicGravity", lambda f, s: lambda: f(s.field, 10, 6, False).jacobian(s.positions)),
    EntryPoint(f"{P}.HarmonicGravity.of", lambda f, s: lambda: f(s.field, s.settings).potential(s.positions)),
    EntryPoint(f"{P}.HarmonicGravity.potential", lambda f, s: lambda: f(s.field.gravity(), s.positions)),
    EntryPoint(f"{P}.HarmonicGravity.acceleration", lambda f, s: lambda: f(s.field.gravity(), s.position)),
    EntryPoint(f"{P}.HarmonicGravity.jacobian", lambda f, s: lambda: f(s.field.gravity(), s.positions, threads=4)),
    EntryPoint(f"{P}.HarmonicGravity.potential_acceleration_jacobian", lambda f, s: lambda: f(s.field.gravity(), s.positions)),
    EntryPoint(f"{P}.HarmonicGravity.adjoint_gradient", lambda f, s: lambda: f(s.field.gravity(), s.positions, s.multipliers)),
    EntryPoint(f"{P}.HarmonicGravity.adjoint_hessian", lambda f, s: lambda: f(s.field.gravity(), s.position, s.multiplier)),
    EntryPoint(
        f"{P}.HarmonicGravity.adjoint", lambda f, s: lambda: f(s.field.gravity(), s.positions, s.multipliers, threads=4)
    ),
    EntryPoint(f"{P}.HarmonicGravity.third_derivatives", lambda f, s: lambda: f(s.field.gravity(), s.positions, threads=4)),
    EntryPoint(
        f"{P}.TimeVariableField.at",
        lambda f, s: lambda: f(s.time_variable, s.epoch).acceleration(s.positions),
        crashes=NUMPY_DATETIME,
    ),
    EntryPoint(f"{P}.UniformRotation", lambda f, s: lambda: f(7.292115e-5, 0.3).matrix(np.linspace(0.0, 1e4, 5))),
    EntryPoint(f"{P}.UniformRotation.angle", lambda f, s: lambda: f(s.rotation, np.linspace(0.0, 1e4, 5))),
    EntryPoint(f"{P}.UniformRotation.matrix", lambda f, s: lambda: f(s.rotation, np.linspace(0.0, 1e4, 5))),
    EntryPoint(f"{P}.tides.to_tide_system", lambda f, s: lambda: f(s.field, "mean_tide").C),
    # Frames
    EntryPoint(f"{P}.frames.potential", lambda f, s: lambda: f(s.field, s.rotation.matrix(30.0), s.positions)),
    EntryPoint(f"{P}.frames.acceleration", lambda f, s: lambda: f(s.field, s.rotation.matrix(30.0), s.positions)),
    EntryPoint(f"{P}.frames.jacobian", lambda f, s: lambda: f(s.field, s.rotation.matrix(np.arange(8.0)), s.positions)),
    EntryPoint(
        f"{P}.frames.adjoint_gradient", lambda f, s: lambda: f(s.field, s.rotation.matrix(30.0), s.positions, s.multipliers)
    ),
    EntryPoint(
        f"{P}.frames.adjoint_hessian", lambda f, s: lambda: f(s.field, s.rotation.matrix(30.0), s.positions, s.multipliers)
    ),
    # Orbits
    EntryPoint(
        f"{P}.propagation.OrbitDynamics",
        lambda f, s: lambda: f(s.new_field(), s.rotation).variational(0.5, s.variational_state),
        allocations=3,
    ),
    EntryPoint(f"{P}.propagation.OrbitDynamics.fun", lambda f, s: lambda: s.dynamics.fun(0.5, s.state)),
    EntryPoint(f"{P}.propagation.OrbitDynamics.jac", lambda f, s: lambda: s.dynamics.jac(0.5, s.state)),
    EntryPoint(
        f"{P}.propagation.OrbitDynamics.variational", lambda f, s: lambda: s.dynamics.variational(0.5, s.variational_state)
    ),
    EntryPoint(
        f"{P}.propagation.EarthOrientation", lambda f, s: lambda: f(2461000.5, 0.0, 0.1, 0.2, 0.3).matrix(np.arange(3.0)), ERFA
    ),
    EntryPoint(f"{P}.propagation.EarthOrientation.matrix", lambda f, s: lambda: f(s.earth, np.arange(3.0)), ERFA),
    EntryPoint(f"{P}.propagation.with_transition_matrix", lambda f, s: lambda: f(s.state)),
    EntryPoint(f"{P}.propagation.split_transition_matrix", lambda f, s: lambda: f(s.variational_state)),
    EntryPoint(
        f"{P}.point.point_gravity", lambda f, s: lambda: f(s.new_field(), 10).acceleration_jacobian(s.position), allocations=3
    ),
    EntryPoint(f"{P}.point.PointGravity.potential", lambda f, s: lambda: s.point.potential(s.position)),
    EntryPoint(f"{P}.point.PointGravity.acceleration", lambda f, s: lambda: s.point.acceleration(s.position)),
    EntryPoint(f"{P}.point.PointGravity.acceleration_jacobian", lambda f, s: lambda: s.point.acceleration_jacobian(s.position)),
    # Grids
    EntryPoint(f"{P}.grid.grid", lambda f, s: lambda: f(s.field, s.latitudes, s.longitudes, 7e6, "potential", threads=4)),
    # CasADi: making a function, and calling it
    EntryPoint(
        f"{P}.casadi_support.potential",
        lambda f, s: lambda: f(s.new_field(), columns=2)(s.columns),
        CASADI,
        KEPT,
        CASADI_PART,
        CASADI_ERRORS,
    ),
    EntryPoint(
        f"{P}.casadi_support.acceleration",
        lambda f, s: lambda: s.casadi_acceleration(s.columns),
        CASADI,
        CASADI_HOLDS,
        CASADI_PART,
        CASADI_ERRORS,
    ),
    # JAX: making the functions, and calling them
    EntryPoint(
        f"{P}.jax_support.JaxGravity",
        lambda f, s: lambda: f(s.new_field(), 10).acceleration(s.positions),
        JAX,
        JAX_CACHES,
        JAX_PART,
    ),
    EntryPoint(
        f"{P}.jax_support.JaxGravity.of",
        lambda f, s: lambda: f(s.new_field(), s.settings).potential(s.positions),
        JAX,
        JAX_CACHES,
        JAX_PART,
    ),
    EntryPoint(f"{P}.jax_support.potential", lambda f, s: lambda: f(s.new_field(), s.positions), JAX, JAX_CACHES, JAX_PART),
    EntryPoint(f"{P}.jax_support.acceleration", lambda f, s: lambda: f(s.new_field(), s.positions), JAX, JAX_CACHES, JAX_PART),
    EntryPoint(f"{P}.jax_support.jacobian", lambda f, s: lambda: f(s.new_field(), s.position), JAX, JAX_CACHES, JAX_PART),
    EntryPoint(
        f"{P}.jax_support.prepared",
        lambda f, s: lambda: f(s.new_field(), 12, 4).acceleration(s.positions),
        JAX,
        JAX_CACHES,
        JAX_PART,
    ),
    # Dask, on the synchronous scheduler (its threads are not the package's): dask's own
    # work under failures raises what its libraries raise (OpenSSL's ValueError in hashing)
    EntryPoint(
        f"{P}.dask_support.potential",
        lambda f, s: lambda: f(s.field, s.dask_positions).compute(scheduler="sync"),
        DASK,
        DASK_STATE,
        DASK_PART,
    ),
    EntryPoint(
        f"{P}.dask_support.acceleration",
        lambda f, s: lambda: f(s.field, s.dask_positions).compute(scheduler="sync"),
        DASK,
        DASK_STATE,
        DASK_PART,
    ),
    EntryPoint(
        f"{P}.dask_support.jacobian",
        lambda f, s: lambda: f(s.field, s.dask_positions).compute(scheduler="sync"),
        DASK,
        DASK_STATE,
        DASK_PART,
    ),
    # The toolkit function in SI units
    EntryPoint(
        f"{P}.SIAcceleration",
        lambda f, s: lambda: f(s.field.acceleration_function(6), s.field.gm, s.field.radius).jacobian(s.position),
        TOOLKIT,
    ),
    EntryPoint(f"{P}.SIAcceleration.acceleration", lambda f, s: lambda: f(s.si, s.position), TOOLKIT),
    EntryPoint(f"{P}.SIAcceleration.accelerations", lambda f, s: lambda: f(s.si, s.positions), TOOLKIT),
    EntryPoint(f"{P}.SIAcceleration.jacobian", lambda f, s: lambda: f(s.si, s.position), TOOLKIT),
    EntryPoint(f"{P}.SIAcceleration.adjoint_gradient", lambda f, s: lambda: f(s.si, s.position, s.multiplier), TOOLKIT),
    EntryPoint(f"{P}.SIAcceleration.adjoint_hessian", lambda f, s: lambda: f(s.si, s.position, s.multiplier), TOOLKIT),
    # Geodesy: the ellipsoids, geodetic coordinates and the quantities at points
    EntryPoint(
        f"{P}.geodesy.Ellipsoid",
        lambda f, s: lambda: f(6378137.0, 1.0 / 298.257223563, 3.986004418e14, 7.292115e-5).normal_gravity(s.latitude, 10.0),
    ),
    EntryPoint(
        f"{P}.geodesy.Ellipsoid.from_j2",
        lambda f, s: lambda: f(6378137.0, 108263.0e-8, 3986005.0e8, 7292115.0e-11).normal_potential(s.latitude),
    ),
    EntryPoint(f"{P}.geodesy.Ellipsoid.zonal_j", lambda f, s: lambda: f(s.ellipsoid, 6)),
    EntryPoint(
        f"{P}.geodesy.Ellipsoid.normal_coefficients", lambda f, s: lambda: f(s.ellipsoid, 12, s.field.gm, s.field.radius)
    ),
    EntryPoint(f"{P}.geodesy.Ellipsoid.normal_field", lambda f, s: lambda: f(s.ellipsoid, s.positions)),
    EntryPoint(f"{P}.geodesy.Ellipsoid.normal_potential", lambda f, s: lambda: f(s.ellipsoid, s.latitude, s.height)),
    EntryPoint(f"{P}.geodesy.Ellipsoid.normal_gravity", lambda f, s: lambda: f(s.ellipsoid, s.latitude, s.height)),
    EntryPoint(f"{P}.geodesy.ellipsoid_named", lambda f, s: lambda: f("grs80").a),
    EntryPoint(f"{P}.geodesy.to_cartesian", lambda f, s: lambda: f(s.latitude, s.longitude, s.height, "GRS80")),
    EntryPoint(f"{P}.geodesy.from_cartesian", lambda f, s: lambda: f(s.positions)),
    EntryPoint(f"{P}.geodesy.neu_frame", lambda f, s: lambda: f(s.latitude, s.longitude)),
    EntryPoint(
        f"{P}.geodesy.disturbing_field", lambda f, s: lambda: f(s.new_field(), "GRS80").jacobian(s.positions), allocations=3
    ),
    EntryPoint(f"{P}.geodesy.DisturbingField.potential", lambda f, s: lambda: f(s.disturbing, s.positions)),
    EntryPoint(f"{P}.geodesy.DisturbingField.acceleration", lambda f, s: lambda: f(s.disturbing, s.positions, threads=4)),
    EntryPoint(f"{P}.geodesy.DisturbingField.jacobian", lambda f, s: lambda: f(s.disturbing, s.position)),
    EntryPoint(
        f"{P}.geodesy.DisturbingField.potential_acceleration_jacobian", lambda f, s: lambda: f(s.disturbing, s.positions)
    ),
    *[
        EntryPoint(f"{owner}.{quantity}", lambda f, s, arguments=arguments: lambda: f(s.field, *arguments(s)))
        for owner in (f"{P}.GravityField", f"{P}.geodesy.quantities")
        for quantity, arguments in GEODETIC_QUANTITIES
    ],
    # Grids at geodetic latitudes, and as Datasets
    EntryPoint(
        f"{P}.geodetic_grid.geodetic_grid",
        lambda f, s: lambda: f(s.field, s.latitudes[::4], s.longitudes[::9], "gravity_anomaly", 100.0, threads=4),
    ),
    EntryPoint(
        f"{P}.grid_dataset.to_dataset",
        lambda f, s: (
            lambda: f(s.grid, s.latitudes, s.longitudes, "potential", "m^2/s^2", s.field, "geocentric")["potential"].values
        ),
        XARRAY,
        "xarray keeps caches of its own (of its options and its indexes' types) across calls",
    ),
    # Epochs, time scales and Earth orientation
    EntryPoint(
        f"{P}.timescales.utc_datetime64",
        lambda f, s: lambda: f("2012-06-30T13:59:30.5+02:00").astype(np.int64),
        crashes=NUMPY_DATETIME,
    ),
    EntryPoint(f"{P}.timescales.julian_date", lambda f, s: lambda: f(s.epoch, "tdb"), IERS, crashes=NUMPY_DATETIME),
    EntryPoint(f"{P}.timescales.leap_second_span", lambda f, s: lambda: [when.astype(np.int64) for when in f()], IERS),
    EntryPoint(
        f"{P}.timescales.read_leap_seconds",
        lambda f, s: lambda: [offset for _, offset in f(s.leap_second_file)[0]],
        IERS,
        FILE_LOCK_HOLDS,
        errors=FILE_LOCK,
    ),
    EntryPoint(f"{P}.timescales.iso_8601_parts", lambda f, s: lambda: codes("".join(f("20120630T235960,5+0530")))),
    EntryPoint(f"{P}.eop.at", lambda f, s: lambda: f(s.epoch), IERS, crashes=NUMPY_DATETIME),
    EntryPoint(f"{P}.eop.interpolated", lambda f, s: lambda: f(s.mjd), IERS),
    EntryPoint(f"{P}.eop.interpolated_ut1_minus_tai", lambda f, s: lambda: f(s.mjd, predicted=False), IERS),
    EntryPoint(f"{P}.eop.tai_minus_utc", lambda f, s: lambda: f(s.mjd), ERFA),
    EntryPoint(f"{P}.eop.ut1_minus_tai_at", lambda f, s: lambda: f(float(np.ravel(s.mjd)[0])), IERS),
    EntryPoint(
        f"{P}.eop.read_finals2000a", lambda f, s: lambda: astuple(f(s.finals_file)), IERS, FILE_LOCK_HOLDS, errors=FILE_LOCK
    ),
    EntryPoint(f"{P}.subdaily_eop.corrections", lambda f, s: lambda: f(s.tt, s.ut1), ERFA),
    EntryPoint(f"{P}.subdaily_eop.fundamental_arguments", lambda f, s: lambda: f(s.tt, s.ut1), ERFA),
    EntryPoint(f"{P}.zonal_tides.rotation_variations", lambda f, s: lambda: f(np.array([0.0799, 0.25])), ERFA),
    EntryPoint(
        f"{P}.propagation.EarthOrientation.from_iers",
        lambda f, s: lambda: f(s.epoch).matrix(np.arange(3.0)),
        IERS,
        crashes=NUMPY_DATETIME,
    ),
    # Tides
    EntryPoint(f"{P}.GravityField.solid_earth_tide", lambda f, s: lambda: f(s.field, s.epoch), TIDES, crashes=NUMPY_DATETIME),
    EntryPoint(
        f"{P}.GravityField.delta_coefficients",
        lambda f, s: lambda: f(s.field, s.epoch, mean_pole="conventional_2010"),
        TIDES,
        crashes=NUMPY_DATETIME,
    ),
    EntryPoint(
        f"{P}.tidal_coefficients.delta_coefficients", lambda f, s: lambda: f(s.field, s.epoch), TIDES, crashes=NUMPY_DATETIME
    ),
    EntryPoint(
        f"{P}.tidal_coefficients.delta_coefficients_from_arguments", lambda f, s: lambda: f(s.field, s.tidal_arguments), TIDES
    ),
    EntryPoint(
        f"{P}.tidal_coefficients.tidal_arguments", lambda f, s: lambda: astuple(f(s.epoch)), TIDES, crashes=NUMPY_DATETIME
    ),
    EntryPoint(
        f"{P}.tidal_coefficients.TidalArgumentsAlongArc",
        lambda f, s: lambda: astuple(f(s.epoch).at(60.0, *s.bodies_and_rotation)),
        TIDES,
        crashes=NUMPY_DATETIME,
    ),
    EntryPoint(
        f"{P}.tidal_coefficients.TidalArgumentsAlongArc.at",
        lambda f, s: lambda: astuple(f(s.along_arc, 60.0, *s.bodies_and_rotation)),
        TIDES,
    ),
    EntryPoint(f"{P}.force_model.TideTerm.delta_coefficients", lambda f, s: lambda: f(s.terms["TideTerm"], 90.0), TIDES),
    EntryPoint(
        f"{P}.solid_tides.solid_earth_tide",
        lambda f, s: lambda: f(s.field, s.tide_bodies, s.gm_ratios, 1.2, s.tidal_arguments.delaunay),
        TIDES,
    ),
    EntryPoint(f"{P}.solid_tides.step_one_changes", lambda f, s: lambda: f(s.tide_bodies, s.gm_ratios, s.field.radius), TIDES),
    EntryPoint(f"{P}.solid_tides.frequency_dependent_changes", lambda f, s: lambda: f(1.2, s.tidal_arguments.delaunay), TIDES),
    EntryPoint(f"{P}.solid_tides.delaunay_arguments", lambda f, s: lambda: f(0.125)),
    EntryPoint(f"{P}.solid_tides.permanent_part", lambda f, s: lambda: f("mean_tide")),
    EntryPoint(f"{P}.pole_tides.mean_pole", lambda f, s: lambda: f(2012.5, "conventional_2010")),
    EntryPoint(f"{P}.pole_tides.wobble", lambda f, s: lambda: f(0.1, 0.35, 2012.5)),
    EntryPoint(f"{P}.pole_tides.solid_earth_pole_tide", lambda f, s: lambda: f(0.05, 0.02)),
    EntryPoint(f"{P}.pole_tides.ocean_pole_tide", lambda f, s: lambda: f(0.05, 0.02)),
    # The ephemeris and the third bodies
    EntryPoint(f"{P}.ephemeris.load", lambda f, s: lambda: f().positions(("sun", "moon"), s.tdb), EPHEMERIS),
    EntryPoint(f"{P}.ephemeris.position", lambda f, s: lambda: f("moon", s.tdb), EPHEMERIS),
    EntryPoint(f"{P}.ephemeris.tdb", lambda f, s: lambda: f(s.epoch), IERS, crashes=NUMPY_DATETIME),
    EntryPoint(
        f"{P}.ephemeris.JplEphemeris.compiled",
        lambda f, s: lambda: s.compiled_afresh(f),
        EPHEMERIS,
        allocations=1,
    ),
    EntryPoint(
        f"{P}.ephemeris.JplEphemeris.checked_bodies",
        lambda f, s: lambda: codes(" ".join(f(s.ephemeris, ["sun", "moon"]))),
        EPHEMERIS,
    ),
    EntryPoint(
        f"{P}.ephemeris.JplEphemeris.positions", lambda f, s: lambda: f(s.ephemeris, ("sun", "moon", "mars"), s.tdb), EPHEMERIS
    ),
    EntryPoint(f"{P}.ephemeris.JplEphemeris.placed", lambda f, s: lambda: f(s.ephemeris, s.compiled_bodies, s.tdb), EPHEMERIS),
    EntryPoint(
        f"{P}.third_bodies.ThirdBodies",
        lambda f, s: lambda: f(("sun", "moon", "jupiter"), gm={"moon": 4.9028e12}).acceleration(s.tdb, s.positions),
        EPHEMERIS,
    ),
    EntryPoint(
        f"{P}.third_bodies.ThirdBodies.at", lambda f, s: lambda: f(s.third_bodies, s.tdb).jacobian(s.positions), EPHEMERIS
    ),
    EntryPoint(
        f"{P}.third_bodies.ThirdBodies.acceleration", lambda f, s: lambda: f(s.third_bodies, s.tdb, s.positions), EPHEMERIS
    ),
    EntryPoint(f"{P}.third_bodies.ThirdBodies.jacobian", lambda f, s: lambda: f(s.third_bodies, s.tdb, s.position), EPHEMERIS),
    EntryPoint(f"{P}.third_bodies.ThirdBodiesAt.acceleration", lambda f, s: lambda: f(s.bodies_at, s.positions), EPHEMERIS),
    EntryPoint(f"{P}.third_bodies.ThirdBodiesAt.jacobian", lambda f, s: lambda: f(s.bodies_at, s.position), EPHEMERIS),
    EntryPoint(
        f"{P}.third_bodies.ThirdBodiesAt.acceleration_and_jacobian", lambda f, s: lambda: f(s.bodies_at, s.positions), EPHEMERIS
    ),
    # The force model: made, given to OrbitDynamics, and evaluated at two times in turn
    # (each term keeps what it formed for the last time asked for)
    EntryPoint(
        f"{P}.force_model.ForceModel",
        lambda f, s: lambda: s.orbit_dynamics(f(s.field, s.epoch, degree=8)).variational(60.0, s.variational_state),
        TIDES,
        allocations=3,
        crashes=NUMPY_DATETIME,
    ),
    *[
        EntryPoint(
            f"{P}.force_model.{term}.{method}",
            lambda f, s, term=term: lambda: s.at_two_times(f, s.terms[term]),
            TIDES,
            crashes=NUMPY_DATETIME if term in ("ForceModel", "TideTerm") else "",  # the tides' epochs
        )
        for term in ("ForceModel", "FieldTerm", "TideTerm", "ThirdBodyTerm")
        for method in ("acceleration", "acceleration_and_jacobian", "jacobian")
    ],
    # Both routes, each form at one time: the terms summed in Python (a rotation from the
    # IERS table; the terms keep what they formed for it) and the compiled stage (a held
    # rotation), made anew by each call.
    EntryPoint(
        f"{P}.force_model.ForceModel.forms",
        lambda f, s: (
            lambda: tuple(
                form(60.0, state)
                for model in (s.force_model, s.held_force_model)
                for form, state in zip(f(model), (s.state, s.state, s.variational_state))
            )
        ),
        TIDES,
    ),
    EntryPoint(
        f"{P}.force_model.ForceModel.sizes",
        lambda f, s: lambda: list(f(s.force_model, *s.arc).values()),
        TIDES,
        crashes=NUMPY_DATETIME,
    ),
    EntryPoint(
        f"{P}.force_model.ForceModel.size_table",
        lambda f, s: lambda: codes(f(s.force_model, *s.arc)),
        TIDES,
        crashes=NUMPY_DATETIME,
    ),
    EntryPoint(
        f"{P}.force_model.ForceModel.terms_apart",
        lambda f, s: lambda: [term.acceleration(60.0, s.position) for term in f(s.force_model)],
        TIDES,
        crashes=NUMPY_DATETIME,
    ),
    EntryPoint(
        f"{P}.force_model.FieldTerm",
        lambda f, s: lambda: f(s.new_field(), s.rotation, 8).jacobian(60.0, s.position),
        allocations=3,
    ),
    EntryPoint(
        f"{P}.force_model.TideTerm",
        lambda f, s: lambda: f(s.field, s.epoch, s.rotation, ("solid", "pole")).acceleration(60.0, s.position),
        TIDES,
        crashes=NUMPY_DATETIME,
    ),
    EntryPoint(
        f"{P}.force_model.ThirdBodyTerm",
        lambda f, s: lambda: f(("sun",), s.epoch).jacobian(60.0, s.position),
        TIDES,
        crashes=NUMPY_DATETIME,
    ),
    EntryPoint(
        f"{P}.propagation.state_forms",
        lambda f, s: lambda: f(s.point_acceleration, s.point_acceleration_and_jacobian)[2](0.5, s.variational_state),
    ),
]

# The geodesy entries, the ellipsoids' numpy arithmetic above all, meet numpy 2.2's held blocks.
GEODESY = (f"{P}.geodesy.", f"{P}.geodetic_grid.", *(f"{P}.GravityField.{quantity}" for quantity, _ in GEODETIC_QUANTITIES))
ENTRY_POINTS = [
    replace(entry, leaks=entry.leaks or NUMPY_2_2_HOLDS) if entry.name.startswith(GEODESY) else entry for entry in ENTRY_POINTS
]

# Public objects that are not swept here, each with the reason.
READ = "reads a file: scripts/reader_allocation_sweep.py fails every allocation of the readers (test_hostile_files.py)"
NOT_CALLED = "a class of errors or warnings: raised, never called for a result"
ATTRIBUTE = "an attribute of a built object, read without allocating"
EXEMPT = {
    f"{P}.read_icgem": READ,
    f"{P}.read_shadr": READ,
    f"{P}.bundled_egm96": READ + "; read once and cached",
    f"{P}.bundled_egm2008": READ + "; read once per degree and cached",
    f"{P}.TimeVariableField": "made by read_icgem from a file's time-variable rows: " + READ,
    f"{P}.simd_target": "the name the kernel chose when it was imported",
    f"{P}.inside_body_warnings": "sets a context variable for a with block",
    f"{P}.FieldFileError": NOT_CALLED,
    f"{P}.IcgemFormatError": NOT_CALLED,
    f"{P}.ShadrFormatError": NOT_CALLED,
    f"{P}.UnitsWarning": NOT_CALLED,
    f"{P}.InsideBodyWarning": NOT_CALLED,
    f"{P}.jax_support.CallbackRouteWarning": NOT_CALLED,
    f"{P}.CoefficientLayoutWarning": NOT_CALLED,
    f"{P}.HarmonicGravity.field": ATTRIBUTE,
    f"{P}.HarmonicGravity.degree": ATTRIBUTE,
    f"{P}.HarmonicGravity.order": ATTRIBUTE,
    f"{P}.HarmonicGravity.total": ATTRIBUTE,
    f"{P}.TimeVariableField.format": ATTRIBUTE,
    f"{P}.TimeVariableField.rows": ATTRIBUTE,
    f"{P}.TimeVariableField.name": ATTRIBUTE,
    f"{P}.TimeVariableField.max_degree": ATTRIBUTE,
    f"{P}.TimeVariableField.tide_system": ATTRIBUTE,
    f"{P}.point.PointGravity": "made by point_gravity, swept with it",
    f"{P}.jax_support.JaxGravity.potential": IN_XLA,
    f"{P}.jax_support.JaxGravity.acceleration": IN_XLA,
    f"{P}.jax_support.JaxGravity.jacobian": IN_XLA,
    f"{P}.geodesy.WGS84": "an ellipsoid made when the module is imported",
    f"{P}.geodesy.GRS80": "an ellipsoid made when the module is imported",
    f"{P}.geodesy.DisturbingField": "made by disturbing_field, swept with it",
    f"{P}.eop.table": "reads astropy-iers-data's finals2000A once and caches it; read_finals2000a is swept on a part of it",
    f"{P}.eop.EopTable": "made by read_finals2000a, swept with it",
    f"{P}.eop.mjd_of": "datetime64 arithmetic alone, numpy's: " + NUMPY_DATETIME,
    f"{P}.tidal_coefficients.TidalArguments": "a frozen dataclass that holds what it is given",
    f"{P}.solid_tides.TideTable": "the Conventions' tables of the frequency-dependent tides, made when the module is imported",
    f"{P}.ephemeris.JplEphemeris": "made by load from a file: read once and cached",
    f"{P}.ephemeris.OutsideEphemerisError": NOT_CALLED,
    f"{P}.third_bodies.ThirdBodiesAt": "made by ThirdBodies.at, swept with it",
}


def complete_samples(s):
    """``samples`` with the objects that some calls evaluate with, built once before the
    sweep (each only where its optional package is installed)."""
    from kestrine_harmonics import GravityField
    from kestrine_harmonics.evaluation import Evaluation
    from kestrine_harmonics.point import point_gravity
    from kestrine_harmonics.propagation import OrbitDynamics

    s.settings = Evaluation.checked(s.field)
    s.new_field = lambda: GravityField.from_arrays(s.field.gm, s.field.radius, s.C, s.S)  # its cache empty
    s.point = point_gravity(s.field)
    s.dynamics = OrbitDynamics(s.field, s.rotation)
    if importlib.util.find_spec("erfa"):
        from kestrine_harmonics.propagation import EarthOrientation

        s.earth = EarthOrientation(2461000.5, 0.0, 0.1, 0.2, 0.3)
    if importlib.util.find_spec("casadi"):
        from kestrine_harmonics import casadi_support

        s.casadi_acceleration = casadi_support.acceleration(s.field, columns=2)
        s.columns = np.ascontiguousarray(s.positions[:2].T)  # positions one per column
    if importlib.util.find_spec("jax"):
        import jax

        jax.config.update("jax_enable_x64", True)
    if importlib.util.find_spec("dask"):
        import dask.array as da

        s.dask_positions = da.from_array(s.positions, chunks=(4, 3))
    if EntryPoint(f"{P}.SIAcceleration", None, TOOLKIT).missing is None:
        s.si = s.field.si_acceleration(8)
    geodesy_samples(s)
    s.orbit_dynamics = OrbitDynamics
    s.point_acceleration = lambda t, r: s.point.acceleration(r)
    s.point_acceleration_and_jacobian = lambda t, r: s.point.acceleration_jacobian(r)
    s.tt, s.ut1 = (2456108.5, 0.5008), (2456108.5, 0.4999)  # 2012-06-30T12:00 UTC, two-part Julian dates
    s.tdb = (2456108.5, 0.5008)
    s.mjd = np.array([56108.5, 56109.25])
    if all(importlib.util.find_spec(module) for module in TIDES):
        ephemeris_and_tide_samples(s)
    return s


def geodesy_samples(s):
    """Geodetic points, the WGS84 ellipsoid, the field's disturbing field and a grid."""
    from kestrine_harmonics.geodesy import WGS84, disturbing_field

    s.latitude = np.array([-90.0, -33.5, 0.0, 47.25, 90.0])
    s.longitude = np.array([0.0, 151.0, -70.5, 8.5, 180.0])
    s.height = np.array([0.0, 120.0, -35.0, 4500.0, 2.0e5])
    s.ellipsoid = WGS84
    s.disturbing = disturbing_field(s.field)
    s.grid = s.field.grid(s.latitudes, s.longitudes, 7e6, "potential")


def ephemeris_and_tide_samples(s):
    """The IERS files (a part of finals2000A), DE421, the bodies and tidal arguments of the
    epoch, and a force model with all its terms."""
    from pathlib import Path

    import astropy_iers_data

    from kestrine_harmonics import ephemeris, tidal_coefficients
    from kestrine_harmonics.force_model import ForceModel
    from kestrine_harmonics.propagation import EarthOrientation
    from kestrine_harmonics.third_bodies import ThirdBodies

    data = Path(astropy_iers_data.__file__).parent / "data"
    s.leap_second_file = data / "Leap_Second.dat"
    lines = (data / "finals2000A.all").read_text(encoding="ascii").splitlines(keepends=True)
    s.finals_file = s.folder / "finals2000A.part"
    s.finals_file.write_text("".join(line for line in lines if line.startswith("12 6")))  # June 2012
    s.ephemeris = ephemeris.load()
    s.compiled_bodies = s.ephemeris.compiled(("sun", "moon"))

    def compiled_afresh(compiled):
        """``compiled`` of Jupiter made anew and not kept, so that every call compiles it and a
        refused one is measured against an ephemeris that holds none."""
        s.ephemeris._compiled.pop(("jupiter",), None)
        try:
            return compiled(s.ephemeris, ("jupiter",)).positions(*s.tdb)
        finally:
            s.ephemeris._compiled.pop(("jupiter",), None)

    s.compiled_afresh = compiled_afresh
    s.third_bodies = ThirdBodies()
    s.bodies_at = s.third_bodies.at(s.tdb)
    s.tidal_arguments = tidal_coefficients.tidal_arguments(s.epoch)
    s.along_arc = tidal_coefficients.TidalArgumentsAlongArc(s.epoch)
    s.bodies_and_rotation = (*s.ephemeris.positions(("moon", "sun"), s.tdb), np.eye(3))
    s.tide_bodies = np.stack([s.tidal_arguments.moon, s.tidal_arguments.sun])
    s.gm_ratios = np.array([tidal_coefficients.GM_MOON, tidal_coefficients.GM_SUN]) / s.field.gm
    s.force_model = ForceModel(s.field, s.epoch, degree=8, third_bodies=("sun",))
    held = EarthOrientation.from_iers(s.epoch, hold=True)
    s.held_force_model = ForceModel(s.field, s.epoch, held, degree=8, third_bodies=("sun", "moon"))
    s.terms = {"ForceModel": s.force_model, **{type(term).__name__: term for term in s.force_model.terms}}
    s.arc = (np.array([0.0, 60.0]), np.tile(s.state[:, None], 2))

    def at_two_times(method, term):
        """``method`` of ``term`` at t = 60 s and 120 s, its results in one tuple."""
        results = []
        for t in (60.0, 120.0):
            result = method(term, t, s.position)
            results += list(result) if isinstance(result, tuple) else [result]
        return tuple(results)

    s.at_two_times = at_two_times
