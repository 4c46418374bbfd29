"""A fixed-time low-thrust transfer in EGM2008, solved by IPOPT with the exact Hessian.
====================================================================================

From a circular orbit of 7000 km radius at 51.6 deg inclination to one of 7200 km at
52 deg (its node 0.5 deg further east), in 3 hours (about two revolutions), with the least integral of the squared
thrust acceleration, under EGM2008 to degree 20 in an inertial frame (the Earth turning
about z at its mean rate). Transcribed by multiple shooting: the state at each node, a
constant thrust per interval, each interval integrated by fixed-step RK4; every RK4 stage
calls the field through ``kestrine_harmonics.casadi_support``, so IPOPT's Hessian of the
Lagrangian holds the field's exact second and third derivatives.

The answer is checked independently: the solved initial state and thrusts are propagated
with scipy's DOP853 (rtol 1e-12) through the numpy path, and the miss at the target is
reported; it measures the RK4 transcription error, not the field's.

A Lambert problem (two positions and a time) would have as many constraints as unknowns,
where IPOPT's step does not depend on the Hessian; the free thrust makes the curvature of
the field part of every step.

Run: ``python examples/transfer_egm2008.py [--degree 20] [--nodes 30] [--substeps 8]``.
All quantities inside are in field units: lengths in R, times in sqrt(R^3 / GM).
"""

import argparse
import math
import time

import casadi
import numpy as np
from scipy.integrate import solve_ivp

from kestrine_harmonics import bundled_egm2008, casadi_support
from kestrine_harmonics.frames import rotation_about_z

EARTH_RATE = 7.292115e-5  # rad/s, the mean rotation rate of the IERS conventions
TRANSFER_TIME = 10800.0  # s, about two revolutions
THRUST_SCALE = 1e-3  # field units of acceleration (GM/R^2) per unit of the thrust variables
DEPARTURE = dict(radius=7.0e6, inclination=51.6, node=0.0, latitude_argument=0.0)
ARRIVAL_RADIUS = 7.2e6  # m
ARRIVAL = dict(radius=ARRIVAL_RADIUS, inclination=52.0, node=0.5, latitude_argument=None)


def circular_state(field, radius, inclination, node, latitude_argument):
    """Position and velocity (field units) on a circular orbit; angles in degrees."""
    rho = radius / field.radius
    speed = math.sqrt(1.0 / rho)
    i, raan, u = (math.radians(angle) for angle in (inclination, node, latitude_argument))
    in_plane = np.array([[math.cos(u), -math.sin(u)], [math.sin(u), math.cos(u)]])
    basis = rotation_about_z(raan) @ np.array([[1, 0], [0, math.cos(i)], [0, math.sin(i)]])
    return np.concatenate([rho * basis @ in_plane[:, 0], speed * basis @ in_plane[:, 1]])


class Transfer:
    """The transfer's data in field units: boundary states, times, the Earth's rotation."""

    def __init__(self, field, nodes, substeps, duration=TRANSFER_TIME):
        self.field = field
        self.time_unit = math.sqrt(field.radius**3 / field.gm)
        self.duration = duration / self.time_unit
        self.rate = EARTH_RATE * self.time_unit
        self.nodes, self.substeps = nodes, substeps
        self.step = self.duration / (nodes * substeps)
        self.start = circular_state(field, **DEPARTURE)
        # The arrival point: the argument of latitude a coasting orbit of the mean radius
        # would reach in the transfer time.
        mean_rho = (DEPARTURE["radius"] + ARRIVAL_RADIUS) / 2.0 / field.radius
        reached = math.degrees(self.duration * mean_rho**-1.5)
        self.target = circular_state(field, **{**ARRIVAL, "latitude_argument": reached})

    def inertial_acceleration(self, body_acceleration, times, r):
        """A(t) a_b(A(t)^T r) for one position per column of the 3 x nodes ``r``, at the
        ``times`` of the columns, the body turning by ``rate`` t about z."""
        angle = self.rate * times
        c, s = casadi.cos(angle), casadi.sin(angle)
        x, y = r[0, :], r[1, :]
        body = body_acceleration(casadi.vertcat(c * x + s * y, c * y - s * x, r[2, :]))
        return casadi.vertcat(c * body[0, :] - s * body[1, :], s * body[0, :] + c * body[1, :], body[2, :])

    def guess(self):
        """States on circles between the two orbits, radius and angles interpolated."""
        rho0, rho1 = (np.linalg.norm(s[:3]) for s in (self.start, self.target))
        fractions = np.linspace(0.0, 1.0, self.nodes + 1)
        columns = []
        for f in fractions:
            rho = (1 - f) * rho0 + f * rho1
            angles = {key: (1 - f) * DEPARTURE[key] + f * ARRIVAL[key] for key in ("inclination", "node")}
            u = math.degrees(f * self.duration * ((rho0 + rho1) / 2.0) ** -1.5)
            columns.append(circular_state(self.field, rho * self.field.radius, latitude_argument=u, **angles))
        return np.array(columns).T


def solve(transfer, body_acceleration, hessian="exact", print_level=0):
    """Solve the transfer with ``body_acceleration`` as the field.

    Parameters
    ----------
    transfer : Transfer
        The problem data.
    body_acceleration : casadi.Function
        The field's total acceleration in field units of body-fixed positions, 3 x nodes
        in and out (one interval's position per column).
    hessian : {"exact", "limited-memory"}
        IPOPT's ``hessian_approximation``.
    print_level : int
        IPOPT's print level.

    Returns
    -------
    dict
        ``states`` (6, nodes + 1), ``thrust`` (3, nodes) in field units, ``iterations``,
        ``solver_seconds`` (IPOPT's wall time), ``setup_seconds`` (CasADi's, before
        IPOPT), ``status``.
    """
    opti = casadi.Opti()
    X = opti.variable(6, transfer.nodes + 1)
    W = opti.variable(3, transfer.nodes)
    h = transfer.step

    # One RK4 step of every interval at once, as a function that CasADi differentiates
    # once for all steps: each stage is one call of the field on all intervals' positions,
    # column k for interval k.
    x = casadi.MX.sym("x", 6, transfer.nodes)
    thrust = casadi.MX.sym("u", 3, transfer.nodes)
    t = casadi.MX.sym("t", 1, transfer.nodes)

    def rates(times, x):
        a = transfer.inertial_acceleration(body_acceleration, times, x[:3, :])
        return casadi.vertcat(x[3:, :], a + thrust)

    k1 = rates(t, x)
    k2 = rates(t + h / 2, x + h / 2 * k1)
    k3 = rates(t + h / 2, x + h / 2 * k2)
    k4 = rates(t + h, x + h * k3)
    step = casadi.Function("rk4_step", [x, thrust, t], [x + h / 6 * (k1 + 2 * k2 + 2 * k3 + k4)])

    x = X[:, :-1]
    starts = np.arange(transfer.nodes) * transfer.substeps * h
    for s in range(transfer.substeps):
        x = step(x, THRUST_SCALE * W, (starts + s * h).reshape(1, -1))
    opti.subject_to(X[:, 1:] == x)
    opti.subject_to(X[:, 0] == transfer.start)
    opti.subject_to(X[:, -1] == transfer.target)
    opti.minimize(h * transfer.substeps * casadi.sumsqr(W))
    opti.set_initial(X, transfer.guess())
    opti.set_initial(W, 0.0)
    opti.solver(
        "ipopt",
        {"print_time": False, "record_time": True},
        {"hessian_approximation": hessian, "print_level": print_level, "tol": 1e-10, "max_iter": 500},
    )
    began = time.perf_counter()
    try:
        solution = opti.solve()
        solved = solution.value(X), solution.value(W)
    except RuntimeError:
        solved = opti.debug.value(X), opti.debug.value(W)
    total = time.perf_counter() - began
    stats = opti.stats()
    return dict(
        states=np.asarray(solved[0]).reshape(6, -1),
        thrust=THRUST_SCALE * np.asarray(solved[1]).reshape(3, -1),
        iterations=stats["iter_count"],
        solver_seconds=stats["t_wall_total"],
        setup_seconds=total - stats["t_wall_total"],
        status=stats["return_status"],
        success=stats["success"],
    )


def propagate(transfer, degree, states, thrust):
    """The state at the end, from the solved initial state and thrusts, by DOP853 through
    the numpy path (field units)."""
    field = transfer.field

    def rates(t, x, w):
        A = rotation_about_z(transfer.rate * t)
        a = A @ field.acceleration(A.T @ x[:3], degree=degree, units="field")
        return np.concatenate([x[3:], a + w])

    x = states[:, 0]
    interval = transfer.duration / transfer.nodes
    for k in range(transfer.nodes):
        span = (k * interval, (k + 1) * interval)
        result = solve_ivp(rates, span, x, method="DOP853", rtol=1e-12, atol=1e-13, args=(thrust[:, k],))
        x = result.y[:, -1]
    return x


def miss(transfer, degree, states, thrust):
    """(position miss in m, velocity miss in m/s) of the propagated end from the target."""
    end = propagate(transfer, degree, states, thrust)
    field = transfer.field
    position = np.linalg.norm(end[:3] - transfer.target[:3]) * field.radius
    velocity = np.linalg.norm(end[3:] - transfer.target[3:]) * field.radius / transfer.time_unit
    return position, velocity


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.partition("\n")[0])
    parser.add_argument("--degree", type=int, default=20)
    parser.add_argument("--nodes", type=int, default=30)
    parser.add_argument("--substeps", type=int, default=8)
    arguments = parser.parse_args(argv)
    field = bundled_egm2008(max_degree=arguments.degree)
    transfer = Transfer(field, arguments.nodes, arguments.substeps)
    kernel = casadi_support.acceleration(field, degree=arguments.degree, units="field", columns=arguments.nodes)
    print(f"EGM2008 degree {arguments.degree}, {arguments.nodes} nodes x {arguments.substeps} RK4 steps")
    for hessian in ("exact", "limited-memory"):
        result = solve(transfer, kernel, hessian)
        position, velocity = miss(transfer, arguments.degree, result["states"], result["thrust"])
        delta_v = np.linalg.norm(result["thrust"], axis=0).sum() * transfer.duration / transfer.nodes
        delta_v *= field.radius / transfer.time_unit
        print(
            f"{hessian:>15}: {result['status']}, {result['iterations']} iterations,"
            f" IPOPT {result['solver_seconds']:.2f} s, delta-v {delta_v:.3f} m/s,"
            f" miss {position:.3g} m, {velocity:.3g} m/s"
        )


if __name__ == "__main__":
    main()
