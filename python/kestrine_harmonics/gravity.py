"""A field's potential, acceleration and derivatives over numpy arrays of positions.

Body-fixed positions go in, as one (3,) position or a (k, 3) array of them; the results
are total (the central term GM/r and the harmonic terms of degree 2 up to the truncation,
``total=True``, the default) or perturbing (the harmonic terms alone, ``total=False``).
Degree 1 is left out in both (it vanishes in a frame centred on the body's mass).

``units="si"`` (the default) takes metres and gives SI units, ``units="field"`` takes
reference radii and gives field units (GM = 1, R = 1); :mod:`kestrine_harmonics.units`
has the factors between them. The harmonic terms come from the compiled kernel and are,
in field units, the toolkit function's numbers bit for bit; their SI values are the same
products as :class:`~kestrine_harmonics.SIAcceleration`'s. The central term is added in
the same compiled pass (J and H stay exactly symmetric).

This module alone calls the compiled kernel, :mod:`kestrine_harmonics._kernel`.
"""

import weakref

from . import checks, units
from ._docstrings import shared_parameters

# field -> {(degree, order): compiled model}: the package's one cache. Fields are
# immutable, so a model once built and checked serves every later call; the entry goes
# with the field.
_models = weakref.WeakKeyDictionary()


def compiled_model(field, degree, order):
    """The compiled kernel model of ``field`` truncated at (degree, order), checked once.

    Parameters
    ----------
    field : GravityField
        The field.
    degree, order : int
        The truncation, already checked.

    Returns
    -------
    kestrine_harmonics._kernel.Harmonics
    """
    by_truncation = _models.setdefault(field, {})
    model = by_truncation.get((degree, order))
    if model is None:
        checks.coefficients(field.C, field.S)
        from . import _kernel

        model = _kernel.Harmonics(field.C, field.S, degree, order)
        by_truncation[(degree, order)] = model
    return model


class HarmonicGravity:
    """The gravity of ``field`` truncated at ``degree`` and ``order``, over arrays.

    Every method takes ``units`` ("si", the default, or "field") and ``threads`` (1 by
    default; 0 for every core), and returns arrays with the leading (k,) of the
    positions, or none for one (3,) position. Pickles by value: the field and the
    settings travel, the compiled model is rebuilt.

    Parameters
    ----------
    field : GravityField
        The field.
    degree : int, optional
        The highest degree, 2 to the field's maximum (the default).
    order : int, optional
        The highest order, 0 to ``degree`` (the default).
    total : bool, optional
        True (the default) for GM/r plus the harmonic terms of degree 2..``degree``,
        order 0..min(n, ``order``); False for the harmonic terms alone.
    """

    def __init__(self, field, degree=None, order=None, total=True):
        self.field = field
        self.degree, self.order = checks.truncation(field.max_degree, degree, order)
        self.total = checks.flag(total, "total")
        self._model = compiled_model(field, self.degree, self.order)
        self._units_suspicion = checks.units_suspicion(field.gm, field.radius)

    def __reduce__(self):
        return (HarmonicGravity, (self.field, self.degree, self.order, self.total))

    def __repr__(self):
        kind = "total" if self.total else "perturbing"
        return f"<HarmonicGravity {self.field.name} degree {self.degree} order {self.order}, {kind}>"

    @shared_parameters
    def potential(self, positions, units="si", threads=1):
        """The potential U (+GM/r for the central term).

        Parameters
        ----------
        {evaluation}

        Returns
        -------
        float or numpy.ndarray
            U, m^2/s^2 (or GM/R): a number, or shape (k,).
        """
        rows, single, si = self._rows(positions, units)
        return self._result("potential", self._model.potential(rows, threads=threads, total=self.total), single, si)

    @shared_parameters
    def acceleration(self, positions, units="si", threads=1):
        """The acceleration a = grad U, body-fixed.

        Parameters
        ----------
        {evaluation}

        Returns
        -------
        numpy.ndarray
            a, m/s^2 (or GM/R^2): shape (3,) or (k, 3).
        """
        rows, single, si = self._rows(positions, units)
        values = self._model.acceleration(rows, threads=threads, total=self.total)
        return self._result("acceleration", values, single, si)

    @shared_parameters
    def jacobian(self, positions, units="si", threads=1):
        """The Jacobian J = da/dr, row = acceleration component.

        Parameters
        ----------
        {evaluation}

        Returns
        -------
        numpy.ndarray
            J, 1/s^2 (or GM/R^3): shape (3, 3) or (k, 3, 3).
        """
        rows, single, si = self._rows(positions, units)
        return self._result("jacobian", self._model.jacobian(rows, threads=threads, total=self.total), single, si)

    @shared_parameters
    def potential_acceleration_jacobian(self, positions, units="si", threads=1):
        """U, a and J from one evaluation per position (U may differ from
        :meth:`potential`'s in the last bit: it comes from the second-order evaluation).

        Parameters
        ----------
        {evaluation}

        Returns
        -------
        tuple of numpy.ndarray
            (U, a, J), as :meth:`potential`, :meth:`acceleration` and :meth:`jacobian`.
        """
        rows, single, si = self._rows(positions, units)
        results = self._model.potential_acceleration_jacobian(rows, threads=threads, total=self.total)
        quantities = ("potential", "acceleration", "jacobian")
        return tuple(self._result(quantity, values, single, si) for quantity, values in zip(quantities, results))

    @shared_parameters
    def adjoint_gradient(self, positions, multipliers, units="si", threads=1):
        """The adjoint gradient g = J^T l, one multiplier vector l per position.

        Parameters
        ----------
        {adjoint_evaluation}

        Returns
        -------
        numpy.ndarray
            g, 1/s^2 (or GM/R^3) per unit of l: shape (3,) or (k, 3).
        """
        return self.adjoint(positions, multipliers, units, threads)[0]

    @shared_parameters
    def adjoint_hessian(self, positions, multipliers, units="si", threads=1):
        """The adjoint Hessian H = d^2 (l . a) / dr^2, one multiplier vector l per position.

        Parameters
        ----------
        {adjoint_evaluation}

        Returns
        -------
        numpy.ndarray
            H, 1/(m s^2) (or GM/R^4) per unit of l: shape (3, 3) or (k, 3, 3).
        """
        return self.adjoint(positions, multipliers, units, threads)[1]

    @shared_parameters
    def adjoint(self, positions, multipliers, units="si", threads=1):
        """The adjoint gradient and Hessian from one evaluation per position.

        Parameters
        ----------
        {adjoint_evaluation}

        Returns
        -------
        tuple of numpy.ndarray
            (g, H), as :meth:`adjoint_gradient` and :meth:`adjoint_hessian`.
        """
        rows, single, si = self._rows(positions, units)
        lam = checks.multipliers(multipliers, rows, single)
        g, H = self._model.adjoint(rows, lam, threads=threads, total=self.total)
        return self._result("adjoint_gradient", g, single, si), self._result("adjoint_hessian", H, single, si)

    def _rows(self, positions, units_name):
        """Positions in field units as (k, 3) rows, whether one (3,) position came, and
        whether the results go to SI."""
        rows, single = checks.positions(positions)
        si = units.checked_units(units_name)
        if si:
            if self._units_suspicion:
                checks.warn(self._units_suspicion, checks.UnitsWarning)
            rows = units.in_radii(rows, self.field.radius)
        return rows, single, si

    def _result(self, quantity, values, single, si):
        if si:
            values = units.si_factor(quantity, self.field.gm, self.field.radius) * values
        return values[0] if single else values
