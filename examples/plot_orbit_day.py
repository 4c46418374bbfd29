"""
A day in orbit with the Earth's orientation
===========================================

One day of a 400 km orbit inclined 51.6 degrees in EGM96 (degree 12), the field turned by
the Earth's orientation (IAU 2006/2000A, precession and nutation held at the epoch) inside
the compiled right-hand side, integrated by SciPy's DOP853. Each tolerance's end point is
compared with a solution at ``rtol=3e-14``: the figure shows how far the day ends from it,
which says what ``rtol`` gives millimetres over a day.
"""

import matplotlib.pyplot as plt
import numpy as np
from scipy.integrate import solve_ivp

from kestrine_harmonics import bundled_egm96
from kestrine_harmonics.propagation import EarthOrientation, OrbitDynamics

field = bundled_egm96()
# 2026-12-18 00:00 UTC, with the Earth orientation parameters of IERS Bulletin A.
earth = EarthOrientation(2461027.5, 0.0, dut1=0.09, xp=0.12, yp=0.35, hold=True)
dynamics = OrbitDynamics(field, earth)
y0 = np.array([6.778e6, 0.0, 0.0, 0.0, 4.76e3, 6.01e3])  # m, m/s
day = (0.0, 86400.0)


def propagate(rtol):
    return solve_ivp(dynamics.fun, day, y0, method="DOP853", rtol=rtol, atol=1e-9, dense_output=True)


reference = propagate(3e-14)
tolerances = [1e-8, 1e-9, 1e-10, 1e-11, 1e-12]
misses, evaluations = [], []
for rtol in tolerances:
    solution = propagate(rtol)
    misses.append(np.linalg.norm(solution.y[:3, -1] - reference.y[:3, -1]))
    evaluations.append(solution.nfev)
    print(f"rtol {rtol:.0e}: {misses[-1] * 1e3:10.3f} mm after a day, {solution.nfev} evaluations")

# %%
# The ground track and the distance from the reference solution.

times = np.linspace(*day, 2000)
inertial = reference.sol(times)[:3]
body_fixed = np.einsum("kji,jk->ik", earth.matrix(times), inertial)  # A(t)^T r
latitude = np.degrees(np.arcsin(body_fixed[2] / np.linalg.norm(body_fixed, axis=0)))
longitude = np.degrees(np.arctan2(body_fixed[1], body_fixed[0]))

figure, (track, error) = plt.subplots(1, 2, figsize=(11, 4), layout="constrained")
track.plot(longitude, latitude, ".", markersize=1)
track.set(
    xlim=(-180, 180),
    ylim=(-90, 90),
    xlabel="longitude (deg)",
    ylabel="geocentric latitude (deg)",
    title="One day's ground track (Earth-fixed)",
)
error.loglog(tolerances, np.array(misses) * 1e3, "o-")
for rtol, miss, count in zip(tolerances, misses, evaluations):
    error.annotate(f"{count} calls", (rtol, miss * 1e3), xytext=(4, -10), textcoords="offset points", fontsize=8)
error.set(xlabel="rtol (DOP853)", ylabel="position after a day (mm)", title="Distance from the rtol=3e-14 solution")
error.grid(True, which="major", linewidth=0.3)
plt.show()
