# The compiled kernel over (k, 3) numpy arrays, in field units (GM = 1, R = 1): positions
# in reference radii, row i of every result for row i of the positions. total=True adds
# the central term 1/r to the harmonic terms of degree 2..degree. A row the kernel refuses
# (zero, non-finite or overflowing radius) raises ValueError naming the lowest such row.

from typing import Callable, Literal, overload

import numpy as np
import numpy.typing as npt

_Rows = npt.ArrayLike
_Array = npt.NDArray[np.float64]

class Harmonics:
    """A validated model: coefficients C[n, m], S[n, m] and the truncation degree and
    order; evaluations read degrees 2..degree. Pickles by value."""

    @property
    def degree(self) -> int: ...
    @property
    def order(self) -> int: ...
    def __init__(self, C: npt.ArrayLike, S: npt.ArrayLike, degree: int, order: int) -> None: ...
    def potential(self, positions: _Rows, threads: int = 1, total: bool = False) -> _Array:
        """U at each row: shape (k,)."""
    def acceleration(self, positions: _Rows, threads: int = 1, total: bool = False) -> _Array:
        """a = grad U at each row: shape (k, 3)."""
    def jacobian(self, positions: _Rows, threads: int = 1, total: bool = False) -> _Array:
        """J at each row, J[i, j, k] = d a_j / d x_k: shape (k, 3, 3)."""
    def potential_acceleration_jacobian(
        self, positions: _Rows, threads: int = 1, total: bool = False
    ) -> tuple[_Array, _Array, _Array]:
        """(U, a, J) from one order-2 evaluation: shapes (k,), (k, 3), (k, 3, 3)."""
    def adjoint(self, positions: _Rows, multipliers: _Rows, threads: int = 1, total: bool = False) -> tuple[_Array, _Array]:
        """(g, H) with g = J^T l and H = d^2 (l . a) / dx^2 for the multipliers l of each
        row: shapes (k, 3), (k, 3, 3)."""
    def third_derivatives(self, positions: _Rows, threads: int = 1, total: bool = False) -> _Array:
        """T[i, j, m, q] = d^3 U / dx_j dx_m dx_q at each row from one order-3 evaluation, the
        numbers of adjoint's H with the unit multipliers e_j: shape (k, 3, 3, 3)."""

def threads_for(threads: int, tasks: int | None = None) -> int:
    """The threads a call with ``threads=`` gets over ``tasks`` pieces of work that may run
    apart (rows of a batch, latitudes of a grid; None for no cap by work): 0 for every CPU
    the process may run on (its affinity mask), else ``threads``, never more than those CPUs
    nor than ``tasks``, at least 1. TypeError for anything but an integer (a bool included),
    ValueError for a negative count or one above 2**31 - 1."""

simd_target: str
"""The instruction set the kernel runs on here: "baseline", "avx2" or "avx512" (chosen at
import from the processor, or by the environment variable KESTRINE_SIMD)."""

# Grids of circles of latitude on one sphere of radius `radius` (reference radii), or at
# one radius per latitude (`radius` an array of them): the
# Legendre columns once per latitude, the orders summed per longitude. `quantity` is
# "potential" or "acceleration"; latitudes and longitudes are given by their sines and
# cosines.
def grid(
    model: Harmonics,
    quantity: str,
    sin_latitude: _Rows,
    cos_latitude: _Rows,
    radius: float | _Rows,
    cos_longitude: _Rows,
    sin_longitude: _Rows,
    total: bool = False,
    threads: int = 1,
) -> _Array:
    """U (i, j) or a (i, j, 3) at every latitude i and longitude j, the sum over orders by
    a recurrence in longitude."""

def grid_order_sums(
    model: Harmonics,
    quantity: str,
    sin_latitude: _Rows,
    cos_latitude: _Rows,
    radius: float | _Rows,
    threads: int = 1,
) -> _Array:
    """The Fourier coefficients in longitude of each latitude: shape (latitudes, order + 1,
    2 or 6), cos and sin parts of U, or of R, Phi, Lambda."""

def grid_assemble(
    quantity: str,
    sin_latitude: _Rows,
    cos_latitude: _Rows,
    radius: float | _Rows,
    cos_longitude: _Rows,
    sin_longitude: _Rows,
    longitude_sums: _Rows,
    total: bool = False,
) -> _Array:
    """The grid from the sums over orders at each longitude, of shape (latitudes, 1 or 3,
    longitudes)."""

class PointGravity:
    """One position per call, in the units of its scales: the batch path's numbers, checked
    once when made."""

    def __init__(
        self,
        model: Harmonics,
        total: bool,
        length: float,
        potential_scale: float,
        acceleration_scale: float,
        jacobian_scale: float,
    ) -> None: ...
    def fast_methods(
        self,
    ) -> tuple[
        Callable[[_Rows], float],
        Callable[..., _Array],
        Callable[[_Rows], tuple[_Array, _Array]],
    ]:
        """(potential(position), acceleration(position, out=None),
        acceleration_jacobian(position)) bound to this object."""

class OrbitRightHandSide:
    """d(r, v)/dt in an inertial frame, its Jacobian and the variational equations, for one
    state per call."""

    def __init__(
        self,
        gravity: PointGravity,
        rate: float,
        angle_at_epoch: float,
        epoch: float,
        left: _Rows | None = None,
        right: _Rows | None = None,
    ) -> None: ...
    def matrix(self, t: float) -> _Array:
        """A(t), (3, 3)."""
    def fast_methods(
        self,
    ) -> tuple[
        Callable[[float, _Rows], _Array],
        Callable[[float, _Rows], _Array],
        Callable[[float, _Rows], _Array],
    ]:
        """(fun(t, y) -> (6,), jac(t, y) -> (6, 6), variational(t, y) -> (42,)) bound to
        this object."""

class ForceModelRightHandSide:
    """A force model's d(r, v)/dt, its Jacobian and the variational equations: the field's
    right-hand side, the tides' coefficient changes and the third bodies, what changes with t
    (the rotation, the bodies, the IERS table's values, the tides' arguments and sums) formed
    once per t in compiled code; one thread at a time."""

    def __init__(
        self,
        field: OrbitRightHandSide,
        tides: dict[str, object] | None,
        ephemeris: Ephemeris,
        gm: list[float],
        pulling: list[int],
        tdb_1: float,
        tdb_2: float,
        refuse: Callable[[float], object],
    ) -> None: ...
    def fast_methods(
        self,
    ) -> tuple[
        Callable[[float, _Rows], _Array],
        Callable[[float, _Rows], _Array],
        Callable[[float, _Rows], _Array],
    ]:
        """(fun(t, y) -> (6,), jac(t, y) -> (6, 6), variational(t, y) -> (42,)) bound to
        this object."""

class CoefficientChanges:
    """Changes of the coefficients of degrees 2 to 4 for one epoch at a time (the tides'),
    in an inertial frame: the harmonic terms of a degree-4 model of this object's own, with
    the scales of the one-position evaluator. ``set`` overwrites the model: one object
    serves one thread at a time."""

    def __init__(self, radius: float, acceleration_scale: float, jacobian_scale: float) -> None: ...
    def set(self, delta_C: _Rows, delta_S: _Rows) -> None:
        """Takes the (5, 5) changes of an epoch (degree n, order m at [n, m]); finite."""
    def acceleration(self, A: _Rows, r: _Rows) -> _Array:
        """A a_b(A^T r), (3,), m/s^2, for the (3, 3) rotation A and the (3,) position r."""
    def acceleration_jacobian(self, A: _Rows, r: _Rows) -> tuple[_Array, _Array]:
        """(A a_b(A^T r), A J_b A^T): (3,) m/s^2 and (3, 3) 1/s^2."""

class CoefficientRows:
    """The compiled reader of coefficient rows (ICGEM or SHADR), fed chunks of bytes; it
    stops at the first line that is not a well-formed row (defect_line). `layout` is
    "icgem" or "shadr", `value_count` 2 (C, S) or 4 (with their sigmas)."""

    @property
    def defect_line(self) -> int:
        """The number of the line that stopped the reader, 0 while none has."""

    def __init__(self, layout: str, value_count: int, first_line: int) -> None: ...
    def restart(self, layout: str, value_count: int, first_line: int) -> None:
        """Start again on another file, as a new reader would."""
    def feed(self, chunk: bytes) -> bool:
        """Read the complete lines of a chunk; False once a line stops it."""
    def finish(self) -> bool:
        """The end of the input; False at a last line without its line end."""
    def take_static(self) -> tuple[npt.NDArray[np.int64], npt.NDArray[np.int64], _Array]:
        """(degrees, orders, values (k, value_count)) of the static rows read since the last
        call."""
    def timed_rows(self) -> dict[str, object]:
        """The time-variable rows read so far: key names, degree, order, line, the values
        and the epoch and period fields (NaN past extra_count)."""

class Ephemeris:
    """Geocentric positions (m) of bodies from the Chebyshev records of a JPL ephemeris
    (kestrine_harmonics.ephemeris makes them). A table is (series, data, records,
    record_stride, count, start, length): series "package_days" or "spk_seconds", data a
    C-contiguous float64 array kept alive here; earth is (barycentre table, offset table,
    weight): the Earth = barycentre - weight * offset; a body is (table, less, less_table),
    less "earth", "table" or "nothing"."""

    @property
    def body_count(self) -> int: ...
    def __init__(
        self,
        tables: list[tuple[str, _Array, int, int, int, float, float]],
        earth: tuple[int, int, float],
        bodies: list[tuple[int, str, int]],
    ) -> None: ...
    def positions(self, tdb1: float, tdb2: float) -> _Array | None:
        """The (n, 3) positions at the TDB tdb1 + tdb2 (a two-part Julian date), or None
        outside a table."""

# The (k, 3) accelerations by point masses at bodies (n, 3) with GM gm (n,) in the
# Earth-centred frame, the indirect term included; with jacobian, also the (k, 3, 3)
# Jacobians.
@overload
def third_body_accelerations(bodies: _Rows, gm: npt.ArrayLike, positions: _Rows, jacobian: Literal[False]) -> _Array: ...
@overload
def third_body_accelerations(
    bodies: _Rows, gm: npt.ArrayLike, positions: _Rows, jacobian: Literal[True]
) -> tuple[_Array, _Array]: ...
@overload
def third_body_accelerations(
    bodies: _Rows, gm: npt.ArrayLike, positions: _Rows, jacobian: bool
) -> _Array | tuple[_Array, _Array]: ...

class SolidTide:
    """The solid Earth tide's two steps and its permanent part with Love numbers and tides
    taken once (copied into the object)."""

    def __init__(
        self,
        love_real: npt.ArrayLike,
        love_imaginary: npt.ArrayLike,
        love_plus: npt.ArrayLike,
        orders: npt.ArrayLike,
        multipliers: npt.ArrayLike,
        cosine: npt.ArrayLike,
        sine: npt.ArrayLike,
    ) -> None: ...
    def changes(
        self,
        bodies: _Rows,
        gm_ratios: npt.ArrayLike,
        radius: float,
        sidereal_angle: float | None,
        delaunay: npt.ArrayLike,
        permanent: float,
    ) -> tuple[_Array, _Array]:
        """(delta_C, delta_S), (5, 5): step 1, step 2 at theta_g + pi = sidereal_angle
        unless it is None, and the permanent part taken from dC20."""

def greenwich_mean_sidereal_time(ut1_1: float, ut1_2: float, tt_1: float, tt_2: float) -> float:
    """The Greenwich mean sidereal time of IAU 2006, radians in [0, 2 pi), at UT1 and TT as
    two-part Julian dates (ERFA's gmst06)."""

def delaunay_arguments(centuries: float) -> _Array:
    """l, l', F, D, Omega (5, radians in [0, 2 pi)) at Julian centuries of TT since J2000."""

def solid_tide_step_one(
    bodies: _Rows,
    gm_ratios: npt.ArrayLike,
    radius: float,
    love_real: npt.ArrayLike,
    love_imaginary: npt.ArrayLike,
    love_plus: npt.ArrayLike,
) -> tuple[_Array, _Array]:
    """The step-1 changes (5, 5) of C and S by bodies at Earth-fixed positions (k, 3), m, with
    GM over the field's gm_ratios (k,), for the reference radius (m); the Love numbers of the
    terms (2,0) (2,1) (2,2) (3,0) (3,1) (3,2) (3,3) and k+_20, k+_21, k+_22."""

def solid_tide_step_two(
    orders: npt.ArrayLike,
    multipliers: npt.ArrayLike,
    cosine: npt.ArrayLike,
    sine: npt.ArrayLike,
    sidereal_angle: float,
    delaunay: npt.ArrayLike,
) -> _Array:
    """The step-2 sums (dC20, dC21, dS21, dC22, dS22) of k tides (orders (k,), Delaunay
    multipliers (k, 5), amplitudes of cos and sin (5, k)) at theta_g + pi and the Delaunay
    arguments (5,)."""
