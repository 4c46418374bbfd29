"""The solid Earth tides in the geopotential: IERS Conventions (2010), section 6.2.

The Moon and the Sun deform the Earth, and the deformation changes its coefficients of
degrees 2 to 4. The changes are formed in two steps (Petit and Luzum 2010, chapter 6):

Step 1, with the nominal anelastic Love numbers k_nm of Table 6.3 (equation 6.6),

    dC_nm - i dS_nm = k_nm / (2n + 1) sum_j (GM_j / GM) (R / r_j)^(n + 1)
                      Pbar_nm(sin phi_j) exp(-i m lambda_j),        n = 2, 3,

and, from the degree-2 tides, the degree-4 changes (equation 6.7)

    dC_4m - i dS_4m = k+_2m / 5 sum_j (GM_j / GM) (R / r_j)^3
                      Pbar_2m(sin phi_j) exp(-i m lambda_j),        m = 0, 1, 2,

for the bodies j at Earth-fixed distance r_j, geocentric latitude phi_j and longitude
lambda_j, with the field's GM and R; k_nm is complex where the table gives an imaginary
part (degree 2). Pbar_nm are the fully normalised Legendre functions of the fields.

Step 2, the frequency dependence of k_20, k_21 and k_22 within their bands, as sums over
the tides f of Tables 6.5b (long period), 6.5a (diurnal) and 6.5c (semidiurnal) of their
in-phase and out-of-phase amplitudes A_ip = A_m H_f dk_f^R and A_op = A_m H_f dk_f^I
(equations 6.8b-6.8d):

    dC_20 = sum_f (A_ip cos theta_f - A_op sin theta_f),
    dC_21 = sum_f (A_ip sin theta_f + A_op cos theta_f),
    dS_21 = sum_f (A_ip cos theta_f - A_op sin theta_f),
    dC_22 = sum_f A_ip cos theta_f,     dS_22 = -sum_f A_ip sin theta_f,

with the tide's argument theta_f = m (theta_g + pi) - sum_k N_k F_k (equation 6.8e): theta_g
the Greenwich mean sidereal time, F_k the Delaunay arguments l, l', F, D, Omega of
equation 5.43 and N_k the tide's multipliers of them.

Both steps are sums formed by compiled code (``runtime/solid_tides.h``), once per epoch:
step 1 without any angle (Pbar_nm(sin phi) exp(-i m lambda) from x, y and z), step 2 over
the 71 tides of the three tables with the C library's cos and sin, and
:func:`solid_earth_tide` forms both and takes out the permanent part in one call; the
reference routines in the tests, written in Python with the same operations, give the same
bits.

The permanent tide. Step 1 gives dC_20 a non-zero mean, A0 H0 k20 (equation 6.14). A
tide-free field holds none of it, so nothing is removed; a zero-tide field holds it, so it
is removed from dC_20 (section 6.2.2), and a mean-tide field holds it and the permanent
tide-generating potential A0 H0 as well, so both are removed. Whatever the field's tide
system, the field plus these changes is then the same geopotential: the tide-free field
plus the full tides (the Moon's and the Sun's own pull, the permanent part of it
included, belongs to their third-body attraction, not to the Earth's field).
"""

from __future__ import annotations

import math
from collections.abc import Mapping, Sequence
from typing import TYPE_CHECKING

import numpy as np
from numpy.typing import ArrayLike, NDArray

from . import _kernel
from .tides import PERMANENT_DEFORMATION, PERMANENT_POTENTIAL, TIDE_SYSTEMS

if TYPE_CHECKING:
    from .field import GravityField

__all__ = [
    "DIURNAL_TIDES",
    "LONG_PERIOD_TIDES",
    "LOVE_NUMBERS",
    "LOVE_NUMBERS_PLUS",
    "SEMIDIURNAL_TIDES",
    "TideTable",
    "delaunay_arguments",
    "frequency_dependent_changes",
    "permanent_part",
    "solid_earth_tide",
    "step_one_changes",
]

# Table 6.3, anelastic Earth: k_nm (real, imaginary) for n = 2, 3 and k+_2m for m = 0, 1, 2.
LOVE_NUMBERS = {
    (2, 0): complex(0.30190, 0.0),
    (2, 1): complex(0.29830, -0.00144),
    (2, 2): complex(0.30102, -0.00130),
    (3, 0): complex(0.093, 0.0),
    (3, 1): complex(0.093, 0.0),
    (3, 2): complex(0.093, 0.0),
    (3, 3): complex(0.094, 0.0),
}
LOVE_NUMBERS_PLUS = (-0.00089, -0.00080, -0.00057)

# Tables 6.5a, 6.5b and 6.5c as published, one tide a line: Doodson number, frequency
# (degrees per hour), multipliers of the Doodson arguments (tau s h p N' ps) and of the
# Delaunay arguments (l l' F D Omega), dk_f^R and dk_f^I, and the amplitudes in 1e-12.
# Table 6.5a prints dk_f in units of 1e-5; Table 6.5c gives no imaginary part and no
# out-of-phase amplitude (its corrections are to the real part alone), written 0 here.
_DIURNAL = """
125.755 12.85429 1 -3  0  2  0  0  2  0  2  0  2   -29e-5     3e-5   -0.1   0.0
127.555 12.92714 1 -3  2  0  0  0  0  0  2  2  2   -30e-5     3e-5   -0.1   0.0
135.645 13.39645 1 -2  0  1 -1  0  1  0  2  0  1   -45e-5     5e-5   -0.1   0.0
135.655 13.39866 1 -2  0  1  0  0  1  0  2  0  2   -46e-5     5e-5   -0.7   0.1
137.455 13.47151 1 -2  2 -1  0  0 -1  0  2  2  2   -49e-5     5e-5   -0.1   0.0
145.545 13.94083 1 -1  0  0 -1  0  0  0  2  0  1   -82e-5     7e-5   -1.3   0.1
145.555 13.94303 1 -1  0  0  0  0  0  0  2  0  2   -83e-5     7e-5   -6.8   0.6
147.555 14.02517 1 -1  2  0  0  0  0  0  0  2  0   -91e-5     9e-5    0.1   0.0
153.655 14.41456 1  0 -2  1  0  0  1  0  2 -2  2  -168e-5    14e-5    0.1   0.0
155.445 14.48520 1  0  0 -1 -1  0 -1  0  2  0  1  -193e-5    16e-5    0.1   0.0
155.455 14.48741 1  0  0 -1  0  0 -1  0  2  0  2  -194e-5    16e-5    0.4   0.0
155.655 14.49669 1  0  0  1  0  0  1  0  0  0  0  -197e-5    16e-5    1.3  -0.1
155.665 14.49890 1  0  0  1  1  0  1  0  0  0  1  -198e-5    16e-5    0.3   0.0
157.455 14.56955 1  0  2 -1  0  0 -1  0  0  2  0  -231e-5    18e-5    0.3   0.0
157.465 14.57176 1  0  2 -1  1  0 -1  0  0  2  1  -233e-5    18e-5    0.1   0.0
162.556 14.91787 1  1 -3  0  0  1  0  1  2 -2  2  -834e-5    58e-5   -1.9   0.1
163.545 14.95673 1  1 -2  0 -1  0  0  0  2 -2  1 -1117e-5    76e-5    0.5   0.0
163.555 14.95893 1  1 -2  0  0  0  0  0  2 -2  2 -1138e-5    77e-5  -43.4   2.9
164.554 15.00000 1  1 -1  0  0 -1  0 -1  2 -2  2 -1764e-5   104e-5    0.6   0.0
164.556 15.00000 1  1 -1  0  0  1  0  1  0  0  0 -1764e-5   104e-5    1.6  -0.1
165.345 15.02958 1  1  0 -2 -1  0 -2  0  2  0  1 -3048e-5    92e-5    0.1   0.0
165.535 15.03665 1  1  0  0 -2  0  0  0  0  0 -2 -3630e-5   195e-5    0.1   0.0
165.545 15.03886 1  1  0  0 -1  0  0  0  0  0 -1 -3845e-5   229e-5   -8.8   0.5
165.555 15.04107 1  1  0  0  0  0  0  0  0  0  0 -4084e-5   262e-5  470.9 -30.2
165.565 15.04328 1  1  0  0  1  0  0  0  0  0  1 -4355e-5   297e-5   68.1  -4.6
165.575 15.04548 1  1  0  0  2  0  0  0  0  0  2 -4665e-5   334e-5   -1.6   0.1
166.455 15.07749 1  1  1 -1  0  0 -1  0  0  1  0 85693e-5 21013e-5    0.1   0.0
166.544 15.07993 1  1  1  0 -1 -1  0 -1  0  0 -1 35203e-5  2084e-5   -0.1   0.0
166.554 15.08214 1  1  1  0  0 -1  0 -1  0  0  0 22794e-5   358e-5  -20.6  -0.3
166.556 15.08214 1  1  1  0  0  1  0  1 -2  2 -2 22780e-5   358e-5    0.3   0.0
166.564 15.08434 1  1  1  0  1 -1  0 -1  0  0  1 16842e-5   -85e-5   -0.3   0.0
167.355 15.11392 1  1  2 -2  0  0 -2  0  0  2  0  3755e-5  -189e-5   -0.2   0.0
167.365 15.11613 1  1  2 -2  1  0 -2  0  0  2  1  3552e-5  -182e-5   -0.1   0.0
167.555 15.12321 1  1  2  0  0  0  0  0 -2  2 -2  3025e-5  -160e-5   -5.0   0.3
167.565 15.12542 1  1  2  0  1  0  0  0 -2  2 -1  2892e-5  -154e-5    0.2   0.0
168.554 15.16427 1  1  3  0  0 -1  0 -1 -2  2 -2  1638e-5   -93e-5   -0.2   0.0
173.655 15.51259 1  2 -2  1  0  0  1  0  0 -2  0   370e-5   -20e-5   -0.5   0.0
173.665 15.51480 1  2 -2  1  1  0  1  0  0 -2  1   369e-5   -20e-5   -0.1   0.0
175.445 15.58323 1  2  0 -1 -1  0 -1  0  0  0 -1   325e-5   -17e-5    0.1   0.0
175.455 15.58545 1  2  0 -1  0  0 -1  0  0  0  0   324e-5   -17e-5   -2.1   0.1
175.465 15.58765 1  2  0 -1  1  0 -1  0  0  0  1   323e-5   -16e-5   -0.4   0.0
183.555 16.05697 1  3 -2  0  0  0  0  0  0 -2  0   194e-5    -8e-5   -0.2   0.0
185.355 16.12989 1  3  0 -2  0  0 -2  0  0  0  0   185e-5    -7e-5   -0.1   0.0
185.555 16.13911 1  3  0  0  0  0  0  0 -2  0 -2   184e-5    -7e-5   -0.6   0.0
185.565 16.14131 1  3  0  0  1  0  0  0 -2  0 -1   184e-5    -7e-5   -0.4   0.0
185.575 16.14352 1  3  0  0  2  0  0  0 -2  0  0   184e-5    -7e-5   -0.1   0.0
195.455 16.68348 1  4  0 -1  0  0 -1  0 -2  0 -2   141e-5    -4e-5   -0.1   0.0
195.465 16.68569 1  4  0 -1  1  0 -1  0 -2  0 -1   141e-5    -4e-5   -0.1   0.0
"""
_LONG_PERIOD = """
055.565 0.00221 0  0  0  0  1  0  0  0  0  0  1  0.01347 -0.00541  16.6  -6.7
055.575 0.00441 0  0  0  0  2  0  0  0  0  0  2  0.01124 -0.00488  -0.1   0.1
056.554 0.04107 0  0  1  0  0 -1  0 -1  0  0  0  0.00547 -0.00349  -1.2   0.8
057.555 0.08214 0  0  2  0  0  0  0  0 -2  2 -2  0.00403 -0.00315  -5.5   4.3
057.565 0.08434 0  0  2  0  1  0  0  0 -2  2 -1  0.00398 -0.00313   0.1  -0.1
058.554 0.12320 0  0  3  0  0 -1  0 -1 -2  2 -2  0.00326 -0.00296  -0.3   0.2
063.655 0.47152 0  1 -2  1  0  0  1  0  0 -2  0  0.00101 -0.00242  -0.3   0.7
065.445 0.54217 0  1  0 -1 -1  0 -1  0  0  0 -1  0.00080 -0.00237   0.1  -0.2
065.455 0.54438 0  1  0 -1  0  0 -1  0  0  0  0  0.00080 -0.00237  -1.2   3.7
065.465 0.54658 0  1  0 -1  1  0 -1  0  0  0  1  0.00079 -0.00237   0.1  -0.2
065.655 0.55366 0  1  0  1  0  0  1  0 -2  0 -2  0.00077 -0.00236   0.1  -0.2
073.555 1.01590 0  2 -2  0  0  0  0  0  0 -2  0 -0.00009 -0.00216   0.0   0.6
075.355 1.08875 0  2  0 -2  0  0 -2  0  0  0  0 -0.00018 -0.00213   0.0   0.3
075.555 1.09804 0  2  0  0  0  0  0  0 -2  0 -2 -0.00019 -0.00213   0.6   6.3
075.565 1.10024 0  2  0  0  1  0  0  0 -2  0 -1 -0.00019 -0.00213   0.2   2.6
075.575 1.10245 0  2  0  0  2  0  0  0 -2  0  0 -0.00019 -0.00213   0.0   0.2
083.655 1.56956 0  3 -2  1  0  0  1  0 -2 -2 -2 -0.00065 -0.00202   0.1   0.2
085.455 1.64241 0  3  0 -1  0  0 -1  0 -2  0 -2 -0.00071 -0.00201   0.4   1.1
085.465 1.64462 0  3  0 -1  1  0 -1  0 -2  0 -1 -0.00071 -0.00201   0.2   0.5
093.555 2.11394 0  4 -2  0  0  0  0  0 -2 -2 -2 -0.00102 -0.00193   0.1   0.2
095.355 2.18679 0  4  0 -2  0  0 -2  0 -2  0 -2 -0.00106 -0.00192   0.1   0.1
"""
_SEMIDIURNAL = """
245.655 28.43973 2 -1  0  1  0  0  1  0  2  0  2  0.00006  0  -0.3  0
255.555 28.98410 2  0  0  0  0  0  0  0  2  0  2  0.00004  0  -1.2  0
"""

AMPLITUDE_UNIT = 1e-12


class TideTable:
    """The rows of one of Tables 6.5a-c, as arrays with one entry per tide.

    Attributes
    ----------
    order : int
        m, the order of the coefficients the tides change (0, 1 or 2).
    doodson : numpy.ndarray of str
        The Doodson numbers, e.g. ``"165.555"`` for K1.
    frequency : numpy.ndarray
        The frequencies the table prints, degrees per hour.
    doodson_multipliers : numpy.ndarray
        (k, 6) multipliers of tau, s, h, p, N', ps.
    delaunay_multipliers : numpy.ndarray
        (k, 5) multipliers N_k of l, l', F, D, Omega.
    dk_real, dk_imaginary : numpy.ndarray
        dk_f^R and dk_f^I (zero where the table gives none).
    in_phase, out_of_phase : numpy.ndarray
        The amplitudes A_m H_f dk_f^R and A_m H_f dk_f^I, as fractions (the table's
        values times 1e-12).
    """

    def __init__(self, order: int, text: str) -> None:
        rows = [line.split() for line in text.strip().splitlines()]
        self.order = order
        self.doodson = np.array([row[0] for row in rows])
        values = np.array([[float(value) for value in row[1:]] for row in rows])
        self.frequency = values[:, 0]
        self.doodson_multipliers = values[:, 1:7].astype(int)
        self.delaunay_multipliers = values[:, 7:12].astype(int)
        self.dk_real, self.dk_imaginary = values[:, 12], values[:, 13]
        self.in_phase = values[:, 14] * AMPLITUDE_UNIT
        self.out_of_phase = values[:, 15] * AMPLITUDE_UNIT

    def __len__(self):
        return len(self.doodson)


DIURNAL_TIDES = TideTable(1, _DIURNAL)
LONG_PERIOD_TIDES = TideTable(0, _LONG_PERIOD)
SEMIDIURNAL_TIDES = TideTable(2, _SEMIDIURNAL)


def delaunay_arguments(centuries: float) -> NDArray[np.float64]:
    """The Delaunay arguments l, l', F, D, Omega (equation 5.43), radians in [0, 2 pi).

    The polynomials in t are summed by compiled code (``runtime/solid_tides.h``), which
    the reference routine in the tests holds to the bit.

    Parameters
    ----------
    centuries : float
        t, Julian centuries of 36525 days of TT since J2000.0 (2000-01-01 12:00 TT).

    Returns
    -------
    numpy.ndarray
        (5,) l (the Moon's mean anomaly), l' (the Sun's), F = L - Omega, D (the Moon's
        mean elongation from the Sun) and Omega (the longitude of the Moon's ascending
        node), each reduced modulo one turn in arcseconds before its conversion.

    Raises
    ------
    ValueError
        If t is not a finite number.
    """
    t = float(centuries)
    if not math.isfinite(t):
        raise ValueError(f"the Delaunay arguments need a finite time, not {t} Julian centuries")
    return _kernel.delaunay_arguments(t)


# The terms of degrees 2 and 3 in the order of the compiled step 1 (runtime/solid_tides.h).
_TERMS = ((2, 0), (2, 1), (2, 2), (3, 0), (3, 1), (3, 2), (3, 3))


def _love_arrays(love_numbers, love_numbers_plus):
    """The Love numbers as the compiled step 1 takes them: real and imaginary parts by term, k+."""
    values = [complex(love_numbers[term]) for term in _TERMS]
    return (
        np.array([value.real for value in values]),
        np.array([value.imag for value in values]),
        np.array(love_numbers_plus, dtype=float),
    )


_TABLE_6_3 = _love_arrays(LOVE_NUMBERS, LOVE_NUMBERS_PLUS)


def step_one_changes(
    positions: ArrayLike,
    gm_ratios: ArrayLike,
    radius: float,
    love_numbers: Mapping[tuple[int, int], complex] | None = None,
    love_numbers_plus: Sequence[float] | None = None,
) -> tuple[NDArray[np.float64], NDArray[np.float64]]:
    """The step-1 changes of degrees 2, 3 and 4 (equations 6.6 and 6.7).

    Parameters
    ----------
    positions : array_like
        (k, 3) Earth-fixed Cartesian positions of the tide-raising bodies, m.
    gm_ratios : array_like
        (k,) GM_j / GM of each body, GM the field's.
    radius : float
        The field's reference radius R, m.
    love_numbers : dict, optional
        k_nm by (n, m) for n = 2, 3, complex; Table 6.3's anelastic values when None.
    love_numbers_plus : sequence of float, optional
        k+_20, k+_21, k+_22; Table 6.3's when None.

    Returns
    -------
    delta_C, delta_S : numpy.ndarray
        (5, 5) changes of the fully normalised coefficients, degree n and order m at
        ``[n, m]``; zero outside degrees 2 to 4 (and for degree 4 beyond order 2).
    """
    if love_numbers is None and love_numbers_plus is None:
        love = _TABLE_6_3
    else:
        love = _love_arrays(
            LOVE_NUMBERS if love_numbers is None else love_numbers,
            LOVE_NUMBERS_PLUS if love_numbers_plus is None else love_numbers_plus,
        )
    bodies = np.asarray(positions, dtype=float).reshape(-1, 3)
    return _kernel.solid_tide_step_one(bodies, np.asarray(gm_ratios, dtype=float).reshape(-1), float(radius), *love)


# Where equations 6.8b-d put the sums over the tides, in the (5, 5) arrays.
_STEP_TWO_PLACES = ((2, 0, 0), (2, 1, 0), (2, 1, 1), (2, 2, 0), (2, 2, 1))  # (n, m, 0 for C or 1 for S)


class _TideSum:
    """Tables' tides as one sum: (dC20, dC21, dS21, dC22, dS22) = A cos(theta) + B sin(theta).

    The rows of A and B (equations 6.8b-d, each tide adding to its order's two entries):
    order 0: C20 = ip cos - op sin; order 1: C21 = op cos + ip sin, S21 = ip cos - op sin;
    order 2: C22 = ip cos - op sin, S22 = -op cos - ip sin.
    """

    def __init__(self, tables):
        self.orders = np.concatenate([np.full(len(table), float(table.order)) for table in tables])
        self.delaunay = np.concatenate([table.delaunay_multipliers for table in tables]).astype(float)
        in_phase = np.concatenate([table.in_phase for table in tables])
        out_of_phase = np.concatenate([table.out_of_phase for table in tables])
        self.cosine, self.sine = np.zeros((5, len(in_phase))), np.zeros((5, len(in_phase)))
        for row, (order, cosine, sine) in enumerate(
            (
                (0, in_phase, -out_of_phase),
                (1, out_of_phase, in_phase),
                (1, in_phase, -out_of_phase),
                (2, in_phase, -out_of_phase),
                (2, -out_of_phase, -in_phase),
            )
        ):
            of_order = self.orders == order
            self.cosine[row, of_order], self.sine[row, of_order] = cosine[of_order], sine[of_order]

    def __call__(self, sidereal_angle, delaunay):
        return _kernel.solid_tide_step_two(self.orders, self.delaunay, self.cosine, self.sine, sidereal_angle, delaunay)


_ALL_TIDES = _TideSum((LONG_PERIOD_TIDES, DIURNAL_TIDES, SEMIDIURNAL_TIDES))
# Steps 1 and 2 of Table 6.3 and Tables 6.5a-c with the permanent part, in one compiled call.
_SOLID_TIDE = _kernel.SolidTide(*_TABLE_6_3, _ALL_TIDES.orders, _ALL_TIDES.delaunay, _ALL_TIDES.cosine, _ALL_TIDES.sine)


def frequency_dependent_changes(
    gmst: float, delaunay: ArrayLike, tables: Sequence[TideTable] | None = None
) -> tuple[NDArray[np.float64], NDArray[np.float64]]:
    """The step-2 changes of C20, C21, S21, C22 and S22 (equations 6.8b-6.8d).

    Parameters
    ----------
    gmst : float
        theta_g, the Greenwich mean sidereal time, radians.
    delaunay : array_like
        l, l', F, D, Omega (:func:`delaunay_arguments`), radians.
    tables : sequence of TideTable, optional
        The tides summed; Tables 6.5b, 6.5a and 6.5c when None.

    Returns
    -------
    delta_C, delta_S : numpy.ndarray
        (5, 5), non-zero at ``[2, 0]``, ``[2, 1]`` and ``[2, 2]`` alone.
    """
    tides = _ALL_TIDES if tables is None else _TideSum(tables)
    sums = tides(gmst + math.pi, np.asarray(delaunay, dtype=float))
    changes = np.zeros((2, 5, 5))
    for (n, m, kind), value in zip(_STEP_TWO_PLACES, sums):
        changes[kind, n, m] = value
    return changes[0], changes[1]


def permanent_part(tide_system: str) -> float:
    """The part of step 1's dC20 that a field of ``tide_system`` holds already.

    Parameters
    ----------
    tide_system : str
        ``"tide_free"`` (0), ``"zero_tide"`` (A0 H0 k20, equation 6.14) or
        ``"mean_tide"`` (A0 H0 k20 + A0 H0).

    Returns
    -------
    float
        The value to subtract from dC20.

    Raises
    ------
    ValueError
        For any other tide system (``"unknown"`` among them), with how to name it.
    """
    if tide_system not in TIDE_SYSTEMS:
        raise ValueError(
            f"tides need the field's tide system, one of {', '.join(TIDE_SYSTEMS)}, not {tide_system!r}: "
            "if you know it, name it with dataclasses.replace(field, tide_system=...) (or the tide_system "
            "argument of GravityField.from_arrays)"
        )
    return (0.0, PERMANENT_DEFORMATION, PERMANENT_DEFORMATION + PERMANENT_POTENTIAL)[TIDE_SYSTEMS.index(tide_system)]


def solid_earth_tide(
    field: GravityField,
    positions: ArrayLike,
    gm_ratios: ArrayLike,
    gmst: float | None = None,
    delaunay: ArrayLike | None = None,
    frequency_dependent: bool = True,
) -> tuple[NDArray[np.float64], NDArray[np.float64]]:
    """The solid Earth tide's changes of ``field``'s coefficients (steps 1 and 2, section 6.2).

    Parameters
    ----------
    field : GravityField
        An Earth field whose ``tide_system`` is stated; its GM and R scale step 1.
    positions : array_like
        (k, 3) Earth-fixed positions of the Moon and the Sun (or any tide-raising
        bodies), m.
    gm_ratios : array_like
        (k,) their GM over the field's GM.
    gmst, delaunay : float and array_like, optional
        theta_g and the Delaunay arguments, radians; needed for step 2.
    frequency_dependent : bool
        Whether to add step 2.

    Returns
    -------
    delta_C, delta_S : numpy.ndarray
        (5, 5) changes of the fully normalised coefficients, with the permanent tide
        the field holds removed from ``delta_C[2, 0]``.

    Raises
    ------
    ValueError
        If the field's tide system is not stated, or step 2 lacks its arguments.
    """
    permanent = permanent_part(field.tide_system)
    if frequency_dependent and (gmst is None or delaunay is None):
        raise ValueError("the frequency-dependent tides need gmst and the Delaunay arguments")
    bodies = np.asarray(positions, dtype=float).reshape(-1, 3)
    ratios = np.asarray(gm_ratios, dtype=float).reshape(-1)
    sidereal_angle = gmst + math.pi if frequency_dependent else None
    angles = np.asarray(delaunay if frequency_dependent else (), dtype=float)
    return _SOLID_TIDE.changes(bodies, ratios, float(field.radius), sidereal_angle, angles, permanent)
