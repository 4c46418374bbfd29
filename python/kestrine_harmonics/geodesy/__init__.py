"""Gravity as geodesy uses it: reference ellipsoids, their normal field, geodetic
coordinates and the disturbing potential.

- :class:`Ellipsoid` (with :data:`WGS84` and :data:`GRS80`) is a level ellipsoid and its
  normal gravity field in closed form: the normal potential and gravity on and above the
  surface (:meth:`Ellipsoid.normal_potential`, :meth:`Ellipsoid.normal_gravity`,
  :meth:`Ellipsoid.normal_field`) and its even zonal coefficients
  (:meth:`Ellipsoid.zonal_j`, :meth:`Ellipsoid.normal_coefficients`);
- :func:`to_cartesian` and :func:`from_cartesian` turn geodetic latitude, longitude (degrees)
  and height (m) into Earth-fixed Cartesian positions (m) and back, and :func:`neu_frame`
  is the local north-east-up frame;
- :func:`disturbing_field` is T = V - V_normal of a field, evaluated by the kernel with its
  exact derivatives.

Angles are in degrees, lengths in metres, the rest in SI units; arguments broadcast.
"""

from .coordinates import from_cartesian, neu_frame, to_cartesian
from .disturbing import DisturbingField, disturbing_field
from .ellipsoid import GRS80, WGS84, Ellipsoid, ellipsoid_named

__all__ = [
    "GRS80",
    "WGS84",
    "DisturbingField",
    "Ellipsoid",
    "disturbing_field",
    "ellipsoid_named",
    "from_cartesian",
    "neu_frame",
    "to_cartesian",
]
