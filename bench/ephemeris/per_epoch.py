"""The cost of one epoch of the third bodies: the bodies' geocentric positions by the compiled
Chebyshev series beside jplephem (its Ephemeris over the de421 package, and jplephem.spk
over the same DE421 as an SPK file, from skyfield-data), and the acceleration of one
position with its Jacobian, compiled beside the same formula in numpy.

    python bench/ephemeris/per_epoch.py

Every figure is the least time per call over ROUNDS rounds, the routes taking turns within
each round, so that a load on the machine falls on all of them alike; the ratios are to
the compiled route of the same row, measured in the same run. jplephem's routes compose
the geocentric positions as the compiled ones do (same bits, tests/python/test_ephemeris.py).
"""

import timeit
from pathlib import Path

import de421
import numpy as np
import skyfield_data
from jplephem import Ephemeris
from jplephem.spk import SPK

from kestrine_harmonics import ephemeris
from kestrine_harmonics.third_bodies import ThirdBodies

ROUNDS = 15
CALLS = 4000
TDB = (2461044.5, 0.3)
SPK_FILE = Path(skyfield_data.__file__).parent / "data" / "de421.bsp"
NAIF = {"sun": 10, "mercury": 1, "venus": 2, "mars": 4, "jupiter": 5, "saturn": 6, "uranus": 7, "neptune": 8, "pluto": 9}


def package_positions(package, bodies):
    """jplephem's Ephemeris: the Earth once, then each body, metres."""
    moon = package.position("moon", *TDB)[:, 0]
    earth = package.position("earthmoon", *TDB)[:, 0] - moon * package.earth_share
    return [1000.0 * (moon if body == "moon" else package.position(body, *TDB)[:, 0] - earth) for body in bodies]


def spk_positions(kernel, bodies):
    """jplephem.spk: the Earth once, then each body, metres."""
    earth_offset = kernel[3, 399].compute(*TDB)
    earth = kernel[0, 3].compute(*TDB) + earth_offset
    return [
        1000.0
        * (kernel[3, 301].compute(*TDB) - earth_offset if body == "moon" else kernel[0, NAIF[body]].compute(*TDB) - earth)
        for body in bodies
    ]


def numpy_acceleration_and_jacobian(bodies, gm, r):
    """The third-body formula in numpy, one position."""
    d = bodies - r
    d2 = np.einsum("ij,ij->i", d, d)
    direct = gm / (d2 * np.sqrt(d2))
    b2 = np.einsum("ij,ij->i", bodies, bodies)
    indirect = gm / (b2 * np.sqrt(b2))
    a = direct @ d - indirect @ bodies
    J = np.einsum("b,bi,bj->ij", 3.0 * direct / d2, d, d) - direct.sum() * np.eye(3)
    return a, J


def least(routes):
    best = {name: float("inf") for name in routes}
    for _ in range(ROUNDS):
        for name, call in routes.items():
            best[name] = min(best[name], timeit.timeit(call, number=CALLS) / CALLS)
    return best


def main():
    package = Ephemeris(de421)
    kernel = SPK.open(str(SPK_FILE))
    de421_package, de421_spk = ephemeris.load(), ephemeris.load(SPK_FILE)
    r = np.array([4.1e6, -3.3e6, 4.5e6])
    rows = []
    for bodies in (("sun", "moon"), ephemeris.BODIES):
        package_model, spk_model = de421_package.compiled(bodies), de421_spk.compiled(bodies)
        third_bodies = ThirdBodies(bodies)
        times = least(
            {
                "compiled, de421 package": lambda: package_model.positions(*TDB),
                "jplephem Ephemeris, de421 package": lambda: package_positions(package, bodies),
                "compiled, SPK file": lambda: spk_model.positions(*TDB),
                "jplephem.spk, SPK file": lambda: spk_positions(kernel, bodies),
                "ThirdBodies.at (checks and all), de421 package": lambda: third_bodies.at(TDB),
            }
        )
        rows.append((f"positions of {len(bodies)} bodies", times, ("compiled, de421 package", "compiled, SPK file")))
    placed = ThirdBodies(ephemeris.BODIES[:2]).at(TDB)
    times = least(
        {
            "compiled acceleration": lambda: placed.acceleration(r),
            "compiled acceleration and Jacobian": lambda: placed.acceleration_and_jacobian(r),
            "numpy acceleration and Jacobian": lambda: numpy_acceleration_and_jacobian(placed.positions, placed.gm, r),
        }
    )
    rows.append(("Sun and Moon on one position", times, ("compiled acceleration and Jacobian",)))
    kernel.close()
    for title, times, bases in rows:
        print(f"\n{title}: us per call, / compiled")
        for name, seconds in times.items():
            base = next((b for b in bases if b.split(", ")[-1] == name.split(", ")[-1]), bases[0])
            print(f"  {name:50s} {seconds * 1e6:8.2f}  {seconds / times[base]:7.1f}")


if __name__ == "__main__":
    main()
