"""
Geoid, gravity anomaly and deflection of the vertical
=====================================================

Three maps of EGM2008 to degree 150 on a half-degree grid of geodetic latitudes on the WGS84
ellipsoid, each one call of ``GravityField.grid``: the geoid height N = T / gamma0 (m), the
spherical gravity anomaly -dT/dr - 2T/r (mGal) and the magnitude of the deflection of the
vertical (arc-seconds), with T the disturbing potential against the WGS84 normal field.
"""

import matplotlib.pyplot as plt
import numpy as np

from kestrine_harmonics import bundled_egm2008

field = bundled_egm2008()
latitudes = np.arange(-89.75, 90.0, 0.5)  # geodetic, degrees
longitudes = np.arange(-179.75, 180.0, 0.5)

geoid = field.grid(latitudes, longitudes, quantity="geoid_height", threads=0)  # m
anomaly = field.grid(latitudes, longitudes, quantity="gravity_anomaly", units="mGal", threads=0)
xi, eta = np.moveaxis(field.grid(latitudes, longitudes, quantity="deflection", units="arcsec", threads=0), -1, 0)
print(f"geoid height {geoid.min():+.1f} to {geoid.max():+.1f} m")
print(f"gravity anomaly {anomaly.min():+.0f} to {anomaly.max():+.0f} mGal")
print(f"deflection up to {np.hypot(xi, eta).max():.0f} arc-seconds")

figure, axes = plt.subplots(3, 1, figsize=(8, 11), layout="constrained")
maps = [
    (geoid, "RdBu_r", "geoid height N (m)", np.abs(geoid).max()),
    (anomaly, "RdBu_r", "spherical gravity anomaly (mGal)", 150.0),
    (np.hypot(xi, eta), "viridis", "deflection of the vertical (arc-seconds)", None),
]
for axis, (values, colours, label, limit) in zip(axes, maps):
    low = -limit if limit is not None else 0.0
    image = axis.imshow(values, extent=(-180, 180, -90, 90), origin="lower", cmap=colours, vmin=low, vmax=limit, aspect="auto")
    axis.set(ylabel="geodetic latitude (deg)", title=f"EGM2008 to degree 150 on WGS84: {label}")
    figure.colorbar(image, ax=axis, label=label, shrink=0.9)
axes[2].set(xlabel="longitude (deg)")
plt.show()
