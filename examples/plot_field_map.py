"""
A map of the field
==================

The radial perturbing acceleration at 420 km altitude from EGM2008 to degree 150, with
the J2 term taken out, on a 1-degree grid: one call of ``GravityField.grid``.
"""

import dataclasses

import matplotlib.pyplot as plt
import numpy as np

from kestrine_harmonics import bundled_egm2008

field = bundled_egm2008()
C = field.C.copy()
C[2, 0] = 0.0
without_j2 = dataclasses.replace(field, C=C)

latitudes = np.arange(-89.5, 90.0, 1.0)
longitudes = np.arange(-179.5, 180.0, 1.0)
a = without_j2.grid(latitudes, longitudes, field.radius + 420e3, total=False, threads=0)  # (180, 360, 3)
lat, lon = np.meshgrid(np.radians(latitudes), np.radians(longitudes), indexing="ij")
up = np.stack([np.cos(lat) * np.cos(lon), np.cos(lat) * np.sin(lon), np.sin(lat)], axis=-1)
radial = np.sum(a * up, axis=-1) * 1e3  # mm/s^2, outward positive
print(f"radial perturbation without J2: {radial.min():+.4f} to {radial.max():+.4f} mm/s^2")

limit = np.abs(radial).max()
figure, axes = plt.subplots(figsize=(9, 4.5), layout="constrained")
image = axes.imshow(radial, extent=(-180, 180, -90, 90), origin="lower", cmap="RdBu_r", vmin=-limit, vmax=limit)
axes.set(
    xlabel="longitude (deg)",
    ylabel="geocentric latitude (deg)",
    title="EGM2008 to degree 150 without J2: radial acceleration at 420 km",
)
figure.colorbar(image, ax=axes, label="mm/s$^2$ (outward positive)", shrink=0.9)
plt.show()
