"""Grids as ``xarray.Dataset`` objects (the ``[xarray]`` extra), which write to NetCDF.

The Dataset holds one variable, named after the quantity, on the dimensions ``latitude`` and
``longitude`` (degrees; their ``kind`` attribute says geodetic or geocentric) and, for a
vector or a tensor, ``component`` (and ``row``, ``column`` for gradient_neu); its ``units``
attribute is the unit of the numbers. The grid's own settings (radius or height, ellipsoid,
anomaly kind) and the field's name, GM, reference radius and tide system are attributes of
the Dataset. ``dataset.to_netcdf(path)`` writes it with any of xarray's engines; the extra
installs scipy, whose engine writes NetCDF 3 files.
"""

from __future__ import annotations

from typing import TYPE_CHECKING, Any

import numpy as np
from numpy.typing import ArrayLike

if TYPE_CHECKING:
    from .field import GravityField

# The component names of the grids that are not scalars, by the shape of one point's value.
COMPONENTS = {
    "acceleration": {"component": ["x", "y", "z"]},
    "deflection": {"component": ["xi", "eta"]},
    "gradient_neu": {"row": ["north", "east", "up"], "column": ["north", "east", "up"]},
}


def to_dataset(
    values: ArrayLike,
    latitudes: ArrayLike,
    longitudes: ArrayLike,
    quantity: str,
    units: str,
    field: GravityField | None = None,
    latitude: str = "geodetic",
    **attributes: Any,
) -> Any:
    """A grid of :meth:`GravityField.grid` as an ``xarray.Dataset``.

    Parameters
    ----------
    values : numpy.ndarray
        The grid, (nlat, nlon) or (nlat, nlon, ...) as :meth:`GravityField.grid` gives it.
    latitudes, longitudes : array_like
        Its latitudes and longitudes, degrees.
    quantity : str
        The quantity, the variable's name.
    units : str
        The unit of ``values``.
    field : GravityField, optional
        The field, whose name, GM, reference radius and tide system become attributes.
    latitude : {"geodetic", "geocentric"}
        What the latitudes are.
    **attributes
        More attributes of the Dataset (numbers or strings), such as ``height`` (m) or
        ``radius`` (m).

    Returns
    -------
    xarray.Dataset

    Raises
    ------
    ImportError
        Without xarray, saying what to install.
    """
    try:
        import xarray
    except ImportError as error:
        raise ImportError("grids as Datasets need xarray: pip install 'kestrine-harmonics-native[xarray]'") from error
    dims = ("latitude", "longitude") + tuple(COMPONENTS.get(quantity, {}))
    coordinates = {
        "latitude": ("latitude", np.asarray(latitudes, dtype=float), {"units": "degrees_north", "kind": latitude}),
        "longitude": ("longitude", np.asarray(longitudes, dtype=float), {"units": "degrees_east"}),
    }
    coordinates.update({name: (name, labels) for name, labels in COMPONENTS.get(quantity, {}).items()})
    variable = xarray.Variable(dims, values, {"units": units, "long_name": quantity.replace("_", " ")})
    extra = {}
    if field is not None:
        extra = {"field": field.name, "gm": field.gm, "reference_radius": field.radius, "tide_system": field.tide_system}
    return xarray.Dataset({quantity: variable}, coords=coordinates, attrs={**extra, **attributes})
