"""
What each force contributes, in low orbit and in GNSS orbit
===========================================================

A 400 km orbit inclined 51.6 degrees and a GNSS orbit (26 560 km, 55 degrees), for one
day and for 30 days from 2024-06-01 00:00 UTC, in EGM2008 to degree 20, each propagated
with every term of the force model. Along each orbit the terms are evaluated one by one: the field, the solid Earth tide, the
solid Earth pole tide, the ocean pole tide, the Sun and the Moon (DE421), with the Earth's
orientation from the IERS table. The figures show the size of each over time; the size
table gives the largest of each, for choosing what to include. Last, one day of the low
orbit with every term and with the field alone, and how far apart they end.
"""

import matplotlib.pyplot as plt
import numpy as np
from scipy.integrate import solve_ivp

from kestrine_harmonics import bundled_egm2008
from kestrine_harmonics.force_model import ForceModel
from kestrine_harmonics.propagation import EarthOrientation, OrbitDynamics

EPOCH = "2024-06-01T00:00:00Z"
DAY = 86400.0
field = bundled_egm2008(max_degree=20)
model = ForceModel(field, EPOCH)
print(model)
orbits = {
    "LEO": np.array([6.778e6, 0.0, 0.0, 0.0, 7668.6 * np.cos(0.9006), 7668.6 * np.sin(0.9006)]),
    "GNSS": np.array([2.656e7, 0.0, 0.0, 0.0, 3873.9 * np.cos(0.9599), 3873.9 * np.sin(0.9599)]),
}
# The orbits themselves are propagated with every term, the Earth's precession, nutation and
# pole held at the epoch so that the whole right-hand side is compiled (one stage costs
# about 1.2 times the field's alone); the terms are then evaluated along them, 400 times
# per orbit and span, with the orientation following the IERS table.
held = OrbitDynamics(ForceModel(field, EPOCH, EarthOrientation.from_iers(EPOCH, hold=True)))

# %%
# Each term's acceleration along the orbits.

figure, axes = plt.subplots(2, 2, figsize=(11, 7), layout="constrained", sharey="row")
for row, (name, y0) in enumerate(orbits.items()):
    for column, days in enumerate((1, 30)):
        orbit = solve_ivp(held.fun, (0.0, days * DAY), y0, method="DOP853", rtol=1e-9, atol=1e-6, dense_output=True)
        times = np.linspace(0.0, days * DAY, 400)
        positions = orbit.sol(times)[:3]
        axis = axes[row, column]
        for term in model.terms_apart():
            sizes = [np.linalg.norm(term.acceleration(t, r)) for t, r in zip(times, positions.T)]
            axis.semilogy(times / DAY, sizes, label=term.name, linewidth=1)
        axis.set(title=f"{name}, {days} day{'s' if days > 1 else ''}", xlabel="days after the epoch")
        if column == 0:
            axis.set_ylabel("|a| (m/s^2)")
        if (row, column) == (0, 0):
            print(f"{name}, one day:\n" + model.size_table(times, positions))
axes[0, 1].legend(loc="lower right", fontsize=8, ncol=2)
plt.show()

# %%
# One day in low orbit with every term, beside the field alone: where the two part.

span, options = (0.0, DAY), dict(method="DOP853", rtol=1e-10, atol=1e-6, dense_output=True)
everything = solve_ivp(OrbitDynamics(model).fun, span, orbits["LEO"], **options)
field_alone = solve_ivp(OrbitDynamics(field, model.rotation).fun, span, orbits["LEO"], **options)
times = np.linspace(*span, 500)
apart = np.linalg.norm(everything.sol(times)[:3] - field_alone.sol(times)[:3], axis=0)
print(f"after a day: {apart[-1]:.1f} m apart ({everything.nfev} evaluations with every term)")

figure, axis = plt.subplots(figsize=(7, 3.5), layout="constrained")
axis.plot(times / 3600.0, apart)
axis.set(xlabel="hours after the epoch", ylabel="distance (m)", title="Every term against the field alone, LEO")
plt.show()
