"""The harmonic acceleration in SI units.

The toolkit function f works in the units of its field: positions in units of the
reference radius R and accelerations in units of GM / R^2. For a position r in
metres, with rho = r / R:

    a(r)                  = GM / R^2  f(rho)          m/s^2
    da/dr(r)              = GM / R^3  J(rho)          1/s^2
    l^T da/dr(r)          = GM / R^3  g(rho, l)       1/s^2 per unit of l
    d^2 (l . a)/dr^2(r)   = GM / R^4  H(rho, l)       1/(m s^2) per unit of l

where J is the Jacobian of f, g(rho, l) = l^T J(rho) its adjoint gradient and
H(rho, l) = d^2 (l . f)/d rho^2 its adjoint Hessian. Each factor of R beyond GM / R^2
comes from one derivative with respect to r = R rho. The multiplier l is passed
through unchanged, so the adjoint results carry its units.
"""

import numpy as np

from . import checks

LANES = 4


class SIAcceleration:
    """A toolkit function of a field, taking metres and giving m/s^2.

    ``function`` is the field-unit function (for instance from
    ``GravityField.acceleration_function``), ``gm`` the gravitational parameter in
    m^3/s^2 and ``radius`` the field's reference radius in metres. ``source``, the
    (field, degree, order) the function was made from, lets the object pickle: the
    toolkit function itself cannot, so unpickling builds it again from the field.
    """

    def __init__(self, function, gm, radius, source=None):
        self.function = function
        self.gm = gm
        self.radius = radius
        self.source = source

    def __reduce__(self):
        if self.source is None:
            raise TypeError(
                "an SIAcceleration made from a bare toolkit function cannot be pickled;"
                " make it with GravityField.si_acceleration, which can rebuild it"
            )
        return (_from_field, self.source)

    def acceleration(self, position):
        """a(r) = GM / R^2 f(r / R), in m/s^2."""
        return self.gm / self.radius**2 * np.asarray(self.function.compute(self._scaled(position)))

    def accelerations(self, positions):
        """a(r) for each row of a (k, 3) array of positions, k >= 0, evaluated four at a time."""
        scaled = np.asarray(positions, dtype=float) / self.radius
        if scaled.ndim != 2 or scaled.shape[1] != 3:
            raise ValueError(f"positions must be a (k, 3) array, not an array of shape {scaled.shape}")
        checks.inner_positions(scaled, self.radius)
        count = len(scaled)
        # The last block is padded with copies of the last position: padding with zeros
        # would be refused as a zero radius.
        padding = np.repeat(scaled[-1:], -count % LANES, axis=0)
        padded = np.concatenate([scaled, padding])
        results = np.empty_like(padded)
        for start in range(0, len(padded), LANES):
            results[start : start + LANES] = self.function.compute_lanes(padded[start : start + LANES])
        return self.gm / self.radius**2 * results[:count]

    def jacobian(self, position):
        """da/dr = GM / R^3 J(r / R), in 1/s^2; row = acceleration component."""
        return self.gm / self.radius**3 * np.asarray(self.function.jacobian(self._scaled(position)))

    def adjoint_gradient(self, position, multiplier):
        """l^T da/dr = GM / R^3 l^T J(r / R), in 1/s^2 per unit of l."""
        gradient = self.function.adjointgradient(self._scaled(position), self._vector(multiplier))
        return self.gm / self.radius**3 * np.asarray(gradient)

    def adjoint_hessian(self, position, multiplier):
        """d^2 (l . a)/dr^2 = GM / R^4 H(r / R, l), in 1/(m s^2) per unit of l."""
        hessian = self.function.adjointhessian(self._scaled(position), self._vector(multiplier))
        return self.gm / self.radius**4 * np.asarray(hessian)

    def _scaled(self, position):
        scaled = self._vector(position) / self.radius
        checks.inner_positions(scaled.reshape(1, 3), self.radius)
        return scaled

    @staticmethod
    def _vector(values):
        vector = np.asarray(values, dtype=float)
        if vector.shape != (3,):
            raise ValueError(f"expected three components, not an array of shape {vector.shape}")
        return vector


def _from_field(field, degree, order):
    return field.si_acceleration(degree, order)
