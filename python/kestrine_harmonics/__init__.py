"""Gravity fields from files, in physical units, for the ``kestrine_harmonics_native`` function.

``kestrine_harmonics_native.acceleration_function`` works in the units of a field
(gravitational parameter 1, reference radius 1) and takes bare coefficient arrays.
This package supplies the rest of the everyday path:

- :func:`read_icgem` reads an ICGEM gravity-field file into a :class:`GravityField`;
- :meth:`GravityField.acceleration_function` builds the toolkit function of the field;
- :class:`SIAcceleration` (from :meth:`GravityField.si_acceleration`) evaluates it and
  its derivatives for positions in metres;
- :func:`bundled_egm96` reads the EGM96 field to degree 12 shipped with the package;
- :meth:`GravityField.potential`, ``acceleration``, ``jacobian``, ``adjoint_gradient``
  and ``adjoint_hessian`` evaluate (3,) or (k, 3) body-fixed positions with the compiled
  kernel alone, no toolkit needed: total (GM/r included) by default, perturbing with
  ``total=False``, in SI or in field units (:class:`HarmonicGravity`);
- :mod:`kestrine_harmonics.frames` turns those results into another frame
  (:class:`UniformRotation` for a body turning at a constant rate).

``python -m kestrine_harmonics.demo`` shows all of it at work.
"""

from importlib import resources
from pkgutil import extend_path

# A build tree on sys.path holding kestrine_harmonics/_kernel (the compiled kernel) adds its
# folder to the package; an installed package has the module beside this file.
__path__ = extend_path(__path__, __name__)

from .checks import CoefficientLayoutWarning, UnitsWarning
from .field import GravityField
from .frames import UniformRotation
from .gravity import HarmonicGravity
from .icgem import IcgemFormatError, read_icgem
from .units import SIAcceleration

BUNDLED_FIELD_FILE = "EGM96_degree12.gfc"

__all__ = [
    "BUNDLED_FIELD_FILE",
    "CoefficientLayoutWarning",
    "GravityField",
    "HarmonicGravity",
    "IcgemFormatError",
    "SIAcceleration",
    "UniformRotation",
    "UnitsWarning",
    "bundled_egm96",
    "read_icgem",
]


def bundled_egm96():
    """The EGM96 Earth field, degrees 0 to 12, tide-free (Lemoine et al. 1998)."""
    with resources.as_file(resources.files(__name__) / "data" / BUNDLED_FIELD_FILE) as path:
        return read_icgem(path)
