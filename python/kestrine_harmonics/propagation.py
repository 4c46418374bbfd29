"""Orbits in a body's field with SciPy's ``solve_ivp``: right-hand sides, their exact
Jacobian and the variational equations of the state transition matrix.

The state is y = (r, v) in an inertial frame (metres and m/s, or reference radii and
field time units with ``units="field"``), the frame into which ``rotation`` turns the
body-fixed one (as in :mod:`kestrine_harmonics.frames`):

    dr/dt = v,   dv/dt = a(t, r) = A(t) a_b(A(t)^T r),

a_b the field's body-fixed acceleration. Its Jacobian is F = [[0, I], [G, 0]] with
G = da/dr = A J_b A^T from the kernel's exact second derivatives, and the 6 x 6 state
transition matrix Phi = dy(t)/dy(t0) obeys dPhi/dt = F Phi, Phi(t0) = I.

::

    dynamics = OrbitDynamics(field, UniformRotation(7.292115e-5))
    solve_ivp(dynamics.fun, (0, T), y0, method="DOP853", rtol=1e-12, atol=1e-6)
    solve_ivp(dynamics.fun, (0, T), y0, method="Radau", jac=dynamics.jac)
    sol = solve_ivp(dynamics.variational, (0, T), with_transition_matrix(y0), rtol=1e-12)
    y, Phi = split_transition_matrix(sol.y[:, -1])

Rotations: a :class:`UniformRotation` (and an :class:`EarthOrientation` with its
precession, nutation and polar motion held) is evaluated inside the compiled right-hand
side, a prepared object checked once; a call then costs the kernel's evaluation and about
a microsecond more. Any other object with ``matrix(t)`` (a (3, 3) body-fixed-to-inertial
rotation for a time t) is called from Python at every step, so its own cost comes on top.

SciPy is not needed to build the right-hand sides; pyerfa is needed for
:class:`EarthOrientation` alone (both in the extra ``kestrine-harmonics-native[scipy]``).
"""

from __future__ import annotations

import math
from dataclasses import dataclass
from typing import TYPE_CHECKING, Any, Callable

import numpy as np
from numpy.typing import ArrayLike, NDArray

from .frames import UniformRotation
from .point import point_gravity

if TYPE_CHECKING:
    from .field import GravityField
    from .force_model import ForceModel
    from .timescales import Epoch

# A right-hand side f(t, y) of solve_ivp, and the triple (fun, jac, variational) of them.
StateFunction = Callable[[float, ArrayLike], NDArray[np.float64]]
StateForms = tuple[StateFunction, StateFunction, StateFunction]

SECONDS_PER_DAY = 86400.0
# d ERA / d UT1 (IERS Conventions 2010, eq. 5.15): the Earth turns 1.00273781191135448
# times per UT1 day.
EARTH_ROTATION_RATE = 2.0 * math.pi * 1.00273781191135448 / SECONDS_PER_DAY  # rad/s


class OrbitDynamics:
    """The equations of motion of a point mass in ``field``, in the inertial frame of
    ``rotation``, prepared once for ``solve_ivp``.

    Parameters
    ----------
    field : GravityField or ForceModel
        The field; checked, with its truncation and units, here and not per call. A
        :class:`~kestrine_harmonics.force_model.ForceModel` (the field with its tides and
        the third bodies) comes alone: it carries its rotation and truncation, and SI units.
    rotation : UniformRotation, EarthOrientation or object with ``matrix(t)``
        Body-fixed to inertial, A(t) (see the module's description for what is compiled).
        Times t are those of the integration: seconds in SI units, and in ``units="field"``
        the field's time unit sqrt(R^3 / GM), in which the rotation's rate must be given.
    degree, order : int, optional
        The truncation: ``degree`` defaults to the field's maximum, ``order`` to ``degree``.
    total : bool
        GM/r plus the harmonic terms (the default), or the harmonic terms alone.
    units : {"si", "field"}
        Metres, seconds (the default), or reference radii with GM = 1.

    Attributes
    ----------
    fun : callable
        ``fun(t, y)``: dy/dt = (v, a), a (6,) array, for a (6,) state.
    jac : callable
        ``jac(t, y)``: the (6, 6) Jacobian [[0, I], [G, 0]], for ``solve_ivp(jac=...)``.
    variational : callable
        ``variational(t, y)``: the (42,) derivative of the state followed by the 36 numbers
        of Phi, row by row (see :func:`with_transition_matrix`).
    """

    def __init__(
        self,
        field: GravityField | ForceModel,
        rotation: Any = None,
        degree: int | None = None,
        order: int | None = None,
        total: bool = True,
        units: str = "si",
    ) -> None:
        from .force_model import ForceModel

        if isinstance(field, ForceModel):
            if rotation is not None or (degree, order, total, units) != (None, None, True, "si"):
                raise TypeError("a ForceModel carries its own rotation and truncation: give OrbitDynamics the model alone")
            self.rotation = field.rotation
            self.fun, self.jac, self.variational = field.forms()
            return
        gravity = point_gravity(field, degree, order, total, units)
        self.rotation = rotation
        compiled = _compiled_form(rotation)
        if compiled is None:
            if not callable(getattr(rotation, "matrix", None)):
                raise TypeError(
                    "rotation must be a UniformRotation, an EarthOrientation or an object with"
                    f" matrix(t) giving a (3, 3) rotation, not {type(rotation).__name__}"
                )
            self.fun, self.jac, self.variational = _python_forms(gravity, rotation.matrix)
            return
        from . import _kernel

        self._native = _kernel.OrbitRightHandSide(gravity.native, *compiled)
        self.fun, self.jac, self.variational = self._native.fast_methods()

    def __repr__(self):
        return f"<OrbitDynamics in the frame of {self.rotation!r}>"


def with_transition_matrix(state: ArrayLike, transition_matrix: ArrayLike | None = None) -> NDArray[np.float64]:
    """The 42-number state of :attr:`OrbitDynamics.variational`.

    Parameters
    ----------
    state : array_like
        (r, v), 6 numbers.
    transition_matrix : array_like, optional
        The 6 x 6 Phi at the start; the identity by default.

    Returns
    -------
    numpy.ndarray
        (42,): the state, then Phi row by row.
    """
    state = np.asarray(state, dtype=float)
    if state.shape != (6,):
        raise ValueError(f"the state must have shape (6,), not {state.shape}")
    Phi = np.eye(6) if transition_matrix is None else np.asarray(transition_matrix, dtype=float)
    if Phi.shape != (6, 6):
        raise ValueError(f"the transition matrix must have shape (6, 6), not {Phi.shape}")
    return np.concatenate([state, Phi.ravel()])


def split_transition_matrix(y: ArrayLike) -> tuple[NDArray[np.float64], NDArray[np.float64]]:
    """(state, Phi) of a 42-number variational state.

    Parameters
    ----------
    y : array_like
        (42,), or (42, k) for k times as ``solve_ivp`` returns them in ``sol.y``.

    Returns
    -------
    state : numpy.ndarray
        (6,) or (6, k).
    transition_matrix : numpy.ndarray
        (6, 6) or (k, 6, 6).
    """
    y = np.asarray(y, dtype=float)
    if y.shape[:1] != (42,) or y.ndim > 2:
        raise ValueError(f"a variational state has shape (42,) or (42, k), not {y.shape}")
    if y.ndim == 1:
        return y[:6], y[6:].reshape(6, 6)
    return y[:6], np.moveaxis(y[6:].reshape(6, 6, -1), -1, 0)


class EarthOrientation:
    """The Earth's orientation, IAU 2006/2000A, from pyerfa: terrestrial (ITRS, the frame
    of an Earth gravity field) to celestial (GCRS), A(t) = C2T(t)^T.

    C2T = W R_3(ERA) Q is ``erfa.c2t06a``: Q the celestial-to-intermediate matrix
    (precession-nutation, IAU 2006/2000A), ERA the Earth rotation angle of UT1, W the polar
    motion (xp, yp and the TIO locator s').

    Time scales: the epoch is a UTC two-part Julian date (``utc1 + utc2``, as ERFA takes
    it, e.g. ``erfa.dtf2d("UTC", 2026, 12, 18, 12, 0, 0.0)``); t is the number of SI
    seconds after it, which advance TT and UT1 alike (TT from UTC by the leap seconds in
    ERFA's table, UT1 = UTC + ``dut1`` at the epoch; the difference in the rates of UT1 and
    TT, the length-of-day excess of about 1 ms a day, is left out, and a leap second
    inside the arc does not move t).

    Earth orientation parameters, from the IERS (Bulletin A or C04) for the epoch:
    ``dut1`` = UT1 - UTC in seconds, ``xp`` and ``yp`` the pole coordinates in arcseconds;
    :meth:`from_iers` takes them from the IERS table of :mod:`kestrine_harmonics.eop`
    instead, for an epoch alone, and follows the table along the arc.
    Without them (the default, all 0) the Earth's rotation is off by up to 0.9 s of UT1
    (6.6e-5 rad, 420 m at the equator) and its pole by up to about 0.5 arcseconds (15 m
    at the surface).

    ``hold=True`` holds Q and W at the epoch and lets ERA alone advance, at its rate: the
    compiled right-hand side then does all the turning (a call as cheap as with a
    :class:`UniformRotation`), and the frame drifts from the true one by the precession
    and nutation since the epoch (the precession 0.14 arcseconds a day, with the nutation
    up to about 0.3 arcseconds after a day). With ``hold=False`` (the default) every call of
    ``matrix`` (and so every step of an integration) is ``erfa.c2t06a`` itself.
    """

    def __init__(
        self, utc1: float, utc2: float = 0.0, dut1: float = 0.0, xp: float = 0.0, yp: float = 0.0, hold: bool = False
    ) -> None:
        erfa = _erfa()
        self.utc = (float(utc1), float(utc2))
        self.dut1, self.xp, self.yp = float(dut1), float(xp), float(yp)
        self.hold = bool(hold)
        self._from_table = None
        self._tai = erfa.utctai(*self.utc)
        self._tt = erfa.taitt(*self._tai)
        self._ut1 = erfa.utcut1(*self.utc, self.dut1)
        self._pole = (self.xp * erfa.DAS2R, self.yp * erfa.DAS2R)
        if self.hold:
            # c2t06a's factors at the epoch: A(t) = Q^T R_z(ERA(t)) W^T.
            self._celestial_to_intermediate = erfa.c2i06a(*self._tt)
            self._polar_motion = erfa.pom00(*self._pole, erfa.sp00(*self._tt))
            self._rotation_angle_at_epoch = erfa.era00(*self._ut1)

    @classmethod
    def from_iers(
        cls, epoch: Epoch, hold: bool = False, predicted: bool = True, ocean_tides: bool = True, libration: bool = True
    ) -> EarthOrientation:
        """The Earth's orientation from a UTC epoch, with the IERS table's parameters.

        dut1, xp and yp are :func:`kestrine_harmonics.eop.at` of the epoch (the
        ``finals2000A`` table of ``astropy-iers-data``) plus, where switched on, the
        sub-daily corrections of :mod:`kestrine_harmonics.subdaily_eop` (ocean tides and
        libration); the leap seconds are ERFA's (see :mod:`kestrine_harmonics.timescales`).
        With ``hold=False`` every call of :meth:`matrix` interpolates the table and sums
        the corrections at its own time, UT1(t) = TAI(t) + (UT1 - TAI)(t) with TAI(t) the
        epoch's TAI plus t, so an arc of any length follows the table, leap seconds
        included; with ``hold=True`` the parameters are those of the epoch, held as the
        class describes (the sub-daily corrections with them).

        Parameters
        ----------
        epoch : str, datetime.datetime, datetime.date or numpy.datetime64
            The UTC epoch of t = 0 (see :mod:`kestrine_harmonics.timescales`).
        hold : bool
            Hold precession, nutation and polar motion at the epoch (see the class).
        predicted : bool
            Whether the table's predicted rows may be used (see
            :func:`kestrine_harmonics.eop.at`).
        ocean_tides, libration : bool
            Whether to add the sub-daily corrections of each (both by default).

        Returns
        -------
        EarthOrientation

        Raises
        ------
        ValueError
            If the epoch is not one, or lies outside the IERS or the leap-second table; with
            ``hold=False`` a time of :meth:`matrix` outside the IERS table is refused the
            same way.
        """
        from . import eop, timescales

        instant = timescales.utc_datetime64(epoch)
        source = _TableSource(str(instant), eop.mjd_of(instant), bool(predicted), bool(ocean_tides), bool(libration))
        erfa = _erfa()
        utc = timescales.julian_date(instant, "utc")
        tai = erfa.utctai(*utc)
        ut1_minus_tai, xp, yp = source.parameters(tai, erfa.taitt(*tai), np.zeros(()))
        dut1 = float(ut1_minus_tai + eop.tai_minus_utc(source.mjd)[0])
        orientation = cls(*utc, dut1, xp / erfa.DAS2R, yp / erfa.DAS2R, hold)
        orientation._from_table = source
        return orientation

    def __repr__(self):
        source = self._from_table
        if source is not None:
            return (
                f"EarthOrientation.from_iers({source.epoch!r}, hold={self.hold!r}, predicted={source.predicted!r},"
                f" ocean_tides={source.ocean_tides!r}, libration={source.libration!r})"
            )
        return (
            f"EarthOrientation(utc1={self.utc[0]!r}, utc2={self.utc[1]!r}, dut1={self.dut1!r},"
            f" xp={self.xp!r}, yp={self.yp!r}, hold={self.hold!r})"
        )

    def matrix(self, time: ArrayLike) -> NDArray[np.float64]:
        """A(t), terrestrial to celestial, (3, 3) or (k, 3, 3) for k times.

        Parameters
        ----------
        time : float or array_like
            Seconds after the epoch.

        Returns
        -------
        numpy.ndarray
            The rotation(s).
        """
        time = np.asarray(time, dtype=float)
        if self.hold:
            from .frames import rotation_about_z

            turn = rotation_about_z(self._rotation_angle_at_epoch + EARTH_ROTATION_RATE * time)
            return self._celestial_to_intermediate.T @ turn @ self._polar_motion.T
        days = time / SECONDS_PER_DAY
        erfa = _erfa()
        tt = (self._tt[0], self._tt[1] + days)
        ut1, pole = (self._ut1[0], self._ut1[1] + days), self._pole
        if self._from_table is not None:
            ut1_minus_tai, *pole = self._from_table.parameters(self._tai, tt, days)
            ut1 = (self._tai[0], self._tai[1] + days + ut1_minus_tai / SECONDS_PER_DAY)
        return np.swapaxes(erfa.c2t06a(*tt, *ut1, *pole), -1, -2)


@dataclass(frozen=True)
class _TableSource:
    """Where an EarthOrientation.from_iers takes UT1 and the pole along its arc."""

    epoch: str
    mjd: float  # UTC modified Julian date of the epoch
    predicted: bool
    ocean_tides: bool
    libration: bool

    def parameters(self, tai, tt, days):
        """UT1 - TAI (s) and (xp, yp) (rad) ``days`` after the epoch, of the shape of
        ``days``: the table's, with the sub-daily corrections switched on; ``tai`` is the
        epoch's TAI and ``tt`` TT(t), as two-part Julian dates."""
        from . import eop, subdaily_eop

        table = eop.interpolated_ut1_minus_tai(self.mjd + days, self.predicted)
        ut1_minus_tai, xp, yp = (part.reshape(days.shape) for part in table)
        if self.ocean_tides or self.libration:
            ut1 = (tai[0], tai[1] + days + ut1_minus_tai / SECONDS_PER_DAY)
            dut1, dxp, dyp = subdaily_eop.corrections(tt, ut1, self.ocean_tides, self.libration)
            ut1_minus_tai, xp, yp = ut1_minus_tai + dut1, xp + dxp, yp + dyp
        return ut1_minus_tai, xp, yp


def _erfa():
    try:
        import erfa
    except ImportError as error:
        raise ImportError(
            "EarthOrientation needs pyerfa: pip install 'kestrine-harmonics-native[scipy]' (or pyerfa)"
        ) from error
    return erfa


def _compiled_form(rotation):
    """The arguments of the compiled right-hand side for a rotation it evaluates itself
    (rate, angle at epoch, epoch, and the fixed left and right factors), or None."""
    if isinstance(rotation, UniformRotation):
        return rotation.rate, rotation.angle_at_epoch, rotation.epoch
    if isinstance(rotation, EarthOrientation) and rotation.hold:
        return (
            EARTH_ROTATION_RATE,
            rotation._rotation_angle_at_epoch,
            0.0,
            np.ascontiguousarray(rotation._celestial_to_intermediate.T),
            np.ascontiguousarray(rotation._polar_motion.T),
        )
    return None


def _python_forms(gravity, matrix):
    """fun, jac and variational for a rotation called from Python at every step."""

    def acceleration(t, r):
        A = np.asarray(matrix(t), dtype=float)
        return A @ gravity.acceleration(A.T @ r)

    def acceleration_and_gradient(t, r):
        A = np.asarray(matrix(t), dtype=float)
        a, J = gravity.acceleration_jacobian(A.T @ r)
        return A @ a, A @ J @ A.T

    return state_forms(acceleration, acceleration_and_gradient)


def _checked_state(y, size):
    """y as a (size,) float array, or the error that names its shape.

    Parameters
    ----------
    y : array_like
        A state (6 numbers) or a state with its transition matrix (42).
    size : int
        6 or 42.

    Returns
    -------
    numpy.ndarray
    """
    y = np.asarray(y, dtype=float)
    if y.shape != (size,):
        raise ValueError(f"the state y must have shape ({size},), not {y.shape}")
    return y


def state_forms(
    acceleration: Callable[[float, NDArray[np.float64]], NDArray[np.float64]],
    acceleration_and_gradient: Callable[[float, NDArray[np.float64]], tuple[NDArray[np.float64], NDArray[np.float64]]],
) -> StateForms:
    """``fun``, ``jac`` and ``variational`` (as :class:`OrbitDynamics` has them) of the
    equations of motion dr/dt = v, dv/dt = a(t, r).

    Parameters
    ----------
    acceleration : callable
        ``acceleration(t, r)``: a (3,) acceleration for a (3,) position.
    acceleration_and_gradient : callable
        ``acceleration_and_gradient(t, r)``: (a, G), G = da/dr of shape (3, 3).

    Returns
    -------
    (callable, callable, callable)
        ``fun(t, y)``, ``jac(t, y)`` and ``variational(t, y)``.
    """

    checked = _checked_state

    def fun(t, y):
        y = checked(y, 6)
        return np.concatenate([y[3:], acceleration(t, y[:3])])

    def jac(t, y):
        y = checked(y, 6)
        F = np.zeros((6, 6))
        F[:3, 3:] = np.eye(3)
        F[3:, :3] = acceleration_and_gradient(t, y[:3])[1]
        return F

    def variational(t, y):
        y = checked(y, 42)
        a, G = acceleration_and_gradient(t, y[:3])
        Phi = y[6:].reshape(6, 6)
        return np.concatenate([y[3:6], a, Phi[3:].ravel(), (G @ Phi[:3]).ravel()])

    return fun, jac, variational
