"""A field's potential, acceleration and derivatives over numpy arrays of positions.

Body-fixed positions go in, as one (3,) position or a (k, 3) array of them; the results
are total (the central term GM/r and the harmonic terms of degree 2 up to the truncation,
``total=True``, the default) or perturbing (the harmonic terms alone, ``total=False``).
Degree 1 is left out in both (it vanishes in a frame centred on the body's mass).

Units: ``units="si"`` (the default) takes metres and gives, for U the potential
(+GM/r for the central term), a = grad U and the multipliers l (passed through, so the
adjoint results carry their units)

    U   = GM / R    u(r / R)                      m^2/s^2
    a   = GM / R^2  grad u(r / R)                 m/s^2
    J   = GM / R^3  d grad u / d rho              1/s^2,      J[..., j, k] = d a_j / d r_k
    g   = GM / R^3  J(r / R)^T l                  1/s^2 per unit of l
    H   = GM / R^4  d^2 (l . grad u) / d rho^2    1/(m s^2) per unit of l

with u the potential in field units (GM = 1, R = 1) and rho = r / R, which
``units="field"`` gives directly, for positions in reference radii. The harmonic terms
come from the compiled kernel and are, in field units, the toolkit function's numbers bit
for bit; their SI values are the same products as :class:`SIAcceleration`'s. The central
term is added in the same compiled pass (J and H stay exactly symmetric).
"""

import weakref

from . import checks

UNITS = ("si", "field")
# field -> {(degree, order): compiled model}. Fields are immutable, so a model once built
# and checked serves every later call; the entry goes with the field.
_models = weakref.WeakKeyDictionary()


def compiled_model(field, degree, order):
    """The compiled kernel model of ``field`` truncated at (degree, order), checked once."""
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

    Body-fixed positions in; total (``total=True``, the default: GM/r plus the harmonic
    terms of degree 2..``degree``, order 0..min(n, ``order``)) or perturbing
    (``total=False``: the harmonic terms alone) out. ``degree`` defaults to the field's
    maximum and ``order`` to ``degree``. Every method takes ``units`` ("si", the
    default, or "field") and ``threads`` (1 by default; 0 for every core), and returns
    arrays with the leading (k,) of the positions, or none for one (3,) position.
    Pickles by value: the field and the settings travel, the compiled model is rebuilt.
    """

    def __init__(self, field, degree=None, order=None, total=True):
        self.field = field
        self.degree, self.order = checks.truncation(field.max_degree, degree, order)
        self.total = bool(total)
        self._model = compiled_model(field, self.degree, self.order)
        self._units_suspicion = checks.units_suspicion(field.gm, field.radius)

    def __reduce__(self):
        return (HarmonicGravity, (self.field, self.degree, self.order, self.total))

    def __repr__(self):
        kind = "total" if self.total else "perturbing"
        return f"<HarmonicGravity {self.field.name} degree {self.degree} order {self.order}, {kind}>"

    def potential(self, positions, units="si", threads=1):
        """U at body-fixed positions; total (with GM/r) unless made with total=False."""
        rows, single, scale = self._prepare(positions, units)
        return self._result(self._model.potential(rows, threads, self.total), single, scale, 1)

    def acceleration(self, positions, units="si", threads=1):
        """a = grad U at body-fixed positions, shape (3,) or (k, 3); total unless made with
        total=False."""
        rows, single, scale = self._prepare(positions, units)
        return self._result(self._model.acceleration(rows, threads, self.total), single, scale, 2)

    def jacobian(self, positions, units="si", threads=1):
        """J = da/dr at body-fixed positions, shape (3, 3) or (k, 3, 3), row = acceleration
        component; total unless made with total=False."""
        rows, single, scale = self._prepare(positions, units)
        return self._result(self._model.jacobian(rows, threads, self.total), single, scale, 3)

    def potential_acceleration_jacobian(self, positions, units="si", threads=1):
        """(U, a, J) at body-fixed positions from one evaluation each (U may differ from
        :meth:`potential`'s in the last bit: it comes from the second-order evaluation);
        total unless made with total=False."""
        rows, single, scale = self._prepare(positions, units)
        U, a, J = self._model.potential_acceleration_jacobian(rows, threads, self.total)
        return tuple(self._result(v, single, scale, power) for v, power in ((U, 1), (a, 2), (J, 3)))

    def adjoint_gradient(self, positions, multipliers, units="si", threads=1):
        """g = J^T l at body-fixed positions, one multiplier vector l per position; total
        unless made with total=False."""
        return self.adjoint(positions, multipliers, units, threads)[0]

    def adjoint_hessian(self, positions, multipliers, units="si", threads=1):
        """H = d^2 (l . a) / dr^2 at body-fixed positions, shape (3, 3) or (k, 3, 3); total
        unless made with total=False."""
        return self.adjoint(positions, multipliers, units, threads)[1]

    def adjoint(self, positions, multipliers, units="si", threads=1):
        """(g, H), the adjoint gradient and Hessian at body-fixed positions, from one
        evaluation per position; total unless made with total=False."""
        rows, single, scale = self._prepare(positions, units)
        lam = checks.multipliers(multipliers, rows, single)
        g, H = self._model.adjoint(rows, lam, threads, self.total)
        return self._result(g, single, scale, 3), self._result(H, single, scale, 4)

    def _prepare(self, positions, units):
        """Positions in field units as (k, 3) rows, whether one (3,) position came, and
        whether results are scaled to SI."""
        rows, single = checks.positions(positions)
        if units == "si":
            if self._units_suspicion:
                checks.warn(self._units_suspicion, checks.UnitsWarning)
            rows = rows / self.field.radius
            checks.inner_positions(rows, self.field.radius)
            return rows, single, True
        if units == "field":
            return rows, single, False
        raise ValueError(f"units must be one of {', '.join(map(repr, UNITS))}, not {units!r}")

    def _result(self, values, single, scale, radius_power):
        if scale:
            values = self.field.gm / self.field.radius**radius_power * values
        return values[0] if single else values
