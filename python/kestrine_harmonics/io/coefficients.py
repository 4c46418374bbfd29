"""The coefficient table a reader fills row by row, and the conversion to full normalisation.

A truncated read (``max_degree`` below the file's) stops early by this rule: it stops
at the first row of degree above ``max_degree`` that comes after every pair (n, m) the
field can hold up to ``max_degree`` has been listed. Any later row for one of those
pairs would be a second row for its pair, which the whole read refuses, so stopping
there never drops a row that the whole read would take; the rule needs no assumption
on the order of the rows. A file in degree order stops right after degree
``max_degree``; a file in order of orders (all m = 0 first) lists its last pair of
degree up to ``max_degree`` late and is read nearly to its end; a file that leaves
some pair out (many leave out the zero degree-1 terms) is read to its end, since a
row for the missing pair might still follow. The row that ends the read is checked
like any other, so a time-variable row listed after its static row is still seen.
"""

import math
from fractions import Fraction

import numpy as np


def fully_normalised(value, degree, order):
    """Convert an unnormalised coefficient of the given degree and order.

    Returns C / N_nm with N_nm^2 = (2 - delta_m0)(2n + 1)(n - m)!/(n + m)!, computed
    as sqrt(C^2 / N_nm^2) in exact rational arithmetic and rounded once before the
    square root: above degree 85 the factorial ratio overflows binary64 and C^2
    underflows, so neither may be formed in floating point.

    Parameters
    ----------
    value : float
        The unnormalised coefficient (or its standard deviation).
    degree, order : int
        n and m.

    Returns
    -------
    float
    """
    if value == 0.0:
        return value
    squared_norm = Fraction(
        (2 - (order == 0)) * (2 * degree + 1) * math.factorial(degree - order),
        math.factorial(degree + order),
    )
    return math.copysign(math.sqrt(Fraction(value) ** 2 / squared_norm), value)


class CoefficientTable:
    """Coefficient arrays being filled, with the line that listed each (n, m).

    ``file_degree`` and ``max_order`` bound what a row may list; rows of degree above
    ``kept_degree`` are checked but not kept. ``first_degree`` is the lowest degree the
    format lists (0, or 1 where the header gives the central term).
    """

    def __init__(self, file_degree, kept_degree, with_sigmas, max_order=None, first_degree=0):
        self.file_degree = file_degree
        self.kept_degree = kept_degree
        self.max_order = file_degree if max_order is None else max_order
        self.with_sigmas = with_sigmas
        self.first_degree = first_degree
        shape = (kept_degree + 1, kept_degree + 1)
        self.C = np.zeros(shape)
        self.S = np.zeros(shape)
        self.sigma_C = np.zeros(shape) if with_sigmas else None
        self.sigma_S = np.zeros(shape) if with_sigmas else None
        # Line number of the row that listed (n, m); 0 for none yet.
        self.listed_at = np.zeros((file_degree + 1, self.max_order + 1), dtype=np.int64)
        # Flat views for the row-by-row reader: an element of a memoryview is set and
        # read several times faster than an element of an array.
        self._listed = memoryview(self.listed_at.reshape(-1))
        self._kept = [None if a is None else memoryview(a.reshape(-1)) for a in (self.C, self.S, self.sigma_C, self.sigma_S)][
            : 4 if with_sigmas else 2
        ]
        self.kept_pairs_missing = sum(min(n, self.max_order) + 1 for n in range(first_degree, kept_degree + 1))
        self.finished = False

    def problem(self, degree, order):
        """What is wrong with a row for (degree, order) at this point, or None.

        Parameters
        ----------
        degree, order : int
            The row's n and m.

        Returns
        -------
        str or None
        """
        if order > degree:
            return f"order {order} above degree {degree}"
        if degree > self.file_degree:
            return f"degree {degree} above max_degree {self.file_degree}"
        if order > self.max_order:
            return f"order {order} above the header's order {self.max_order}"
        first = self._listed[degree * (self.max_order + 1) + order]
        if first:
            return f"second row for degree {degree}, order {order} (first at line {first})"
        return None

    def store(self, degree, order, values, line_number, convert=None):
        """Store one row (C, S[, sigma_C, sigma_S]); returns what is wrong with it, or None.

        Parameters
        ----------
        degree, order : int
            The row's n and m.
        values : sequence of float
            C, S[, sigma_C, sigma_S].
        line_number : int
            Where the row is, for a later second row's message.
        convert : callable, optional
            ``convert(value, degree, order)``, applied to every value once the row's
            degree and order are known to be in range (the conversion to full
            normalisation takes factorials of them).

        Returns
        -------
        str or None
        """
        problem = self.problem(degree, order)
        if problem:
            return problem
        if convert is not None:
            try:
                values = [convert(value, degree, order) for value in values]
            except OverflowError:
                return f"a coefficient of degree {degree}, order {order} normalises to a value beyond the double range"
        self._listed[degree * (self.max_order + 1) + order] = line_number
        if degree > self.kept_degree:
            self.finished = self.kept_pairs_missing == 0
            return None
        self.kept_pairs_missing -= degree >= self.first_degree
        index = degree * (self.kept_degree + 1) + order
        for array, value in zip(self._kept, values):
            array[index] = value
        return None

    def first_missing_pair(self, listed_elsewhere=frozenset()):
        """The first (n, m), in degree order, of degree 2 to the kept degree that no row
        listed, or None. Degree by degree, so that a file cut early costs little however
        high the degree its header declares.

        Parameters
        ----------
        listed_elsewhere : set of tuple of int
            Pairs that count as listed though no row of this table gave them.

        Returns
        -------
        tuple of int or None
        """
        for degree in range(2, self.kept_degree + 1):
            listed = self.listed_at[degree, : min(degree, self.max_order) + 1]
            if not listed.all():
                for order in np.flatnonzero(listed == 0).tolist():
                    if (degree, order) not in listed_elsewhere:
                        return degree, order
        return None

    def any_listed(self):
        """Whether any row was listed.

        Returns
        -------
        bool
        """
        return bool(self.listed_at.any())

    def store_block(self, degrees, orders, values, convert=None):
        """Store many rows at once; returns False, storing nothing, if any is wrong.

        Applies the early stop: the rows after the one that finishes the table are
        neither checked nor stored. ``convert(value, degree, order)`` is applied to
        every value kept. The rows are marked as listed at line -1: a later defect is
        reported by the row-by-row reader, which has the line numbers.

        Parameters
        ----------
        degrees, orders : numpy.ndarray
            The rows' n and m.
        values : numpy.ndarray
            (rows, 2 or 4) values.
        convert : callable, optional
            Applied to every value kept.

        Returns
        -------
        bool
        """
        end = self._rows_until_finished(degrees)
        degrees, orders, values = degrees[:end], orders[:end], values[:end]
        if not np.all(np.isfinite(values)) or np.any(orders > degrees) or np.any(degrees > self.file_degree):
            return False
        if np.any(orders > self.max_order):
            return False
        flat = degrees * (self.max_order + 1) + orders
        if np.any(self.listed_at.reshape(-1)[flat]) or not _all_different(flat):
            return False
        kept = degrees <= self.kept_degree
        all_kept = bool(kept.all())  # a whole read: no copies of the block
        n, m, kept_values = (degrees, orders, values) if all_kept else (degrees[kept], orders[kept], values[kept])
        if convert is not None:
            try:
                kept_values = np.array(
                    [[convert(v, d, o) for v in row] for row, d, o in zip(kept_values.tolist(), n.tolist(), m.tolist())]
                ).reshape(kept_values.shape)
            except OverflowError:
                return False
        self.listed_at.reshape(-1)[flat] = -1
        self.kept_pairs_missing -= int(np.count_nonzero(kept & (degrees >= self.first_degree)))
        self.finished = end > 0 and degrees[-1] > self.kept_degree and self.kept_pairs_missing == 0
        kept_flat = n * (self.kept_degree + 1) + m  # flat indices: faster than index pairs
        for column, array in enumerate(self._kept):
            np.asarray(array)[kept_flat] = kept_values[:, column]
        return True

    def _rows_until_finished(self, degrees):
        """How many of these rows are read: up to the first of degree above the kept
        degree that comes when every kept pair is listed (all of them if none does)."""
        above = np.flatnonzero(degrees > self.kept_degree)
        if not len(above):
            return len(degrees)
        counted = (degrees <= self.kept_degree) & (degrees >= self.first_degree)
        kept_before = np.cumsum(counted)[above]
        finishing = np.flatnonzero(kept_before == self.kept_pairs_missing)
        return int(above[finishing[0]]) + 1 if len(finishing) else len(degrees)


def _all_different(indices):
    """Whether no index comes twice; at once for the rows of a file in degree order, which
    come in increasing order."""
    return bool(np.all(indices[1:] > indices[:-1])) or len(np.unique(indices)) == len(indices)
