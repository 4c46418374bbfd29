# The compiled kernel over (k, 3) numpy arrays, in field units (GM = 1, R = 1): positions
# in reference radii, row i of every result for row i of the positions. total=True adds
# the central term 1/r to the harmonic terms of degree 2..degree. A row the kernel refuses
# (zero, non-finite or overflowing radius) raises ValueError naming the lowest such row.

import numpy as np
import numpy.typing as npt

_Rows = npt.ArrayLike
_Array = npt.NDArray[np.float64]

class Harmonics:
    """A validated model: coefficients C[n, m], S[n, m] and the truncation degree and
    order; evaluations read degrees 2..degree. Pickles by value."""

    degree: int
    order: int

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
    def adjoint(
        self, positions: _Rows, multipliers: _Rows, threads: int = 1, total: bool = False
    ) -> tuple[_Array, _Array]:
        """(g, H) with g = J^T l and H = d^2 (l . a) / dx^2 for the multipliers l of each
        row: shapes (k, 3), (k, 3, 3)."""
