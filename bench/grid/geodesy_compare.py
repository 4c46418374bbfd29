"""Geoid and gravity-disturbance grids timed beside pyshtools' MakeGeoidGridDH and
MakeGravGridDH, on one core, as ratios in one run.

    python bench/grid/geodesy_compare.py [--core 5] [--degrees 360 2190] [--repeats 2]

For each degree L, a Kaula-rule random field (compare.py's: 1e-5 / n^2 with the Earth's
C20) on the Driscoll-Healy grid of MakeGravGridDH (n = 2L + 2 latitudes from the north
pole, 2n longitudes) on the WGS84 ellipsoid: pyshtools' nodes are geocentric latitudes of
the ellipsoid's surface, GravityField.grid's the geodetic latitudes of the same points.
  - geoid: GravityField.grid(..., quantity="geoid_height") (T / gamma0, one evaluation of
    T) beside MakeGeoidGridDH (the level surface W = U0 by its default second-order
    Taylor series about the reference sphere, which evaluates W and its first two radial
    derivatives);
  - disturbance: GravityField.grid(..., quantity="gravity_disturbance") (|g| - |gamma|,
    from T and grad T) beside MakeGravGridDH with normal_gravity=1 (which also gives the
    three components of g and W).
Times are the best of the passes (one at degree 2190, where each takes a minute); the
agreement of the disturbances (off the poles) is printed beside. A benchmark, not a test:
on a shared machine the figures move by some 10 % from run to run.
"""

import argparse
import os
import sys
from pathlib import Path

import numpy as np

sys.path.insert(0, str(Path(__file__).resolve().parent))
from compare import best_seconds, kaula_field  # noqa: E402


def parse_arguments():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--core", type=int, default=5, help="the core for the figures (default 5)")
    parser.add_argument("--degrees", type=int, nargs="+", default=[360, 2190], help="degrees (default 360 2190)")
    parser.add_argument("--repeats", type=int, default=2, help="passes per figure below degree 1000 (default 2)")
    return parser.parse_args()


def degree_figures(degree, repeats):
    import pyshtools

    from kestrine_harmonics.geodesy import WGS84

    field = kaula_field(degree, degree)
    repeats = repeats if degree < 1000 else 1
    n = 2 * degree + 2
    geocentric = 90.0 - 180.0 * np.arange(n) / n
    longitudes = 360.0 * np.arange(2 * n) / (2 * n)
    psi = np.radians(geocentric)
    geodetic = np.degrees(np.arctan2(np.sin(psi), (1.0 - WGS84.f) ** 2 * np.cos(psi)))
    geodetic[0] = 90.0
    cilm = np.stack([field.C, field.S]).copy()
    cilm[0, 0, 0] = 1.0

    def geoid():
        return field.grid(geodetic, longitudes, quantity="geoid_height")

    def disturbance():
        return field.grid(geodetic, longitudes, quantity="gravity_disturbance")

    def their_geoid():
        return pyshtools.gravmag.MakeGeoidGridDH(
            cilm, field.radius, field.gm, WGS84.u0, omega=WGS84.omega, a=WGS84.a, f=WGS84.f, sampling=2
        )

    def their_disturbance():
        return pyshtools.gravmag.MakeGravGridDH(
            cilm,
            field.gm,
            field.radius,
            a=WGS84.a,
            f=WGS84.f,
            omega=WGS84.omega,
            normal_gravity=1,
            normal_gravity_gm=WGS84.gm,
            sampling=2,
        )

    field.grid(geodetic[:2], longitudes, quantity="geoid_height")  # builds the compiled models
    t_geoid, _ = best_seconds(geoid, repeats)
    t_their_geoid, _ = best_seconds(their_geoid, repeats)
    t_disturbance, ours = best_seconds(disturbance, repeats)
    t_their_disturbance, theirs = best_seconds(their_disturbance, repeats)
    difference = np.max(np.abs(ours[1:] - theirs[3][1:])) * 1e5
    print(f"\nKaula field to degree {degree}: Driscoll-Healy {n} x {2 * n} grid on WGS84, one core")
    print(
        f"  geoid        grid {t_geoid:9.3f} s   MakeGeoidGridDH {t_their_geoid:9.3f} s   ratio {t_geoid / t_their_geoid:5.2f}"
    )
    print(
        f"  disturbance  grid {t_disturbance:9.3f} s   MakeGravGridDH  {t_their_disturbance:9.3f} s"
        f"   ratio {t_disturbance / t_their_disturbance:5.2f}   (agree to {difference:.1e} mGal off the poles)"
    )


def main():
    arguments = parse_arguments()
    os.sched_setaffinity(0, {arguments.core})
    print("Shared machine: other engineers may be building; figures move by some 10 %.")
    for degree in arguments.degrees:
        degree_figures(degree, arguments.repeats)


if __name__ == "__main__":
    main()
