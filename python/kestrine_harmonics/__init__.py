"""Gravity fields from files, in physical units, for the ``kestrine_harmonics_native`` function.

``kestrine_harmonics_native.acceleration_function`` works in the units of a field
(gravitational parameter 1, reference radius 1) and takes bare coefficient arrays.
This package supplies the rest of the everyday path:

- :func:`read_icgem` reads an ICGEM gravity-field file into a :class:`GravityField`,
  :func:`read_shadr` a SHADR table of the Planetary Data System (both also from
  ``.gz``, ``.bz2`` and ``.zip`` files, and both truncating to a ``max_degree``);
- :meth:`GravityField.from_arrays` makes a field from coefficient arrays got elsewhere;
- :meth:`GravityField.acceleration_function` builds the toolkit function of the field;
- :class:`SIAcceleration` (from :meth:`GravityField.si_acceleration`) evaluates it and
  its derivatives for positions in metres;
- :func:`bundled_egm96` and :func:`bundled_egm2008` read the EGM96 field to degree 12
  and the EGM2008 field to degree 150 shipped with the package;
- :meth:`GravityField.potential`, ``acceleration``, ``jacobian``, ``adjoint_gradient``
  and ``adjoint_hessian`` evaluate (3,) or (k, 3) body-fixed positions with the compiled
  kernel alone, no toolkit needed: total (GM/r included) by default, perturbing with
  ``total=False``, in SI or in field units (:class:`HarmonicGravity`);
- :mod:`kestrine_harmonics.frames` turns those results into another frame
  (:class:`UniformRotation` for a body turning at a constant rate);
- :mod:`kestrine_harmonics.dask_support` evaluates dask arrays of positions, on a
  ``dask.distributed`` cluster if one is at hand (dask is optional, imported there alone).

``python -m kestrine_harmonics.demo`` shows all of it at work.
"""

from importlib import resources
from pkgutil import extend_path

# A build tree on sys.path holding kestrine_harmonics/_kernel (the compiled kernel) adds its
# folder to the package; an installed package has the module beside this file.
__path__ = extend_path(__path__, __name__)

from .checks import CoefficientLayoutWarning, UnitsWarning
from .field import GravityField
from .fieldfile import FieldFileError
from .frames import UniformRotation
from .gravity import HarmonicGravity
from .icgem import IcgemFormatError, read_icgem
from .shadr import ShadrFormatError, read_shadr
from .units import SIAcceleration

BUNDLED_FIELD_FILE = "EGM96_degree12.gfc"
BUNDLED_EGM2008_FILE = "EGM2008_degree150.gfc"

__all__ = [
    "BUNDLED_EGM2008_FILE",
    "BUNDLED_FIELD_FILE",
    "CoefficientLayoutWarning",
    "FieldFileError",
    "GravityField",
    "HarmonicGravity",
    "IcgemFormatError",
    "SIAcceleration",
    "ShadrFormatError",
    "UniformRotation",
    "UnitsWarning",
    "bundled_egm2008",
    "bundled_egm96",
    "read_icgem",
    "read_shadr",
    "simd_target",
]


def _bundled(file_name, max_degree):
    with resources.as_file(resources.files(__name__) / "data" / file_name) as path:
        return read_icgem(path, max_degree)


def bundled_egm96():
    """The EGM96 Earth field, degrees 0 to 12, tide-free (Lemoine et al. 1998)."""
    return _bundled(BUNDLED_FIELD_FILE, None)


def bundled_egm2008(max_degree=None):
    """The EGM2008 Earth field, degrees 0 to 150 (or to ``max_degree``), tide-free
    (Pavlis et al. 2012)."""
    return _bundled(BUNDLED_EGM2008_FILE, max_degree)


def simd_target():
    """The instruction set the compiled kernel evaluates with.

    Chosen once, when the kernel is loaded: the highest this processor runs, unless the
    environment variable ``KESTRINE_SIMD`` names a lower one (``baseline``, ``avx2`` or
    ``avx512``; loading fails with an ImportError that says why when it names one this
    build or processor lacks). Every target gives the same bits.

    Returns
    -------
    str
        ``"baseline"``, ``"avx2"`` or ``"avx512"``.
    """
    from . import _kernel

    return _kernel.simd_target
