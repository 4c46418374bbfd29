"""The Sun, the Moon and the planets as point masses pulling a satellite, in a frame centred
on the Earth (the GCRS).

The Earth falls toward each body too, so the acceleration relative to the Earth is the
body's pull on the satellite less its pull on the Earth's centre (the indirect term): for
bodies b at geocentric :math:`r_b` with gravitational parameters :math:`GM_b`,

.. math::

    a(r) = \\sum_b GM_b \\left[ \\frac{r_b - r}{\\lVert r_b - r \\rVert^3}
           - \\frac{r_b}{\\lVert r_b \\rVert^3} \\right],
    \\qquad
    \\frac{\\partial a}{\\partial r} = \\sum_b \\frac{GM_b}{\\lVert d_b \\rVert^3}
           \\left[ \\frac{3 d_b d_b^T}{\\lVert d_b \\rVert^2} - I \\right],
    \\quad d_b = r_b - r

(Montenbruck and Gill 2000, section 3.3). The bodies' positions come from a JPL ephemeris
(:mod:`kestrine_harmonics.ephemeris`) and both sums are compiled code.
"""

from __future__ import annotations

from collections.abc import Mapping, Sequence

import numpy as np
from numpy.typing import ArrayLike, NDArray

from . import _kernel, checks
from .ephemeris import EphemerisSource, EpochOrTdb, load, tdb


class ThirdBodiesAt:
    """The bodies of a :class:`ThirdBodies` placed at one epoch, for any number of
    positions.

    Made by :meth:`ThirdBodies.at`: the bodies' positions are formed once, so that the
    acceleration and the Jacobian of one epoch (a stage of an integrator) share them.

    Attributes
    ----------
    tdb : tuple of float
        The epoch, TDB, a two-part Julian date.
    bodies : tuple of str
        The bodies' names.
    positions : numpy.ndarray
        (n, 3) the bodies' geocentric positions, m, GCRS axes.
    gm : numpy.ndarray
        (n,) their gravitational parameters, m^3/s^2.
    """

    def __init__(
        self, tdb: tuple[float, float], bodies: tuple[str, ...], positions: NDArray[np.float64], gm: NDArray[np.float64]
    ) -> None:
        self.tdb = tdb
        self.bodies = bodies
        self.positions = positions
        self.gm = gm
        positions.flags.writeable = False

    def acceleration(self, positions: ArrayLike) -> NDArray[np.float64]:
        """The acceleration by the bodies, indirect term included.

        Parameters
        ----------
        positions : array_like
            (3,) or (k, 3) geocentric positions, m, GCRS axes.

        Returns
        -------
        numpy.ndarray
            (3,) or (k, 3) accelerations, m/s^2.
        """
        return _kernel.third_body_accelerations(self.positions, self.gm, _real(positions), False)

    def jacobian(self, positions: ArrayLike) -> NDArray[np.float64]:
        """The Jacobian of :meth:`acceleration`, ``J[i, j] = d a_i / d r_j``.

        Parameters
        ----------
        positions : array_like
            (3,) or (k, 3) geocentric positions, m.

        Returns
        -------
        numpy.ndarray
            (3, 3) or (k, 3, 3), 1/s^2; symmetric to the bit.
        """
        return self.acceleration_and_jacobian(positions)[1]

    def acceleration_and_jacobian(self, positions: ArrayLike) -> tuple[NDArray[np.float64], NDArray[np.float64]]:
        """:meth:`acceleration` and :meth:`jacobian` in one pass.

        Parameters
        ----------
        positions : array_like
            (3,) or (k, 3) geocentric positions, m.

        Returns
        -------
        tuple of numpy.ndarray
            ((3,) or (k, 3), (3, 3) or (k, 3, 3)).
        """
        return _kernel.third_body_accelerations(self.positions, self.gm, _real(positions), True)


def _real(positions):
    """Positions as a float64 array (their shape and finiteness checked by the compiled
    call), complex ones refused."""
    if type(positions) is np.ndarray and positions.dtype == np.float64:
        return positions
    return checks.real_array(positions, "positions")


class ThirdBodies:
    """Point masses from a JPL ephemeris pulling a satellite, Earth-centred frame.

    Parameters
    ----------
    bodies : str or sequence of str
        Names of :data:`kestrine_harmonics.ephemeris.BODIES`; the Sun and the Moon by
        default.
    ephemeris : None, str, os.PathLike or JplEphemeris
        DE421 when None; else an SPK file (:func:`kestrine_harmonics.ephemeris.load`).
    gm : dict, optional
        Gravitational parameters (m^3/s^2) by body name, in place of the ephemeris's
        (:attr:`JplEphemeris.gm <kestrine_harmonics.ephemeris.JplEphemeris>`).

    Notes
    -----
    An integrator asks for a new epoch at each stage: ``at(epoch)`` forms the bodies'
    positions of that epoch once (about a microsecond), and its ``acceleration`` and
    ``jacobian`` reuse them. ``acceleration(epoch, positions)`` is ``at(epoch)`` and its
    ``acceleration`` in one call.
    """

    def __init__(
        self,
        bodies: str | Sequence[str] = ("sun", "moon"),
        ephemeris: EphemerisSource = None,
        gm: Mapping[str, float] | None = None,
    ) -> None:
        self.ephemeris = load(ephemeris)
        self.bodies = self.ephemeris.checked_bodies(bodies)
        masses = dict(self.ephemeris.gm)
        for body, value in (gm or {}).items():
            if body not in self.bodies:
                raise ValueError(f"gm names {body!r}, which is not among the bodies {', '.join(self.bodies)}")
            if not (np.isfinite(value) and value > 0.0):
                raise ValueError(f"gm of {body} is {value}: a gravitational parameter must be finite and above zero")
            masses[body] = float(value)
        self.gm = np.array([masses[body] for body in self.bodies])
        self.gm.flags.writeable = False
        self._compiled = self.ephemeris.compiled(self.bodies)

    def __repr__(self):
        return f"ThirdBodies({list(self.bodies)}, {self.ephemeris.name})"

    def at(self, epoch: EpochOrTdb) -> ThirdBodiesAt:
        """The bodies placed at an epoch.

        Parameters
        ----------
        epoch : datetime.datetime, numpy.datetime64, str or tuple of float
            UTC, or a TDB pair ``(jd1, jd2)`` (:func:`kestrine_harmonics.ephemeris.tdb`).

        Returns
        -------
        ThirdBodiesAt
        """
        when = tdb(epoch)
        return ThirdBodiesAt(when, self.bodies, self.ephemeris.placed(self._compiled, when), self.gm)

    def acceleration(self, epoch: EpochOrTdb, positions: ArrayLike) -> NDArray[np.float64]:
        """The acceleration by the bodies at an epoch (see :meth:`ThirdBodiesAt.acceleration`).

        Parameters
        ----------
        epoch : datetime.datetime, numpy.datetime64, str or tuple of float
            UTC, or a TDB pair ``(jd1, jd2)``.
        positions : array_like
            (3,) or (k, 3) geocentric positions, m, GCRS axes.

        Returns
        -------
        numpy.ndarray
            (3,) or (k, 3), m/s^2.
        """
        return self.at(epoch).acceleration(positions)

    def jacobian(self, epoch: EpochOrTdb, positions: ArrayLike) -> NDArray[np.float64]:
        """The Jacobian of :meth:`acceleration` (see :meth:`ThirdBodiesAt.jacobian`).

        Parameters
        ----------
        epoch : datetime.datetime, numpy.datetime64, str or tuple of float
            UTC, or a TDB pair ``(jd1, jd2)``.
        positions : array_like
            (3,) or (k, 3) geocentric positions, m.

        Returns
        -------
        numpy.ndarray
            (3, 3) or (k, 3, 3), 1/s^2.
        """
        return self.at(epoch).jacobian(positions)
