"""A static spherical-harmonic gravity field and its toolkit functions."""

from dataclasses import dataclass, fields
from typing import Optional

import numpy as np

from . import checks
from .gravity import HarmonicGravity
from .units import SIAcceleration


@dataclass(frozen=True, eq=False)
class GravityField:
    """A gravity field given by fully normalised spherical-harmonic coefficients.

    The potential at radius r, geocentric latitude phi and longitude lambda is

        V = GM / r  sum_{n=0}^{N} (R / r)^n  sum_{m=0}^{n}
                Pbar_nm(sin phi) (C[n, m] cos m lambda + S[n, m] sin m lambda),

    with Pbar_nm the fully normalised associated Legendre functions (no
    Condon-Shortley phase). ``C`` and ``S`` are read-only square arrays of
    ``max_degree + 1`` rows; ``sigma_C`` and ``sigma_S`` hold the standard deviations
    when the source gave them, else None. ``gm`` is in m^3/s^2, ``radius`` in metres.
    """

    name: str
    gm: float
    radius: float
    max_degree: int
    tide_system: str
    C: np.ndarray
    S: np.ndarray
    sigma_C: Optional[np.ndarray] = None
    sigma_S: Optional[np.ndarray] = None

    def __post_init__(self):
        # The field keeps read-only copies, so neither the caller nor a user of the
        # field can change the coefficients of functions built from it.
        shape = (self.max_degree + 1, self.max_degree + 1)
        for name in ("C", "S", "sigma_C", "sigma_S"):
            if getattr(self, name) is None:
                continue
            array = np.array(getattr(self, name), dtype=float)
            if array.shape != shape:
                raise ValueError(f"{name} must be an array of shape {shape}, not {array.shape}")
            array.setflags(write=False)
            object.__setattr__(self, name, array)

    def __reduce__(self):
        # Through the constructor, so that an unpickled field holds read-only copies too.
        return (type(self), tuple(getattr(self, field.name) for field in fields(self)))

    @classmethod
    def from_arrays(cls, gm, radius, C, S, *, name="unnamed", tide_system="unknown", sigma_C=None, sigma_S=None):
        """A field from coefficient arrays got elsewhere.

        ``C`` and ``S`` are square arrays of fully normalised coefficients, degree n and
        order m at ``[n, m]``; their number of rows fixes ``max_degree``. ``gm`` (m^3/s^2)
        and ``radius`` (m) must be positive and finite. The field keeps read-only copies.
        """
        for what, value in (("gm", gm), ("radius", radius)):
            if not (np.isfinite(value) and value > 0.0):
                raise ValueError(f"{what} must be positive and finite, not {value!r}")
        shape = np.shape(C)
        if len(shape) != 2 or shape[0] != shape[1] or shape[0] == 0:
            raise ValueError(f"C must be a square array with one row per degree, not of shape {shape}")
        return cls(name, float(gm), float(radius), shape[0] - 1, tide_system, C, S, sigma_C, sigma_S)

    def to_tide_system(self, tide_system):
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

    def zonal_j(self, degree):
        """The unnormalised zonal coefficient J_n = -C_n0 = -sqrt(2n + 1) Cbar_n0."""
        return -np.sqrt(2 * degree + 1) * self.C[degree, 0]

    def acceleration_function(self, degree=None, order=None):
        """The toolkit function of the terms of degree 2..``degree``, order 0..``order``.

        It maps a position in units of ``radius`` to the perturbing acceleration
        +grad(V - GM / r) in units of GM / radius^2, without the central term and
        degree 1. ``degree`` defaults to ``max_degree`` and ``order`` to ``degree``.
        """
        # Imported here so that reading and inspecting fields works without the
        # compiled module and its toolkit.
        import kestrine_harmonics_native

        degree, order = checks.truncation(self.max_degree, degree, order)
        checks.coefficients(self.C, self.S)
        return kestrine_harmonics_native.acceleration_function(self.C, self.S, degree, order)

    def si_acceleration(self, degree=None, order=None):
        """The same terms as :meth:`acceleration_function`, in metres and seconds."""
        degree, order = checks.truncation(self.max_degree, degree, order)
        function = self.acceleration_function(degree, order)
        suspicion = checks.units_suspicion(self.gm, self.radius)
        if suspicion:
            checks.warn(suspicion, checks.UnitsWarning)
        return SIAcceleration(function, self.gm, self.radius, source=(self, degree, order))

    # Evaluation over numpy arrays, by the compiled kernel alone (no toolkit needed). Each
    # method takes one body-fixed (3,) position or a (k, 3) array of them; see
    # HarmonicGravity for the units and the shapes of the results.

    def gravity(self, degree=None, order=None, total=True):
        """The :class:`HarmonicGravity` of this field: body-fixed positions in; total
        (GM/r plus degrees 2..``degree``, the default) or perturbing (``total=False``) out."""
        # Kept in the instance (not a field of the dataclass: neither compared, shown nor
        # pickled), since the coefficients never change.
        evaluations = self.__dict__.setdefault("_evaluations", {})
        key = (degree, order, total)
        gravity = evaluations.get(key)
        if gravity is None:
            gravity = evaluations[key] = HarmonicGravity(self, degree, order, total)
        return gravity

    def potential(self, positions, degree=None, order=None, total=True, units="si", threads=1):
        """U at body-fixed positions, in m^2/s^2 (``units="si"``, positions in m) or in
        GM/R (``units="field"``, positions in R); total (with GM/r) unless ``total=False``."""
        return self.gravity(degree, order, total).potential(positions, units, threads)

    def acceleration(self, positions, degree=None, order=None, total=True, units="si", threads=1):
        """a = grad U at body-fixed positions, body-fixed, in m/s^2 (or GM/R^2 in field
        units); total (with -GM r/|r|^3) unless ``total=False``."""
        return self.gravity(degree, order, total).acceleration(positions, units, threads)

    def jacobian(self, positions, degree=None, order=None, total=True, units="si", threads=1):
        """da/dr at body-fixed positions, (3, 3) or (k, 3, 3), row = acceleration component,
        in 1/s^2 (or GM/R^3); total unless ``total=False``."""
        return self.gravity(degree, order, total).jacobian(positions, units, threads)

    def adjoint_gradient(self, positions, multipliers, degree=None, order=None, total=True, units="si", threads=1):
        """l^T da/dr for one multiplier vector l per body-fixed position; total unless
        ``total=False``."""
        return self.gravity(degree, order, total).adjoint_gradient(positions, multipliers, units, threads)

    def adjoint_hessian(self, positions, multipliers, degree=None, order=None, total=True, units="si", threads=1):
        """d^2 (l . a)/dr^2 for one multiplier vector l per body-fixed position; total
        unless ``total=False``."""
        return self.gravity(degree, order, total).adjoint_hessian(positions, multipliers, units, threads)
