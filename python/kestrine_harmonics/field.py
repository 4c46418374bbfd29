"""A static spherical-harmonic gravity field and its toolkit functions."""

from __future__ import annotations

from dataclasses import dataclass, fields
from typing import TYPE_CHECKING, Any

import numpy as np
from numpy.typing import ArrayLike, NDArray

from . import checks, toolkit
from ._docstrings import shared_parameters
from .evaluation import CALL, TRUNCATION, evaluation_function
from .geodesy import quantities as _quantities
from .gravity import RETURNS, field_gravity, method_call, takes_multipliers
from .toolkit import SIAcceleration

if TYPE_CHECKING:
    from .gravity import HarmonicGravity
    from .timescales import Epoch


def _check_positive_and_finite(what, value):
    """Raise ValueError unless ``value`` is a positive finite number."""
    if not (np.isfinite(value) and value > 0.0):
        raise ValueError(f"{what} must be positive and finite, not {value!r}")


def _private_copy(name, values, shape):
    """``values`` as a read-only float array of ``shape`` that nobody can make writable.

    The array's memory is an immutable bytes object: ``setflags(write=True)`` fails on the
    array and on its base, so the coefficients that a cached compiled model and a pickle
    are made from stay those the field was given.
    """
    array = np.asarray(values)
    if checks.holds_complex(array.dtype):
        raise TypeError(f"{name} must be real numbers, not complex (dtype {array.dtype})")
    array = np.asarray(array, dtype=float)
    if array.shape != shape:
        raise ValueError(f"{name} must be an array of shape {shape}, not {array.shape}")
    return np.frombuffer(np.ascontiguousarray(array).tobytes(), dtype=float).reshape(shape)


def _delegated(name, summary):
    """GravityField's method ``name``: HarmonicGravity's, for the truncation and kind given."""
    arguments, parameters = ("self", "positions", None), "{field_evaluation}"
    if takes_multipliers(name):
        arguments, parameters = ("self", "positions", "multipliers"), "{field_adjoint_evaluation}"
    evaluate = method_call(name)

    def call(field, positions, multipliers, degree, order, total, units, threads, nan_policy):
        return evaluate(field_gravity(field, degree, order, total), positions, multipliers, units, threads, nan_policy)

    summary = f"{summary}, as :meth:`HarmonicGravity.{name}`."
    qualname = f"GravityField.{name}"
    return evaluation_function(qualname, arguments, call, summary, parameters, RETURNS[name], TRUNCATION + CALL)


@dataclass(frozen=True, eq=False)
class GravityField:
    """A gravity field given by fully normalised spherical-harmonic coefficients.

    Made by the readers (:func:`~kestrine_harmonics.read_icgem`,
    :func:`~kestrine_harmonics.read_shadr`) or by :meth:`from_arrays`.

    The potential at radius r, geocentric latitude phi and longitude lambda is

        V = GM / r  sum_{n=0}^{N} (R / r)^n  sum_{m=0}^{n}
                Pbar_nm(sin phi) (C[n, m] cos m lambda + S[n, m] sin m lambda),

    with Pbar_nm the fully normalised associated Legendre functions (no
    Condon-Shortley phase). ``C`` and ``S`` are read-only square arrays of
    ``max_degree + 1`` rows; ``sigma_C`` and ``sigma_S`` hold the standard deviations
    when the source gave them, else None. ``gm`` is in m^3/s^2, ``radius`` in metres.

    Parameters
    ----------
    name : str
        The model's name.
    gm : float
        The gravitational parameter GM, m^3/s^2.
    radius : float
        The reference radius R, m.
    max_degree : int
        The highest degree N.
    tide_system : str
        The tide system, as the source names it ("unknown" where it does not).
    C, S : array_like
        (N + 1, N + 1) coefficients, degree n and order m at ``[n, m]``.
    sigma_C, sigma_S : array_like, optional
        Their standard deviations, of the same shape.
    """

    name: str
    """The model's name, as the source gives it."""
    gm: float
    """The gravitational parameter GM, m^3/s^2."""
    radius: float
    """The reference radius R, m."""
    max_degree: int
    """The highest degree N; ``C`` and ``S`` have N + 1 rows and columns."""
    tide_system: str
    """The tide system of C[2, 0] as the source names it (an Earth field's "tide_free",
    "zero_tide" or "mean_tide"), "unknown" where it does not."""
    C: np.ndarray
    """The fully normalised cosine coefficients, a read-only (N + 1, N + 1) float64 array,
    dimensionless: degree n and order m at ``C[n, m]`` (the entries with m > n are not
    read), no Condon-Shortley phase, as in the potential above."""
    S: np.ndarray
    """The fully normalised sine coefficients, as ``C`` (``S[n, 0]`` multiplies sin 0 and
    adds nothing)."""
    sigma_C: np.ndarray | None = None
    """The standard deviations of ``C`` as the source gives them (formal or calibrated
    errors), a read-only array of its shape, or None where the source gives none; no
    evaluation reads them."""
    sigma_S: np.ndarray | None = None
    """The standard deviations of ``S``, as ``sigma_C``."""

    def __post_init__(self):
        for what in ("gm", "radius"):
            _check_positive_and_finite(what, getattr(self, what))
        shape = (self.max_degree + 1, self.max_degree + 1)
        for name in ("C", "S", "sigma_C", "sigma_S"):
            if getattr(self, name) is not None:
                object.__setattr__(self, name, _private_copy(name, getattr(self, name), shape))

    def __repr__(self):
        # One line: the arrays are what a reader wants least when printing a field.
        return (
            f"GravityField({self.name!r}, GM {self.gm!r} m^3/s^2, R {self.radius!r} m,"
            f" degree {self.max_degree}, tide system {self.tide_system!r})"
        )

    def __reduce__(self):
        # Through the constructor, so that an unpickled field holds read-only copies too.
        return (type(self), tuple(getattr(self, field.name) for field in fields(self)))

    @classmethod
    def from_arrays(
        cls,
        gm: float,
        radius: float,
        C: ArrayLike,
        S: ArrayLike,
        *,
        name: str = "unnamed",
        tide_system: str = "unknown",
        sigma_C: ArrayLike | None = None,
        sigma_S: ArrayLike | None = None,
    ) -> GravityField:
        """A field from coefficient arrays got elsewhere; it keeps read-only copies.

        Parameters
        ----------
        gm : float
            GM, m^3/s^2, positive and finite.
        radius : float
            The reference radius, m, positive and finite.
        C, S : array_like
            Square arrays of fully normalised coefficients, degree n and order m at
            ``[n, m]``; their number of rows fixes ``max_degree``.
        name : str, optional
            The model's name.
        tide_system : str, optional
            The tide system.
        sigma_C, sigma_S : array_like, optional
            The standard deviations of C and S.

        Returns
        -------
        GravityField
        """
        for what, value in (("gm", gm), ("radius", radius)):
            _check_positive_and_finite(what, value)
        shape = np.shape(C)
        if len(shape) != 2 or shape[0] != shape[1] or shape[0] == 0:
            raise ValueError(f"C must be a square array with one row per degree, not of shape {shape}")
        return cls(name, float(gm), float(radius), shape[0] - 1, tide_system, C, S, sigma_C, sigma_S)

    def to_tide_system(self, tide_system: str) -> GravityField:
        """This field in another tide system (C20 converted, see :mod:`kestrine_harmonics.tides`).

        Parameters
        ----------
        tide_system : str
            ``"tide_free"``, ``"zero_tide"`` or ``"mean_tide"``.

        Returns
        -------
        GravityField
        """
        from .tides import to_tide_system

        return to_tide_system(self, tide_system)

    def solid_earth_tide(
        self,
        epoch: Epoch,
        frequency_dependent: bool = True,
        *,
        moon: ArrayLike | None = None,
        sun: ArrayLike | None = None,
        ephemeris: Any = None,
    ) -> tuple[NDArray[np.float64], NDArray[np.float64]]:
        """The solid Earth tide's changes of this field's coefficients at a UTC epoch.

        IERS Conventions (2010), section 6.2: step 1 (degrees 2 to 4) and, with
        ``frequency_dependent``, step 2, the permanent tide handled by the field's
        ``tide_system`` (see :mod:`kestrine_harmonics.solid_tides`).

        Parameters
        ----------
        epoch : str, datetime.datetime, datetime.date or numpy.datetime64
            A UTC epoch (see :mod:`kestrine_harmonics.timescales`).
        frequency_dependent : bool
            Whether to add step 2 (Tables 6.5a-c).
        moon, sun : array_like, optional
            The Moon's and the Sun's geocentric positions in the GCRS axes, m; from the JPL
            ephemeris where not given.
        ephemeris : None, str, os.PathLike or JplEphemeris
            That ephemeris: DE421 when None, else an SPK file
            (:func:`kestrine_harmonics.ephemeris.load`).

        Returns
        -------
        delta_C, delta_S : numpy.ndarray
            (5, 5) changes of the fully normalised coefficients, degree n and order m at
            ``[n, m]``.
        """
        from .tidal_coefficients import delta_coefficients

        return delta_coefficients(
            self, epoch, moon, sun, True, frequency_dependent, pole=False, ocean_pole=False, ephemeris=ephemeris
        )

    def delta_coefficients(
        self, epoch: Epoch, *, moon: ArrayLike | None = None, sun: ArrayLike | None = None, **terms: Any
    ) -> tuple[NDArray[np.float64], NDArray[np.float64]]:
        """Every tidal change of this field's coefficients at a UTC epoch, summed.

        :func:`kestrine_harmonics.tidal_coefficients.delta_coefficients` of this field:
        the solid Earth tide, the solid Earth pole tide and the ocean pole tide, each
        switchable by the keywords ``solid``, ``frequency_dependent``, ``pole`` and
        ``ocean_pole``, with the ``mean_pole``, ``predicted`` and ``ephemeris`` that it
        takes; the Moon and the Sun (GCRS, m) from the ephemeris where not given.

        Returns
        -------
        delta_C, delta_S : numpy.ndarray
            (5, 5) changes of the fully normalised coefficients.
        """
        from .tidal_coefficients import delta_coefficients

        return delta_coefficients(self, epoch, moon, sun, **terms)

    def zonal_j(self, degree: int) -> float:
        """The unnormalised zonal coefficient J_n = -C_n0 = -sqrt(2n + 1) Cbar_n0.

        Parameters
        ----------
        degree : int
            n.

        Returns
        -------
        float
        """
        return -np.sqrt(2 * degree + 1) * self.C[degree, 0]

    @shared_parameters
    def acceleration_function(self, degree: int | None = None, order: int | None = None) -> Any:
        """The toolkit function of the terms of degree 2..``degree``, order 0..``order``.

        The ASSET toolkit's vector function (CPython 3.10, with the toolkit installed), for
        the toolkit's solver and its expressions: its ``compute(x)`` maps a position ``x``
        in units of ``radius`` to the perturbing acceleration +grad(V - GM / r) in units of
        GM / radius^2, without the central term and degree 1; ``jacobian``,
        ``adjointgradient``, ``adjointhessian`` and ``computeall`` give its derivatives.
        For metres and seconds use :meth:`si_acceleration`; for numpy arrays of positions
        without the toolkit, :meth:`acceleration`.

        Parameters
        ----------
        {truncation}

        Returns
        -------
        kestrine_harmonics_native function
        """
        degree, order = checks.truncation(self.max_degree, degree, order)
        checks.coefficients(self.C, self.S)
        return toolkit.acceleration_function(self.C, self.S, degree, order)

    @shared_parameters
    def si_acceleration(self, degree: int | None = None, order: int | None = None) -> SIAcceleration:
        """The same terms as :meth:`acceleration_function`, in metres and seconds.

        Not a toolkit function: an :class:`SIAcceleration`, a Python object that holds the
        toolkit function (its ``function``) and calls it, scaling positions from metres and
        results to SI units. Its methods are ``acceleration(position)``, ``jacobian``,
        ``adjoint_gradient``, ``adjoint_hessian`` and ``accelerations`` (rows), not the
        toolkit's ``compute``; it cannot enter the toolkit's solver or expressions (give
        those :meth:`acceleration_function`'s function), and it pickles where the toolkit
        function does not. Needs the toolkit, as :meth:`acceleration_function` does.

        Parameters
        ----------
        {truncation}

        Returns
        -------
        SIAcceleration
        """
        degree, order = checks.truncation(self.max_degree, degree, order)
        function = self.acceleration_function(degree, order)
        checks.warn_of_kilometres(self.gm, self.radius)
        return SIAcceleration(function, self.gm, self.radius, source=(self, degree, order))

    # Evaluation over numpy arrays, by the compiled kernel alone (no toolkit needed): each
    # method is HarmonicGravity's, for the truncation and kind given.

    @shared_parameters
    def gravity(self, degree: int | None = None, order: int | None = None, total: bool = True) -> HarmonicGravity:
        """The :class:`HarmonicGravity` of this field.

        Parameters
        ----------
        {truncation}
        {total}

        Returns
        -------
        HarmonicGravity
        """
        return field_gravity(self, degree, order, total)

    potential = _delegated("potential", "The potential U")
    acceleration = _delegated("acceleration", "The acceleration a = grad U, body-fixed")

    def grid(
        self,
        latitudes: ArrayLike,
        longitudes: ArrayLike,
        radius: float | None = None,
        quantity: str = "acceleration",
        degree: int | None = None,
        order: int | None = None,
        total: bool = True,
        threads: int = 1,
        *,
        height: float | None = None,
        ellipsoid: Any = None,
        kind: str | None = None,
        units: str | None = None,
        tide_system: str | None = None,
        as_dataset: bool = False,
    ) -> Any:
        """A quantity at every latitude crossed with every longitude, in one call.

        ``"acceleration"`` and ``"potential"`` are on a sphere of ``radius`` at geocentric
        latitudes (:func:`kestrine_harmonics.grid.grid`); the geodesy quantities
        (``"disturbing_potential"``, ``"gravity_potential"``, ``"geoid_height"``,
        ``"gravity_disturbance"``, ``"gravity_anomaly"``, ``"deflection"``,
        ``"gradient_neu"``) at geodetic latitudes and ``height`` above ``ellipsoid``
        (:func:`kestrine_harmonics.geodetic_grid.geodetic_grid`, where they are defined).

        Parameters
        ----------
        latitudes, longitudes : array_like
            Latitudes (geocentric for "acceleration" and "potential", geodetic for the
            others) and longitudes, degrees (1-D).
        radius : float
            Radius of the sphere, m ("acceleration" and "potential" only).
        quantity : str
            What to evaluate (default "acceleration").
        degree, order : int, optional
            Truncation (defaults: the field's maximum degree, and order = degree;
            "acceleration" and "potential" only).
        total : bool
            With GM/r (the default) or the harmonic terms alone ("acceleration" and
            "potential" only).
        threads : int
            Threads over latitudes (0: every usable CPU).
        height : float, optional
            Height above the ellipsoid, m (default 0; geodesy quantities only).
        ellipsoid : Ellipsoid or str, optional
            The reference ellipsoid (default "WGS84"; geodesy quantities only).
        kind : {"spherical", "free_air"}, optional
            The gravity anomaly's definition (default "spherical").
        units : str, optional
            The unit of a geodesy quantity: "si" by default, "mGal", "arcsec" or "Eotvos"
            (:data:`kestrine_harmonics.geodetic_grid.UNITS`).
        tide_system : str, optional
            The tide system to convert the field to first (geodesy quantities only;
            default: the field's own).
        as_dataset : bool
            Return an ``xarray.Dataset`` (the ``[xarray]`` extra) with latitude and
            longitude coordinates and units attributes, which writes to NetCDF.

        Returns
        -------
        numpy.ndarray or xarray.Dataset
            (nlat, nlon) for the scalars, (nlat, nlon, 3) for the acceleration (body-fixed
            Cartesian, m/s^2), (nlat, nlon, 2) for the deflection (xi, eta) and
            (nlat, nlon, 3, 3) for gradient_neu; within 1e-13 of the largest value of the
            point-wise path.
        """
        from .geodetic_grid import field_grid

        geodetic = {"height": height, "ellipsoid": ellipsoid, "kind": kind, "units": units, "tide_system": tide_system}
        return field_grid(self, latitudes, longitudes, radius, quantity, degree, order, total, threads, geodetic, as_dataset)

    jacobian = _delegated("jacobian", "The Jacobian da/dr, row = acceleration component")
    adjoint_gradient = _delegated("adjoint_gradient", "The adjoint gradient l^T da/dr")
    adjoint_hessian = _delegated("adjoint_hessian", "The adjoint Hessian d^2 (l . a)/dr^2")
    third_derivatives = _delegated("third_derivatives", "The third derivatives d^3 U/dr^3")

    # Gravity as geodesy uses it, at geodetic latitude, longitude and height on a reference
    # ellipsoid: each method is the function of kestrine_harmonics.geodesy.quantities of
    # the same name, for this field.
    gravity_potential = _quantities.field_method(_quantities.gravity_potential)
    gravity_vector = _quantities.field_method(_quantities.gravity_vector)
    disturbing_potential = _quantities.field_method(_quantities.disturbing_potential)
    gravity_disturbance = _quantities.field_method(_quantities.gravity_disturbance)
    gravity_disturbance_vector = _quantities.field_method(_quantities.gravity_disturbance_vector)
    gravity_anomaly = _quantities.field_method(_quantities.gravity_anomaly)
    geoid_height = _quantities.field_method(_quantities.geoid_height)
    height_anomaly = _quantities.field_method(_quantities.height_anomaly)
    deflection = _quantities.field_method(_quantities.deflection)
    gradient_neu = _quantities.field_method(_quantities.gradient_neu)
