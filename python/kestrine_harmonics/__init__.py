"""Gravity fields from files, in physical units, for the ``kestrine_harmonics_native`` function.

``kestrine_harmonics_native.acceleration_function`` works in the units of a field
(gravitational parameter 1, reference radius 1) and takes bare coefficient arrays.
This package supplies the rest of the everyday path:

- :func:`read_icgem` reads an ICGEM gravity-field file into a :class:`GravityField`,
  :func:`read_shadr` a SHADR table of the Planetary Data System (both also from
  ``.gz``, ``.bz2`` and ``.zip`` files, and both truncating to a ``max_degree``; the
  readers live in :mod:`kestrine_harmonics.io`); an ICGEM file with time-variable rows
  gives a :class:`TimeVariableField`, whose ``at`` is the static field of a date;
- :meth:`GravityField.to_tide_system` converts C20 between the tide-free, zero-tide and
  mean-tide systems (:mod:`kestrine_harmonics.tides`);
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
- :mod:`kestrine_harmonics.geodesy` holds the reference ellipsoids (WGS84, GRS80) and their
  normal field, geodetic coordinates, and the disturbing potential; a field's
  ``geoid_height``, ``gravity_anomaly``, ``gravity_disturbance``, ``deflection``,
  ``gradient_neu`` and the others evaluate them at geodetic latitude, longitude and height;
- :mod:`kestrine_harmonics.frames` turns those results into another frame
  (:class:`UniformRotation` for a body turning at a constant rate);
- :mod:`kestrine_harmonics.point` evaluates one position per call, prepared once, and
  :mod:`kestrine_harmonics.propagation` gives SciPy's ``solve_ivp`` the equations of motion
  in an inertial frame, their exact Jacobian and the variational equations (SciPy and, for
  the Earth's orientation, pyerfa are optional, imported there alone);
- :mod:`kestrine_harmonics.dask_support` evaluates dask arrays of positions, on a
  ``dask.distributed`` cluster if one is at hand (dask is optional, imported there alone).

``python -m kestrine_harmonics.demo`` shows all of it at work.
"""

import re
from functools import cache
from importlib import metadata, resources
from pathlib import Path

from .checks import CoefficientLayoutWarning, InsideBodyWarning, UnitsWarning
from .field import GravityField
from .frames import UniformRotation
from .gravity import HarmonicGravity
from .io import FieldFileError, IcgemFormatError, ShadrFormatError, read_icgem, read_shadr
from .io.files import checked_requested_degree
from .time_variable import TimeVariableField
from .toolkit import SIAcceleration

DISTRIBUTION = "kestrine-harmonics-native"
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
    "InsideBodyWarning",
    "SIAcceleration",
    "ShadrFormatError",
    "TimeVariableField",
    "UniformRotation",
    "UnitsWarning",
    "bundled_egm2008",
    "bundled_egm96",
    "read_icgem",
    "read_shadr",
    "simd_target",
]


def _version():
    """The installed distribution's version; for the package run from a source tree (its
    folder on the path, nothing installed), the project version that CMakeLists.txt
    declares, which is where the distribution's version comes from; "unknown" without
    either."""
    try:
        return metadata.version(DISTRIBUTION)
    except metadata.PackageNotFoundError:
        project = Path(__file__).resolve().parents[2] / "CMakeLists.txt"
        text = project.read_text(encoding="utf-8") if project.is_file() else ""
        declared = re.search(r"project\(kestrine_harmonics_native VERSION ([0-9.]+)", text)
        return declared.group(1) if declared else "unknown"


__version__ = _version()


# Fields are immutable, so each bundled file is read once and its field shared by every
# caller (and with it the compiled models built for it).
@cache
def _bundled(file_name, max_degree):
    with resources.as_file(resources.files(__name__) / "data" / file_name) as path:
        return read_icgem(path, max_degree)


def bundled_egm96():
    """The EGM96 Earth field, degrees 0 to 12, tide-free (Lemoine et al. 1998).

    Returns
    -------
    GravityField
        Read once; every call returns the same field.
    """
    return _bundled(BUNDLED_FIELD_FILE, None)


def bundled_egm2008(max_degree=None):
    """The EGM2008 Earth field, degrees 0 to 150 (or to ``max_degree``), tide-free
    (Pavlis et al. 2012).

    Parameters
    ----------
    max_degree : int, optional
        The highest degree to keep, 0 to 150; 150 when None.

    Returns
    -------
    GravityField
        Read once per ``max_degree``; later calls return the same field.
    """
    return _bundled(BUNDLED_EGM2008_FILE, checked_requested_degree(max_degree))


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
