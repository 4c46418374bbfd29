"""The sub-daily variations of Earth orientation that the IERS tables leave out: the ocean
tides' and the libration's, IERS Conventions (2010), sections 8.2 and 5.5.1, 5.5.3.

The daily rows of :mod:`kestrine_harmonics.eop` hold the pole and UT1 averaged over the
day; the instantaneous values add (Conventions, eq. 5.11)

    x_p += dx_ocean + dx_libration,  y_p += dy_ocean + dy_libration,
    UT1 - UTC += dUT1_ocean + dUT1_libration,

each a sum over the rows of a table of

    a_sin sin(theta) + a_cos cos(theta),
    theta = n_1 chi + n_2 l + n_3 l' + n_4 F + n_5 D + n_6 Omega,

with chi = GMST + pi (GMST of IAU 2006, ``erfa.gmst06``, from UT1 and TT) and the
Delaunay arguments l, l', F, D, Omega of eq. 5.43 (``erfa.fal03`` and the rest, from TT).
The tables:

- ocean tides, Tables 8.2a, b (pole, microarcseconds) and 8.3a, b (UT1, microseconds): 71
  diurnal and semidiurnal tides, with the one digit more that the IERS's ``interp``
  routine carries; up to about 0.4 mas in the pole and 0.05 ms in UT1;
- libration, Table 5.1a (pole, the 10 quasi-diurnal terms, microarcseconds; its
  long-period terms and the secular rate are already in the observed pole, section
  5.5.1) and Table 5.1b (UT1, the 11 semidiurnal terms, microseconds); up to about
  0.03 mas and 2 microseconds.

The tables' Doodson numbers and periods are kept beside the arguments, so that each row
can be checked against them.
"""

from __future__ import annotations

import math

import numpy as np
from numpy.typing import ArrayLike, NDArray

__all__ = ["LIBRATION_POLE", "LIBRATION_UT1", "OCEAN_TIDES", "corrections", "fundamental_arguments"]

MICROARCSECONDS_TO_RADIANS = math.pi / (180.0 * 3600.0e6)
MICROSECONDS = 1.0e-6

# Ocean tides, Tables 8.2a, b and 8.3a, b: n_1 ... n_6 (of chi, l, l', F, D, Omega), the
# Doodson number, the period (days), x_p sin, cos and y_p sin, cos (microarcseconds),
# UT1 sin, cos (microseconds).
_OCEAN_TIDES = """
     1 -1  0 -2 -2 -2  117.655  1.2113611    -0.05     0.94    -0.94    -0.05   0.396  -0.078
     1 -2  0 -2  0 -1  125.745  1.1671262     0.06     0.64    -0.64     0.06   0.195  -0.059
     1 -2  0 -2  0 -2  125.755  1.1669259     0.30     3.42    -3.42     0.30   1.034  -0.314
     1  0  0 -2 -2 -1  127.545  1.1605476     0.08     0.78    -0.78     0.08   0.224  -0.073
     1  0  0 -2 -2 -2  127.555  1.1603495     0.46     4.15    -4.15     0.45   1.187  -0.387
     1 -1  0 -2  0 -1  135.645  1.1196993     1.19     4.96    -4.96     1.19   0.966  -0.474
     1 -1  0 -2  0 -2  135.655  1.1195148     6.24    26.31   -26.31     6.23   5.118  -2.499
     1  1  0 -2 -2 -1  137.445  1.1136429     0.24     0.94    -0.94     0.24   0.172  -0.090
     1  1  0 -2 -2 -2  137.455  1.1134606     1.28     4.99    -4.99     1.28   0.911  -0.475
     1  0  0 -2  0  0  145.535  1.0761465    -0.28    -0.77     0.77    -0.28  -0.093   0.070
     1  0  0 -2  0 -1  145.545  1.0759762     9.22    25.06   -25.06     9.22   3.025  -2.280
     1  0  0 -2  0 -2  145.555  1.0758059    48.82   132.91  -132.90    48.82  16.020 -12.069
     1 -2  0  0  0  0  145.755  1.0750901    -0.32    -0.86     0.86    -0.32  -0.103   0.078
     1  0  0  0 -2  0  147.555  1.0695055    -0.66    -1.72     1.72    -0.66  -0.194   0.154
     1 -1  0 -2  2 -2  153.655  1.0406147    -0.42    -0.92     0.92    -0.42  -0.083   0.074
     1  1  0 -2  0 -1  155.445  1.0355395    -0.30    -0.64     0.64    -0.30  -0.057   0.050
     1  1  0 -2  0 -2  155.455  1.0353817    -1.61    -3.46     3.46    -1.61  -0.308   0.271
     1 -1  0  0  0  0  155.655  1.0347187    -4.48    -9.61     9.61    -4.48  -0.856   0.751
     1 -1  0  0  0 -1  155.665  1.0345612    -0.90    -1.93     1.93    -0.90  -0.172   0.151
     1  1  0  0 -2  0  157.455  1.0295447    -0.86    -1.81     1.81    -0.86  -0.161   0.137
     1  0 -1 -2  2 -2  162.556  1.0055058     1.54     3.03    -3.03     1.54   0.315  -0.189
     1  0  0 -2  2 -1  163.545  1.0028933    -0.29    -0.58     0.58    -0.29  -0.062   0.035
     1  0  0 -2  2 -2  163.555  1.0027454    26.13    51.25   -51.25    26.13   5.512  -3.095
     1  0  1 -2  2 -2  164.554  1.0000001    -0.22    -0.42     0.42    -0.22  -0.047   0.025
     1  0 -1  0  0  0  164.556  0.9999999    -0.61    -1.20     1.20    -0.61  -0.134   0.070
     1  0  0  0  0  1  165.545  0.9974159     1.54     3.00    -3.00     1.54   0.348  -0.171
     1  0  0  0  0  0  165.555  0.9972696   -77.48  -151.74   151.74   -77.48 -17.620   8.548
     1  0  0  0  0 -1  165.565  0.9971233   -10.52   -20.56    20.56   -10.52  -2.392   1.159
     1  0  0  0  0 -2  165.575  0.9969771     0.23     0.44    -0.44     0.23   0.052  -0.025
     1  0  1  0  0  0  166.554  0.9945541    -0.61    -1.19     1.19    -0.61  -0.144   0.065
     1  0  0  2 -2  2  167.555  0.9918532    -1.09    -2.11     2.11    -1.09  -0.267   0.111
     1 -1  0  0  2  0  173.655  0.9669565    -0.69    -1.43     1.43    -0.69  -0.288   0.043
     1  1  0  0  0  0  175.455  0.9624365    -3.46    -7.28     7.28    -3.46  -1.610   0.187
     1  1  0  0  0 -1  175.465  0.9623003    -0.69    -1.44     1.44    -0.69  -0.320   0.037
     1  0  0  0  2  0  183.555  0.9341741    -0.37    -1.06     1.06    -0.37  -0.407  -0.005
     1  2  0  0  0  0  185.355  0.9299547    -0.17    -0.51     0.51    -0.17  -0.213  -0.005
     1  0  0  2  0  2  185.555  0.9294198    -1.10    -3.42     3.42    -1.09  -1.436  -0.037
     1  0  0  2  0  1  185.565  0.9292927    -0.70    -2.19     2.19    -0.70  -0.921  -0.023
     1  0  0  2  0  0  185.575  0.9291657    -0.15    -0.46     0.46    -0.15  -0.193  -0.005
     1  1  0  2  0  2  195.455  0.8990932    -0.03    -0.59     0.59    -0.03  -0.396  -0.024
     1  1  0  2  0  1  195.465  0.8989743    -0.02    -0.38     0.38    -0.02  -0.253  -0.015
     2 -3  0 -2  0 -2  225.855  0.5484264    -0.49    -0.04     0.63     0.24  -0.089  -0.011
     2 -1  0 -2 -2 -2  227.655  0.5469695    -1.33    -0.17     1.53     0.68  -0.224  -0.032
     2 -2  0 -2  0 -2  235.755  0.5377239    -6.08    -1.61     3.13     3.35  -0.637  -0.177
     2  0  0 -2 -2 -2  237.555  0.5363232    -7.59    -2.05     3.44     4.23  -0.745  -0.222
     2  0  1 -2 -2 -2  238.554  0.5355369    -0.52    -0.14     0.22     0.29  -0.049  -0.015
     2 -1 -1 -2  0 -2  244.656  0.5281939     0.47     0.11    -0.10    -0.27   0.033   0.013
     2 -1  0 -2  0 -1  245.645  0.5274721     2.12     0.49    -0.41    -1.23   0.141   0.058
     2 -1  0 -2  0 -2  245.655  0.5274312   -56.87   -12.93    11.15    32.88  -3.795  -1.556
     2 -1  1 -2  0 -2  246.654  0.5266707    -0.54    -0.12     0.10     0.31  -0.035  -0.015
     2  1  0 -2 -2 -2  247.455  0.5260835   -11.01    -2.40     1.89     6.41  -0.698  -0.298
     2  1  1 -2 -2 -2  248.454  0.5253269    -0.51    -0.11     0.08     0.30  -0.032  -0.014
     2 -2  0 -2  2 -2  253.755  0.5188292     0.98     0.11    -0.11    -0.58   0.050   0.022
     2  0 -1 -2  0 -2  254.556  0.5182593     1.13     0.11    -0.13    -0.67   0.056   0.025
     2  0  0 -2  0 -1  255.545  0.5175645    12.32     1.00    -1.41    -7.31   0.605   0.266
     2  0  0 -2  0 -2  255.555  0.5175251  -330.15   -26.96    37.58   195.92 -16.195  -7.140
     2  0  1 -2  0 -2  256.554  0.5167928    -1.01    -0.07     0.11     0.60  -0.049  -0.021
     2 -1  0 -2  2 -2  263.655  0.5092406     2.47    -0.28    -0.44    -1.48   0.111   0.034
     2  1  0 -2  0 -2  265.455  0.5079842     9.40    -1.44    -1.88    -5.65   0.425   0.117
     2 -1  0  0  0  0  265.655  0.5078245    -2.35     0.37     0.47     1.41  -0.106  -0.029
     2 -1  0  0  0 -1  265.665  0.5077866    -1.04     0.17     0.21     0.62  -0.047  -0.013
     2  0 -1 -2  2 -2  272.556  0.5006854    -8.51     3.50     3.29     5.11  -0.437  -0.019
     2  0  0 -2  2 -2  273.555  0.5000000  -144.13    63.56    59.23    86.56  -7.547  -0.159
     2  0  1 -2  2 -2  274.554  0.4993165     1.19    -0.56    -0.52    -0.72   0.064   0.000
     2  0  0  0  0  1  275.545  0.4986714     0.49    -0.25    -0.23    -0.29   0.027  -0.001
     2  0  0  0  0  0  275.555  0.4986348   -38.48    19.14    17.72    23.11  -2.104   0.041
     2  0  0  0  0 -1  275.565  0.4985982   -11.44     5.75     5.32     6.87  -0.627   0.015
     2  0  0  0  0 -2  275.575  0.4985616    -1.24     0.63     0.58     0.75  -0.068   0.002
     2  1  0  0  0  0  285.455  0.4897717    -1.77     1.79     1.71     1.04  -0.146   0.037
     2  1  0  0  0 -1  285.465  0.4897365    -0.77     0.78     0.75     0.45  -0.064   0.017
     2  0  0  2  0  2  295.555  0.4810750    -0.33     0.62     0.65     0.19  -0.049   0.018
"""
# Libration of the pole, Table 5.1a (the quasi-diurnal terms): n_1 ... n_6, the Doodson
# number, the period (days), x_p sin, cos and y_p sin, cos (microarcseconds).
_LIBRATION_POLE = """
     1 -1  0 -2  0 -1  135.645  1.1196992    -0.4     0.3    -0.3    -0.4
     1 -1  0 -2  0 -2  135.655  1.1195149    -2.3     1.3    -1.3    -2.3
     1  1  0 -2 -2 -2  137.455  1.1134606    -0.4     0.3    -0.3    -0.4
     1  0  0 -2  0 -1  145.545  1.0759762    -2.1     1.2    -1.2    -2.1
     1  0  0 -2  0 -2  145.555  1.0758059   -11.4     6.5    -6.5   -11.4
     1 -1  0  0  0  0  155.655  1.0347187     0.8    -0.5     0.5     0.8
     1  0  0 -2  2 -2  163.555  1.0027454    -4.8     2.7    -2.7    -4.8
     1  0  0  0  0  0  165.555  0.9972696    14.3    -8.2     8.2    14.3
     1  0  0  0  0 -1  165.565  0.9971233     1.9    -1.1     1.1     1.9
     1  1  0  0  0  0  175.455  0.9624365     0.8    -0.4     0.4     0.8
"""
# Libration of UT1, Table 5.1b (the semidiurnal terms): n_1 ... n_6, the period (days),
# UT1 sin, cos (microseconds).
_LIBRATION_UT1 = """
     2 -2  0 -2  0 -2  0.5377239    0.05   -0.03
     2  0  0 -2 -2 -2  0.5363232    0.06   -0.03
     2 -1  0 -2  0 -2  0.5274312    0.35   -0.20
     2  1  0 -2 -2 -2  0.5260835    0.07   -0.04
     2  0  0 -2  0 -1  0.5175645   -0.07    0.04
     2  0  0 -2  0 -2  0.5175251    1.75   -1.01
     2  1  0 -2  0 -2  0.5079842   -0.05    0.03
     2  0 -1 -2  2 -2  0.5006854    0.04   -0.03
     2  0  0 -2  2 -2  0.5000000    0.76   -0.44
     2  0  0  0  0  0  0.4986348    0.21   -0.12
     2  0  0  0  0 -1  0.4985982    0.06   -0.04
"""


def _table(text):
    return np.array([[float(field) for field in line.split()] for line in text.strip().splitlines()])


OCEAN_TIDES = _table(_OCEAN_TIDES)
LIBRATION_POLE = _table(_LIBRATION_POLE)
LIBRATION_UT1 = _table(_LIBRATION_UT1)


def fundamental_arguments(tt: tuple[ArrayLike, ArrayLike], ut1: tuple[ArrayLike, ArrayLike]) -> NDArray[np.float64]:
    """(chi, l, l', F, D, Omega) in radians: chi = GMST + pi and the Delaunay arguments.

    Parameters
    ----------
    tt, ut1 : (array_like, array_like)
        Two-part Julian dates in TT and UT1, of one shape.

    Returns
    -------
    numpy.ndarray
        (6, ...) the arguments, of the dates' shape after the first axis.
    """
    import erfa

    centuries = ((np.asarray(tt[0]) - erfa.DJ00) + np.asarray(tt[1])) / erfa.DJC
    chi = erfa.gmst06(*ut1, *tt) + math.pi
    return np.concatenate([np.asarray(chi, dtype=float)[None], _delaunay_arguments(centuries)])


def _delaunay_arguments(centuries):
    """(l, l', F, D, Omega) in radians (eq. 5.43, ERFA's), (5, ...) for centuries of TT
    since J2000.0 of any shape: each reduced modulo one turn in arcseconds, its sign kept."""
    import erfa

    delaunay = (erfa.fal03, erfa.falp03, erfa.faf03, erfa.fad03, erfa.faom03)
    return np.stack([np.asarray(f(centuries), dtype=float) for f in delaunay])


def _series(table, arguments, first):
    """sum over the rows of a_sin sin(theta) + a_cos cos(theta), for the coefficient pairs
    in columns (first, first + 1), (first + 2, first + 3) ..., one result per pair."""
    flat = arguments.reshape(6, -1)
    theta = table[:, :6] @ flat
    sums = table[:, first::2].T @ np.sin(theta) + table[:, first + 1 :: 2].T @ np.cos(theta)
    return [row.reshape(arguments.shape[1:]) for row in sums]


def corrections(
    tt: tuple[ArrayLike, ArrayLike], ut1: tuple[ArrayLike, ArrayLike], ocean_tides: bool = True, libration: bool = True
) -> tuple[NDArray[np.float64], NDArray[np.float64], NDArray[np.float64]]:
    """The sub-daily corrections to UT1 - UTC, x_p and y_p at the given dates.

    Parameters
    ----------
    tt, ut1 : (array_like, array_like)
        Two-part Julian dates in TT and UT1 (the daily table's UT1 serves: the
        corrections change by under 1e-12 of their size over its error).
    ocean_tides, libration : bool
        Which of the two to include.

    Returns
    -------
    (numpy.ndarray, numpy.ndarray, numpy.ndarray)
        dUT1 (s), dx_p and dy_p (rad), of the dates' shape.
    """
    arguments = fundamental_arguments(tt, ut1)
    zero = np.zeros(arguments.shape[1:])
    dut1, dxp, dyp = zero, zero, zero
    if ocean_tides:
        xp, yp, ut = _series(OCEAN_TIDES, arguments, 8)
        dut1, dxp, dyp = dut1 + ut * MICROSECONDS, dxp + xp * MICROARCSECONDS_TO_RADIANS, dyp + yp * MICROARCSECONDS_TO_RADIANS
    if libration:
        xp, yp = _series(LIBRATION_POLE, arguments, 8)
        (ut,) = _series(LIBRATION_UT1, arguments, 7)
        dut1, dxp, dyp = dut1 + ut * MICROSECONDS, dxp + xp * MICROARCSECONDS_TO_RADIANS, dyp + yp * MICROARCSECONDS_TO_RADIANS
    return dut1, dxp, dyp
