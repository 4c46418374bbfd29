"""One force model for an Earth orbit: the field, its tides and the third bodies, summed.

The state is (r, v) in the GCRS (metres, m/s), t the SI seconds after a UTC epoch, and
::

    a(t, r) = A(t) a_field(A(t)^T r)                      the field (static or time-variable)
            + A(t) a_tides(t; A(t)^T r)                   solid Earth, pole and ocean pole tides
            + sum_b GM_b [(r_b - r)/|r_b - r|^3 - r_b/|r_b|^3]   the Sun, the Moon, planets,

A(t) the Earth's orientation (ITRS to GCRS,
:class:`~kestrine_harmonics.propagation.EarthOrientation`), a_field the field's acceleration (:mod:`kestrine_harmonics.point`),
a_tides the acceleration of the tidal changes of the coefficients of degrees 2 to 4 at t
(:mod:`kestrine_harmonics.tidal_coefficients`, IERS Conventions (2010) sections 6.2, 6.4,
6.5), and the bodies' geocentric positions r_b from a JPL ephemeris
(:mod:`kestrine_harmonics.third_bodies`). The Jacobian da/dr is the sum of the terms'
exact Jacobians, A J A^T for the first two, so ``jac`` and the variational equations of
:class:`~kestrine_harmonics.propagation.OrbitDynamics` stay exact.

Each term is an object with ``acceleration(t, r)`` and ``jacobian(t, r)`` (and
``acceleration_and_jacobian``), GCRS in and out; what changes with the epoch (the tidal
coefficients, the bodies' positions) is formed once per t and reused for every position
and for the Jacobian at that t. Time scales: UTC(t) = UTC(epoch) + t for the tides'
arguments and the IERS table (a leap second inside the arc is not counted), TDB(t) =
TDB(epoch) + t for the ephemeris (its rate's periodic part, below 2e-9 of t's, left out).

With every term but the field switched off the model is
``OrbitDynamics(field, rotation)`` itself, bit for bit.

An integrator asks for a new t at every stage. Where the rotation is one the compiled
right-hand side evaluates itself (a UniformRotation, a held EarthOrientation) and the bodies
come from one ephemeris, :meth:`ForceModel.forms` (and so ``OrbitDynamics(model)``) is one
compiled object that forms everything of a new t itself: A(t), the bodies' places from the
ephemeris's Chebyshev records, UT1 - TAI and the pole from the IERS rows as
:func:`kestrine_harmonics.eop.ut1_minus_tai_at` interpolates them, theta_g, the Delaunay
arguments, both steps of the solid tide, the pole tides and the degree-4 changes' field,
then the terms in their order. Each number is formed by the operations of the terms' own
route, so the bits are those of the terms called one by one; a stage costs about a fifth
of the field's at degree 70. A rotation evaluated from Python takes the terms' route.
"""

from __future__ import annotations

from collections.abc import Iterator, Sequence
from typing import TYPE_CHECKING, Any, Union, cast

import numpy as np
from numpy.typing import ArrayLike, NDArray

from .propagation import (
    SECONDS_PER_DAY,
    EarthOrientation,
    OrbitDynamics,
    StateForms,
    _checked_state,
    _compiled_form,
    state_forms,
)

if TYPE_CHECKING:
    from .ephemeris import EphemerisSource
    from .field import GravityField
    from .time_variable import TimeVariableField
    from .timescales import Epoch

# A term of a ForceModel.
Term = Union["FieldTerm", "TideTerm", "ThirdBodyTerm"]

__all__ = ["FieldTerm", "ForceModel", "ThirdBodyTerm", "TideTerm"]

TIDE_PARTS = ("solid", "pole", "ocean_pole")
_IDENTITY = np.eye(6).ravel()


class FieldTerm:
    """The field's acceleration in the GCRS, A(t) a_field(A(t)^T r).

    Parameters
    ----------
    field : GravityField
        The (static) field.
    rotation : EarthOrientation or object with ``matrix(t)``
        ITRS to GCRS.
    degree, order : int, optional
        The truncation (see :class:`~kestrine_harmonics.propagation.OrbitDynamics`).
    """

    name = "field"

    def __init__(self, field: GravityField, rotation: Any, degree: int | None = None, order: int | None = None) -> None:
        self.dynamics = OrbitDynamics(field, rotation, degree, order)

    def acceleration(self, t: float, r: ArrayLike) -> NDArray[np.float64]:
        """(3,) acceleration, m/s^2, at a (3,) GCRS position r, m, t seconds after the epoch."""
        return self.dynamics.fun(t, _state(r))[3:]

    def jacobian(self, t: float, r: ArrayLike) -> NDArray[np.float64]:
        """(3, 3) da/dr, 1/s^2."""
        return self.dynamics.jac(t, _state(r))[3:, :3]

    def acceleration_and_jacobian(self, t: float, r: ArrayLike) -> tuple[NDArray[np.float64], NDArray[np.float64]]:
        """(acceleration, jacobian) from one evaluation: the variational equations with the
        identity for Phi give a and G [I 0]."""
        derivative = self.dynamics.variational(t, np.concatenate([_state(r), _IDENTITY]))
        return derivative[3:6], derivative[24:].reshape(3, 6)[:, :3]


class TideTerm:
    """The acceleration of the tidal changes of the field's coefficients, in the GCRS.

    At each t the changes of degrees 2 to 4 are formed once
    (:func:`kestrine_harmonics.tidal_coefficients.delta_coefficients_from_arguments` of
    :class:`~kestrine_harmonics.tidal_coefficients.TidalArgumentsAlongArc`, with the Moon
    and the Sun of the ephemeris turned into the ITRS by the same A(t) as the field), put
    into a compiled degree-4 model of the field's GM and radius that the term owns, and
    evaluated as A(t) a_delta(A(t)^T r) with its exact Jacobian A J A^T, the harmonic terms
    alone, as the one-position evaluator of a field of those changes gives them. The model
    is overwritten at each new t, so a term (and a force model holding it) serves one
    thread at a time.

    Parameters
    ----------
    field : GravityField
        The field whose coefficients the tides change (its ``tide_system`` must be
        stated).
    epoch : numpy.datetime64
        The UTC epoch of t = 0.
    rotation : EarthOrientation or object with ``matrix(t)``
        ITRS to GCRS.
    parts : sequence of str
        Of ``"solid"`` (the solid Earth tide, with ``frequency_dependent`` its step 2),
        ``"pole"`` (the solid Earth pole tide) and ``"ocean_pole"`` (the ocean pole tide).
    frequency_dependent : bool
        Step 2 of the solid Earth tide.
    ephemeris : None, str, os.PathLike or JplEphemeris
        Where the Moon and the Sun come from (DE421 when None).
    predicted : bool
        Whether the IERS table's predicted rows may be used.
    """

    def __init__(
        self,
        field: GravityField,
        epoch: np.datetime64,
        rotation: Any,
        parts: Sequence[str] = TIDE_PARTS,
        frequency_dependent: bool = True,
        ephemeris: EphemerisSource = None,
        predicted: bool = True,
    ) -> None:
        from . import _kernel, units
        from .third_bodies import ThirdBodies
        from .tidal_coefficients import TidalArgumentsAlongArc

        unknown = [part for part in parts if part not in TIDE_PARTS]
        if unknown or not parts:
            raise ValueError(f"tide parts {list(parts)!r} are not a choice of {', '.join(TIDE_PARTS)}")
        self.field, self.epoch, self.rotation = field, epoch, rotation
        self.parts, self.frequency_dependent, self.predicted = tuple(parts), bool(frequency_dependent), bool(predicted)
        self.name = "tides" if len(self.parts) > 1 else f"{self.parts[0]}_tide"
        self._bodies = ThirdBodies(("moon", "sun"), ephemeris)
        self._tdb = _tdb_of(epoch)
        self._arguments = TidalArgumentsAlongArc(epoch, predicted)
        self._matrix = rotation.matrix
        self._scales = tuple(units.si_factor(quantity, field.gm, field.radius) for quantity in ("acceleration", "jacobian"))
        self._changes = _kernel.CoefficientChanges(field.radius, *self._scales)
        self._at = _PerEpoch(self._prepared)
        self._at(0.0)  # refuses a field without a tide system here, not in the integrator

    def delta_coefficients(self, t: float) -> tuple[np.ndarray, np.ndarray]:
        """The tidal changes of the field's coefficients t seconds after the epoch.

        Parameters
        ----------
        t : float
            Seconds after the epoch.

        Returns
        -------
        delta_C, delta_S : numpy.ndarray
            (5, 5), degree n and order m at ``[n, m]``
            (:func:`~kestrine_harmonics.tidal_coefficients.delta_coefficients_from_arguments`).
        """
        from . import tidal_coefficients

        return self._delta_coefficients(t, np.asarray(self._matrix(t), dtype=float), tidal_coefficients)

    def _delta_coefficients(self, t, A, tidal_coefficients):
        moon, sun = self._bodies.at((self._tdb[0], self._tdb[1] + t / SECONDS_PER_DAY)).positions
        return tidal_coefficients.delta_coefficients_from_arguments(
            self.field,
            self._arguments.at(t, moon, sun, A),
            solid="solid" in self.parts,
            frequency_dependent=self.frequency_dependent,
            pole="pole" in self.parts,
            ocean_pole="ocean_pole" in self.parts,
        )

    def _prepared(self, t):
        from . import tidal_coefficients

        A = np.asarray(self._matrix(t), dtype=float)
        self._changes.set(*self._delta_coefficients(t, A, tidal_coefficients))
        return A

    def _compiled_form(self, moon: int, sun: int) -> dict[str, Any]:
        """The term as a compiled stage takes it, the Moon and the Sun at rows ``moon`` and
        ``sun`` of its bodies (see TidalArgumentsAlongArc._compiled_form)."""
        from . import _kernel, solid_tides, tidal_coefficients

        solid = "solid" in self.parts
        return {
            **self._arguments._compiled_form(),
            "solid": solid_tides._SOLID_TIDE if solid else None,
            "frequency_dependent": self.frequency_dependent,
            "pole": "pole" in self.parts,
            "ocean_pole": "ocean_pole" in self.parts,
            "gm_ratios": (tidal_coefficients.GM_MOON / self.field.gm, tidal_coefficients.GM_SUN / self.field.gm),
            "radius": float(self.field.radius),
            "permanent": solid_tides.permanent_part(self.field.tide_system) if solid else 0.0,
            "moon": moon,
            "sun": sun,
            "changes": _kernel.CoefficientChanges(self.field.radius, *self._scales),  # the stage's own
        }

    def acceleration(self, t: float, r: ArrayLike) -> NDArray[np.float64]:
        """(3,) acceleration, m/s^2, at a (3,) GCRS position r, m, t seconds after the epoch."""
        return self._changes.acceleration(self._at(t), r)

    def acceleration_and_jacobian(self, t: float, r: ArrayLike) -> tuple[NDArray[np.float64], NDArray[np.float64]]:
        """(acceleration, jacobian): (3,) m/s^2 and (3, 3) 1/s^2."""
        return self._changes.acceleration_jacobian(self._at(t), r)

    def jacobian(self, t: float, r: ArrayLike) -> NDArray[np.float64]:
        """(3, 3) da/dr, 1/s^2."""
        return self.acceleration_and_jacobian(t, r)[1]


class ThirdBodyTerm:
    """Point masses of a JPL ephemeris in the Earth-centred frame, indirect term included
    (:class:`kestrine_harmonics.third_bodies.ThirdBodies`), placed once per t.

    Parameters
    ----------
    bodies : sequence of str
        Names of :data:`kestrine_harmonics.ephemeris.BODIES`.
    epoch : numpy.datetime64
        The UTC epoch of t = 0.
    ephemeris : None, str, os.PathLike or JplEphemeris
        DE421 when None.
    """

    def __init__(self, bodies: Sequence[str], epoch: np.datetime64, ephemeris: EphemerisSource = None) -> None:
        from .third_bodies import ThirdBodies

        self.bodies = ThirdBodies(tuple(bodies), ephemeris)
        self.name = "+".join(self.bodies.bodies)
        self._tdb = _tdb_of(epoch)
        self._at = _PerEpoch(lambda t: self.bodies.at((self._tdb[0], self._tdb[1] + t / SECONDS_PER_DAY)))

    def acceleration(self, t: float, r: ArrayLike) -> NDArray[np.float64]:
        """(3,) acceleration, m/s^2, at a (3,) GCRS position r, m, t seconds after the epoch."""
        return self._at(t).acceleration(np.asarray(r, dtype=float))

    def acceleration_and_jacobian(self, t: float, r: ArrayLike) -> tuple[NDArray[np.float64], NDArray[np.float64]]:
        """(acceleration, jacobian): (3,) m/s^2 and (3, 3) 1/s^2."""
        return self._at(t).acceleration_and_jacobian(np.asarray(r, dtype=float))

    def jacobian(self, t: float, r: ArrayLike) -> NDArray[np.float64]:
        """(3, 3) da/dr, 1/s^2."""
        return self.acceleration_and_jacobian(t, r)[1]


class ForceModel:
    """The field, its tides and the third bodies at a UTC epoch, summed, each switchable.

    Parameters
    ----------
    field : GravityField or TimeVariableField
        The Earth's field; a :class:`~kestrine_harmonics.TimeVariableField` is taken at
        the epoch (its coefficients change over years, not over an arc).
    epoch : str, datetime.datetime, datetime.date or numpy.datetime64
        The UTC epoch of t = 0 (see :mod:`kestrine_harmonics.timescales`).
    rotation : EarthOrientation or object with ``matrix(t)``, optional
        ITRS to GCRS; ``EarthOrientation.from_iers(epoch)`` by default.
    degree, order : int, optional
        The field's truncation.
    solid_tide, pole_tide, ocean_pole_tide : bool
        The tidal changes of the coefficients (all on by default; see :class:`TideTerm`).
    frequency_dependent : bool
        Step 2 of the solid Earth tide.
    third_bodies : sequence of str
        The bodies pulling as point masses, one term each (the Sun and the Moon by
        default; ``()`` for none).
    ephemeris : None, str, os.PathLike or JplEphemeris
        The JPL ephemeris of the bodies and of the tides' Moon and Sun (DE421 when None).
    predicted : bool
        Whether the IERS table's predicted rows may be used.

    Attributes
    ----------
    terms : list
        The terms switched on, the field first; each has ``name``, ``acceleration(t, r)``,
        ``jacobian(t, r)`` and ``acceleration_and_jacobian(t, r)``.
    rotation : object
        The rotation.

    Notes
    -----
    The tide term's coefficient changes are formed for the last t asked for and kept in
    the model (and in each of its compiled right-hand sides): use one force model from one
    thread at a time (one per thread for parallel integrations).
    """

    def __init__(
        self,
        field: GravityField | TimeVariableField,
        epoch: Epoch,
        rotation: Any = None,
        degree: int | None = None,
        order: int | None = None,
        *,
        solid_tide: bool = True,
        pole_tide: bool = True,
        ocean_pole_tide: bool = True,
        frequency_dependent: bool = True,
        third_bodies: Sequence[str] = ("sun", "moon"),
        ephemeris: EphemerisSource = None,
        predicted: bool = True,
    ) -> None:
        from . import timescales
        from .time_variable import TimeVariableField

        self.epoch = timescales.utc_datetime64(epoch)
        self._tdb = _tdb_of(self.epoch)
        if isinstance(field, TimeVariableField):
            field = field.at(self.epoch.astype("datetime64[s]"))
        self.field = field
        self.rotation = EarthOrientation.from_iers(self.epoch, predicted=predicted) if rotation is None else rotation
        compiled = _compiled_form(self.rotation) is not None
        field_term = FieldTerm(field, self.rotation if compiled else _RotationPerEpoch(self.rotation), degree, order)
        self.terms: list[Term] = [field_term]
        turning = _FieldsMatrix(field_term.dynamics) if compiled else field_term.dynamics.rotation
        switches = {"solid": solid_tide, "pole": pole_tide, "ocean_pole": ocean_pole_tide}
        parts = tuple(part for part in TIDE_PARTS if switches[part])
        if parts:
            self.terms.append(TideTerm(field, self.epoch, turning, parts, frequency_dependent, ephemeris, predicted))
        self.terms += [ThirdBodyTerm((body,), self.epoch, ephemeris) for body in third_bodies]

    def __repr__(self):
        return f"<ForceModel at {self.epoch} UTC: {', '.join(term.name for term in self.terms)}>"

    def acceleration(self, t: float, r: ArrayLike) -> NDArray[np.float64]:
        """The summed acceleration, (3,) m/s^2, at a (3,) GCRS position r, m, t seconds
        after the epoch."""
        total = self.terms[0].acceleration(t, r)
        for term in self.terms[1:]:
            total = total + term.acceleration(t, r)
        return total

    def acceleration_and_jacobian(self, t: float, r: ArrayLike) -> tuple[NDArray[np.float64], NDArray[np.float64]]:
        """(acceleration, jacobian): the sums, (3,) m/s^2 and (3, 3) 1/s^2."""
        a, G = self.terms[0].acceleration_and_jacobian(t, r)
        for term in self.terms[1:]:
            term_a, term_G = term.acceleration_and_jacobian(t, r)
            a, G = a + term_a, G + term_G
        return a, G

    def jacobian(self, t: float, r: ArrayLike) -> NDArray[np.float64]:
        """(3, 3) da/dr summed, 1/s^2."""
        return self.acceleration_and_jacobian(t, r)[1]

    def forms(self) -> StateForms:
        """``fun``, ``jac`` and ``variational`` for ``solve_ivp`` (what
        ``OrbitDynamics(model)`` holds): the field's own when it is the only term, one
        compiled right-hand side where the rotation is compiled (see the module's
        description), else the terms summed from Python.

        Returns
        -------
        (callable, callable, callable)
        """
        dynamics = cast(FieldTerm, self.terms[0]).dynamics  # the field's term comes first
        if len(self.terms) == 1:
            return dynamics.fun, dynamics.jac, dynamics.variational
        compiled = self._compiled_right_hand_side(dynamics)
        if compiled is not None:
            return compiled.fast_methods()
        _, jac, variational = state_forms(self.acceleration, self.acceleration_and_jacobian)
        field_derivative, others = dynamics.fun, [term.acceleration for term in self.terms[1:]]

        def fun(t, y):
            # The field's (v, a) with the other terms added in the order of :meth:`acceleration`.
            y = _checked_state(y, 6)
            derivative, r = field_derivative(t, y), y[:3]
            for acceleration in others:
                derivative[3:] += acceleration(t, r)
            return derivative

        return fun, jac, variational

    def _compiled_right_hand_side(self, dynamics):
        """The model's right-hand side as one compiled object that forms what changes with t
        itself, with the bits of the terms' own route; None where a term is formed in Python
        (a rotation evaluated from Python, bodies of two ephemerides)."""
        from . import _kernel

        native = getattr(dynamics, "_native", None)
        tides = [term for term in self.terms[1:] if isinstance(term, TideTerm)]
        pulling = [term for term in self.terms[1:] if isinstance(term, ThirdBodyTerm)]
        sources = [term._bodies for term in tides] + [term.bodies for term in pulling]
        one_body_each = all(len(term.bodies.bodies) == 1 for term in pulling)
        every_term_known = len(tides) <= 1 and len(tides) + len(pulling) == len(self.terms) - 1
        one_ephemeris = len({id(bodies.ephemeris) for bodies in sources}) == 1
        if native is None or not (one_body_each and every_term_known and one_ephemeris):
            return None
        names = tuple(dict.fromkeys([*(("moon", "sun") if tides else ()), *(term.bodies.bodies[0] for term in pulling)]))
        form = tides[0]._compiled_form(names.index("moon"), names.index("sun")) if tides else None
        return _kernel.ForceModelRightHandSide(
            native,
            form,
            sources[0].ephemeris.compiled(names),
            [float(term.bodies.gm[0]) for term in pulling],
            [names.index(term.bodies.bodies[0]) for term in pulling],
            *self._tdb,
            self._prepare_terms,
        )

    def _prepare_terms(self, t):
        """What each term forms once per t: raises the error of a t the terms cannot take."""
        for term in self.terms[1:]:
            cast(Union[TideTerm, ThirdBodyTerm], term)._at(t)

    def sizes(self, times: ArrayLike, states: ArrayLike) -> dict[str, float]:
        """The largest acceleration of each term over an orbit.

        Parameters
        ----------
        times : array_like
            (k,) seconds after the epoch.
        states : array_like
            (6, k) or (3, k) GCRS states or positions at those times (``sol.y`` of
            ``solve_ivp``).

        Returns
        -------
        dict
            Each term's name -> the largest norm of its acceleration over the times,
            m/s^2; the tides split
            into their parts.
        """
        times = np.asarray(times, dtype=float)
        positions = np.asarray(states, dtype=float)[:3]
        sizes = {}
        for term in self.terms_apart():
            sizes[term.name] = max(float(np.linalg.norm(term.acceleration(t, r))) for t, r in zip(times, positions.T))
        return sizes

    def size_table(self, times: ArrayLike, states: ArrayLike) -> str:
        """:meth:`sizes` as a text table, largest first, for choosing what to include.

        Parameters
        ----------
        times, states : array_like
            As :meth:`sizes`.

        Returns
        -------
        str
            One line per term: its name and its largest acceleration, m/s^2.
        """
        sizes = sorted(self.sizes(times, states).items(), key=lambda item: -item[1])
        width = max(len(name) for name, _ in sizes)
        lines = [f"{'term':<{width}}  largest |a| (m/s^2)"]
        lines += [f"{name:<{width}}  {size:.3e}" for name, size in sizes]
        return "\n".join(lines)

    def terms_apart(self) -> Iterator[Term]:
        """The terms, the tides split into one term per part (as :meth:`sizes` reports
        them).

        Yields
        ------
        object
            Each term, with ``name`` and ``acceleration(t, r)``.
        """
        for term in self.terms:
            if isinstance(term, TideTerm) and len(term.parts) > 1:
                for part in term.parts:
                    yield TideTerm(
                        term.field,
                        term.epoch,
                        term.rotation,
                        (part,),
                        term.frequency_dependent,
                        term._bodies.ephemeris,
                        term.predicted,
                    )
            else:
                yield term


class _RotationPerEpoch:
    """A rotation whose ``matrix(t)`` is formed once per t for all the terms (the field's
    and the tides'), for rotations evaluated from Python."""

    def __init__(self, rotation):
        self.rotation = rotation
        self._matrix = _PerEpoch(rotation.matrix)

    def __repr__(self):
        return repr(self.rotation)

    def matrix(self, t):
        """The rotation's matrix(t), (3, 3) for one t, (k, 3, 3) for k."""
        return self._matrix(t) if np.ndim(t) == 0 else self.rotation.matrix(t)


class _FieldsMatrix:
    """A rotation the compiled right-hand side of the field evaluates, whose ``matrix(t)``
    for one t is that right-hand side's own, so that the tides turn by the field's A(t) to
    the bit."""

    def __init__(self, dynamics):
        self.rotation = dynamics.rotation
        self._matrix = dynamics._native.matrix

    def __repr__(self):
        return repr(self.rotation)

    def matrix(self, t):
        """The rotation's matrix(t), (3, 3) for one t, (k, 3, 3) for k."""
        return self._matrix(t) if np.ndim(t) == 0 else self.rotation.matrix(t)


class _PerEpoch:
    """What ``prepare(t)`` forms, kept for the last t asked for (an integrator's stage
    asks for the acceleration and the Jacobian at one t)."""

    __slots__ = ("_prepare", "_t", "_value")

    def __init__(self, prepare):
        self._prepare, self._t, self._value = prepare, None, None

    def __call__(self, t):
        t = float(t)
        if t != self._t:
            self._value, self._t = self._prepare(t), t
        return self._value


def _tdb_of(epoch):
    from . import timescales

    return timescales.julian_date(epoch, "tdb")


def _state(r):
    state = np.zeros(6)
    state[:3] = r
    return state
