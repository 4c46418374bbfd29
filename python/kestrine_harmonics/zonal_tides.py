"""The zonal tides' variations of the Earth's rotation: IERS Conventions (2010), section
8.1, Table 8.1.

The zonal (long-period) tides deform the Earth and so change its moment of inertia and
its rotation rate. Table 8.1 (the model of Yoder et al. 1981 for the elastic body,
Wahr and Bergen 1986 for the anelastic mantle, Kantha et al. 1998 for the oceans) gives
their effect on UT1, on the excess length of day and on the rotation rate as 62 terms,
periods from 5.6 days to 18.6 years, each a sum of

    delta UT1   = B sin(theta) + C cos(theta),
    delta LOD   = B' cos(theta) + C' sin(theta),
    delta omega = B'' cos(theta) + C'' sin(theta),

theta = n_1 l + n_2 l' + n_3 F + n_4 D + n_5 Omega, with the Delaunay arguments of
equation 5.43 at TT (``erfa.fal03`` and the rest, the polynomials of the IERS's
``FUNDARG``: each reduced modulo one turn in arcseconds, its sign kept) and theta reduced
to [0, 2 pi) before its sine and cosine, as the IERS's routine ``RG_ZONT2`` sums them.

:mod:`kestrine_harmonics.eop` takes delta UT1 out of the IERS table's UT1 before it
interpolates and adds it back at the epoch (sections 8.1 and 5.5.1), so that the terms of
5.6 days to a month, which a cubic through four daily rows follows only to 2.6
microseconds, are summed rather than interpolated.
"""

from __future__ import annotations

import math

import numpy as np
from numpy.typing import ArrayLike, NDArray

from .subdaily_eop import _delaunay_arguments

__all__ = ["ZONAL_TIDES", "rotation_variations"]

# Table 8.1, one term a line, in its order (by period, 5.64 days to 18.6 years):
# n_1 ... n_5 (of l, l', F, D, Omega), UT1's B (sin) and C (cos) in 1e-4 s, the excess
# length of day's B' (cos) and C' (sin) in 1e-5 s, the rotation rate's B'' (cos) and
# C'' (sin) in 1e-14 rad/s.
_ZONAL_TIDES = """
 1  0  2  2  2     -0.0235  0.0000    0.2617  0.0000     -0.2209  0.0000
 2  0  2  0  1     -0.0404  0.0000    0.3706  0.0000     -0.3128  0.0000
 2  0  2  0  2     -0.0987  0.0000    0.9041  0.0000     -0.7630  0.0000
 0  0  2  2  1     -0.0508  0.0000    0.4499  0.0000     -0.3797  0.0000
 0  0  2  2  2     -0.1231  0.0000    1.0904  0.0000     -0.9203  0.0000
 1  0  2  0  0     -0.0385  0.0000    0.2659  0.0000     -0.2244  0.0000
 1  0  2  0  1     -0.4108  0.0000    2.8298  0.0000     -2.3884  0.0000
 1  0  2  0  2     -0.9926  0.0000    6.8291  0.0000     -5.7637  0.0000
 3  0  0  0  0     -0.0179  0.0000    0.1222  0.0000     -0.1031  0.0000
-1  0  2  2  1     -0.0818  0.0000    0.5384  0.0000     -0.4544  0.0000
-1  0  2  2  2     -0.1974  0.0000    1.2978  0.0000     -1.0953  0.0000
 1  0  0  2  0     -0.0761  0.0000    0.4976  0.0000     -0.4200  0.0000
 2  0  2 -2  2      0.0216  0.0000   -0.1060  0.0000      0.0895  0.0000
 0  1  2  0  2      0.0254  0.0000   -0.1211  0.0000      0.1022  0.0000
 0  0  2  0  0     -0.2989  0.0000    1.3804  0.0000     -1.1650  0.0000
 0  0  2  0  1     -3.1873  0.2010   14.6890  0.9266    -12.3974 -0.7820
 0  0  2  0  2     -7.8468  0.5320   36.0910  2.4469    -30.4606 -2.0652
 2  0  0  0 -1      0.0216  0.0000   -0.0988  0.0000      0.0834  0.0000
 2  0  0  0  0     -0.3384  0.0000    1.5433  0.0000     -1.3025  0.0000
 2  0  0  0  1      0.0179  0.0000   -0.0813  0.0000      0.0686  0.0000
 0 -1  2  0  2     -0.0244  0.0000    0.1082  0.0000     -0.0913  0.0000
 0  0  0  2 -1      0.0470  0.0000   -0.2004  0.0000      0.1692  0.0000
 0  0  0  2  0     -0.7341  0.0000    3.1240  0.0000     -2.6367  0.0000
 0  0  0  2  1     -0.0526  0.0000    0.2235  0.0000     -0.1886  0.0000
 0 -1  0  2  0     -0.0508  0.0000    0.2073  0.0000     -0.1749  0.0000
 1  0  2 -2  1      0.0498  0.0000   -0.1312  0.0000      0.1107  0.0000
 1  0  2 -2  2      0.1006  0.0000   -0.2640  0.0000      0.2228  0.0000
 1  1  0  0  0      0.0395  0.0000   -0.0968  0.0000      0.0817  0.0000
-1  0  2  0  0      0.0470  0.0000   -0.1099  0.0000      0.0927  0.0000
-1  0  2  0  1      0.1767  0.0000   -0.4115  0.0000      0.3473  0.0000
-1  0  2  0  2      0.4352  0.0000   -1.0093  0.0000      0.8519  0.0000
 1  0  0  0 -1      0.5339  0.0000   -1.2224  0.0000      1.0317  0.0000
 1  0  0  0  0     -8.4046  0.2500   19.1647  0.5701    -16.1749 -0.4811
 1  0  0  0  1      0.5443  0.0000   -1.2360  0.0000      1.0432  0.0000
 0  0  0  1  0      0.0470  0.0000   -0.1000  0.0000      0.0844  0.0000
 1 -1  0  0  0     -0.0555  0.0000    0.1169  0.0000     -0.0987  0.0000
-1  0  0  2 -1      0.1175  0.0000   -0.2332  0.0000      0.1968  0.0000
-1  0  0  2  0     -1.8236  0.0000    3.6018  0.0000     -3.0399  0.0000
-1  0  0  2  1      0.1316  0.0000   -0.2587  0.0000      0.2183  0.0000
 1  0 -2  2 -1      0.0179  0.0000   -0.0344  0.0000      0.0290  0.0000
-1 -1  0  2  0     -0.0855  0.0000    0.1542  0.0000     -0.1302  0.0000
 0  2  2 -2  2     -0.0573  0.0000    0.0395  0.0000     -0.0333  0.0000
 0  1  2 -2  1      0.0329  0.0000   -0.0173  0.0000      0.0146  0.0000
 0  1  2 -2  2     -1.8847  0.0000    0.9726  0.0000     -0.8209  0.0000
 0  0  2 -2  0      0.2510  0.0000   -0.0910  0.0000      0.0768  0.0000
 0  0  2 -2  1      1.1703  0.0000   -0.4135  0.0000      0.3490  0.0000
 0  0  2 -2  2    -49.7174  0.4330   17.1056  0.1490    -14.4370 -0.1257
 0  2  0  0  0     -0.1936  0.0000    0.0666  0.0000     -0.0562  0.0000
 2  0  0 -2 -1      0.0489  0.0000   -0.0154  0.0000      0.0130  0.0000
 2  0  0 -2  0     -0.5471  0.0000    0.1670  0.0000     -0.1409  0.0000
 2  0  0 -2  1      0.0367  0.0000   -0.0108  0.0000      0.0092  0.0000
 0 -1  2 -2  1     -0.0451  0.0000    0.0082  0.0000     -0.0069  0.0000
 0  1  0  0 -1      0.0921  0.0000   -0.0167  0.0000      0.0141  0.0000
 0 -1  2 -2  2      0.8281  0.0000   -0.1425  0.0000      0.1202  0.0000
 0  1  0  0  0    -15.8887  0.1530    2.7332  0.0263     -2.3068 -0.0222
 0  1  0  0  1     -0.1382  0.0000    0.0225  0.0000     -0.0190  0.0000
 1  0  0 -1  0      0.0348  0.0000   -0.0053  0.0000      0.0045  0.0000
 2  0 -2  0  0     -0.1372  0.0000   -0.0079  0.0000      0.0066  0.0000
-2  0  2  0  1      0.4211  0.0000   -0.0203  0.0000      0.0171  0.0000
-1  1  0  1  0     -0.0404  0.0000    0.0008  0.0000     -0.0007  0.0000
 0  0  0  0  2      7.8998  0.0000    0.1460  0.0000     -0.1232  0.0000
 0  0  0  0  1  -1617.2681  0.0000  -14.9471  0.0000     12.6153  0.0000
"""

ZONAL_TIDES = np.array([[float(field) for field in line.split()] for line in _ZONAL_TIDES.strip().splitlines()])
_MULTIPLIERS = np.ascontiguousarray(ZONAL_TIDES[:, :5])
# The amplitudes of (sin theta, cos theta) of every term, one row for each of delta UT1,
# delta LOD and delta omega, and their units (s, s of LOD per day, rad/s).
_AMPLITUDES = np.ascontiguousarray(ZONAL_TIDES[:, [[5, 6], [8, 7], [10, 9]]].transpose(1, 2, 0).reshape(3, -1))
_UNITS = np.array([[1e-4], [1e-5], [1e-14]])


def rotation_variations(
    centuries: ArrayLike,
) -> tuple[NDArray[np.float64], NDArray[np.float64], NDArray[np.float64]]:
    """The zonal tides' variations of UT1, of the length of day and of the rotation rate
    (IERS Conventions (2010), Table 8.1, the sums of the IERS's ``RG_ZONT2``).

    Parameters
    ----------
    centuries : float or array_like
        t, Julian centuries of 36525 days of TT since J2000.0 (2000-01-01 12:00 TT).

    Returns
    -------
    delta_ut1 : numpy.ndarray
        delta UT1, the variation of UT1, seconds.
    delta_lod : numpy.ndarray
        The variation of the excess length of day, seconds (per day).
    delta_omega : numpy.ndarray
        The variation of the Earth's rotation rate, radians per second.

    Each of the shape of ``centuries``.
    """
    centuries = np.asarray(centuries, dtype=float)
    theta = np.fmod(_MULTIPLIERS @ _delaunay_arguments(centuries).reshape(5, -1), 2.0 * math.pi)
    theta[theta < 0.0] += 2.0 * math.pi
    sums = (_AMPLITUDES @ np.concatenate([np.sin(theta), np.cos(theta)])) * _UNITS
    delta_ut1, delta_lod, delta_omega = (row.reshape(centuries.shape) for row in sums)
    return delta_ut1, delta_lod, delta_omega
