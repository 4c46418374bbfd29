"""
Choosing a degree
=================

What each degree of EGM2008 adds at 420 km and 2000 km: the RMS over the sphere of the
acceleration of degree n alone, from the coefficients and from the kernel on a Fibonacci
lattice of 1000 points, and the RMS of all that a truncation at degree N leaves out, with
the degree each accuracy needs.
"""

import math

import matplotlib.pyplot as plt
import numpy as np

from kestrine_harmonics import GravityField, bundled_egm2008

field = bundled_egm2008()
n = np.arange(2, field.max_degree + 1)
variances = np.sum(field.C[n] ** 2 + field.S[n] ** 2, axis=1)  # sum over m of C^2 + S^2

# A Fibonacci lattice: points nearly uniform on the sphere, each for an equal area.
index = np.arange(1000)
z = 1.0 - (2.0 * index + 1.0) / len(index)
longitude = index * math.pi * (3.0 - math.sqrt(5.0))
lattice = np.stack([np.sqrt(1 - z**2) * np.cos(longitude), np.sqrt(1 - z**2) * np.sin(longitude), z], axis=1)


def degree_alone(degree):
    """The field of the terms of ``degree`` alone."""
    C, S = np.zeros((degree + 1, degree + 1)), np.zeros((degree + 1, degree + 1))
    C[degree], S[degree] = field.C[degree, : degree + 1], field.S[degree, : degree + 1]
    return GravityField.from_arrays(field.gm, field.radius, C, S)


figure, (per_degree, left_out) = plt.subplots(1, 2, figsize=(11, 4.6), layout="constrained")
targets = (1e-5, 1e-6, 1e-7, 1e-8)  # m/s^2
for altitude, colour in ((420e3, "tab:blue"), (2000e3, "tab:orange")):
    r = field.radius + altitude
    exact = (field.gm / r**2) * (field.radius / r) ** n * np.sqrt((n + 1) * (2 * n + 1) * variances)
    sampled = n[::10]
    measured = [
        math.sqrt(np.mean(np.sum(degree_alone(d).acceleration(r * lattice, total=False) ** 2, axis=1))) for d in sampled
    ]
    omission = np.sqrt(np.append(np.cumsum((exact**2)[::-1])[::-1][1:], 0.0))
    needed = [int(n[omission <= target][0]) for target in targets]
    print(f"{altitude / 1e3:g} km: degree {needed} for an RMS left out below {targets} m/s^2")
    per_degree.semilogy(n, exact, "-", color=colour, linewidth=0.8, label=f"{altitude / 1e3:g} km, coefficients")
    per_degree.semilogy(sampled, measured, "o", color=colour, markersize=3, label=f"{altitude / 1e3:g} km, kernel")
    left_out.semilogy(n, omission, color=colour, label=f"{altitude / 1e3:g} km")
    left_out.plot(needed, targets, "o", color=colour, markersize=4)
for target in targets:
    left_out.axhline(target, color="grey", linewidth=0.6, linestyle=":")
per_degree.set(xlabel="degree n", ylabel="RMS over the sphere (m/s$^2$)", title="Acceleration of degree n alone")
left_out.set(xlabel="truncation degree N", ylabel="m/s$^2$", title="RMS of all that degree N leaves out")
for axes in (per_degree, left_out):
    axes.legend(fontsize=8)
    axes.grid(True, linewidth=0.3)
    axes.set_ylim(1e-12, 1e-1)
plt.show()
