"""GravityField.grid: the potential and the acceleration on circles of latitude against the
point-wise path at the same positions (to 1e-13 of the largest value), poles and the date
line included, both ways of summing over orders, truncation, threads and the argument
checks."""

import numpy as np
import pytest

import kestrine_harmonics.grid as grid_module
from kestrine_harmonics import GravityField, UnitsWarning, bundled_egm96
from kestrine_harmonics.grid import _sin_cos_degrees
from kestrine_harmonics.units import si_factor
from support import GM, RADIUS

pytest.importorskip("kestrine_harmonics._kernel")

AGREEMENT = 1e-13


def kaula_field(degree, seed):
    """Coefficients of an Earth-like size (1e-5 / n^2) with the Earth's C20."""
    rng = np.random.default_rng(seed)
    n = np.arange(degree + 1)[:, None]
    C, S = np.tril(rng.normal(size=(2, degree + 1, degree + 1)) * 1e-5 / np.maximum(n, 1) ** 2)
    C[:2], S[:2], S[:, 0] = 0.0, 0.0, 0.0
    C[2, 0] = -4.84165e-4
    return GravityField("kaula", GM, RADIUS, degree, "unknown", C, S)


def driscoll_healy_latitudes(n):
    """The n latitudes of a Driscoll-Healy grid (from the north pole down) and the south pole."""
    return np.append(90.0 - 180.0 * np.arange(n) / n, -90.0)


def positions(latitudes, longitudes, radius):
    """The body-fixed (nlat * nlon, 3) positions of the grid, from the same sines and cosines."""
    s, c = _sin_cos_degrees(np.asarray(latitudes, dtype=float))
    sl, cl = _sin_cos_degrees(np.asarray(longitudes, dtype=float))
    z = np.broadcast_to(s[:, None], (len(s), len(sl)))
    return radius * np.stack([c[:, None] * cl, c[:, None] * sl, z], axis=-1).reshape(-1, 3)


def assert_agrees(grid, pointwise):
    pointwise = pointwise.reshape(grid.shape)
    error = np.max(np.abs(grid - pointwise)) / np.max(np.abs(pointwise))
    assert error <= AGREEMENT, f"grid differs from the point-wise path by {error:.3g} of the largest value"


IRREGULAR = np.array([-180.0, -179.25, -30.0, 0.0, 0.4, 90.0, 123.456, 179.999, 180.0])
CASES = {
    # field, latitudes, longitudes, radius / R: regular longitudes take the FFT, the others
    # the recurrence; 16 regular longitudes at degree 70 fold orders onto the same points.
    "degree 12 DH, FFT": (bundled_egm96, driscoll_healy_latitudes(26), 360.0 * np.arange(52) / 52, 1.0),
    "degree 12, recurrence": (bundled_egm96, driscoll_healy_latitudes(26), IRREGULAR, 1.3),
    "degree 70 DH, FFT": (lambda: kaula_field(70, 1), driscoll_healy_latitudes(142), 360.0 * np.arange(284) / 284, 1.0),
    "degree 70, recurrence": (lambda: kaula_field(70, 2), np.linspace(-90, 90, 37), IRREGULAR, 1.02),
    "degree 70, aliased FFT": (
        lambda: kaula_field(70, 3),
        np.linspace(-90, 90, 19),
        -180.0 + 360.0 * np.arange(16) / 16,
        1.1,
    ),
    "degree 360 coarse, FFT": (lambda: kaula_field(360, 4), np.linspace(-90, 90, 25), 360.0 * np.arange(48) / 48, 1.0),
    "degree 360 coarse, recurrence": (lambda: kaula_field(360, 5), np.linspace(-90, 90, 13), IRREGULAR, 1.01),
}


@pytest.fixture(scope="module", params=list(CASES))
def case(request):
    make, latitudes, longitudes, scale = CASES[request.param]
    field = make()
    return field, latitudes, longitudes, scale * field.radius


@pytest.fixture
def fft_at_every_order(monkeypatch):
    """Regular longitudes take the FFT whatever the order (else where the cost model puts it)."""
    monkeypatch.setattr(grid_module, "fourier_route", lambda *grid: True)


@pytest.mark.parametrize("total", [True, False], ids=["total", "perturbing"])
@pytest.mark.parametrize("quantity", ["potential", "acceleration"])
def test_grid_agrees_with_the_pointwise_path(case, quantity, total, fft_at_every_order):
    field, latitudes, longitudes, radius = case
    grid = field.grid(latitudes, longitudes, radius, quantity, total=total)
    nlat, nlon = len(latitudes), len(longitudes)
    assert grid.shape == ((nlat, nlon) if quantity == "potential" else (nlat, nlon, 3))
    pointwise = getattr(field, quantity)(positions(latitudes, longitudes, radius), total=total)
    assert_agrees(grid, pointwise)


@pytest.mark.parametrize("degree, order", [(8, None), (12, 5), (12, 0), (2, 2)])
def test_truncation_is_that_of_the_pointwise_path(degree, order):
    field = bundled_egm96()
    latitudes, longitudes = np.linspace(-90, 90, 13), np.array([-180.0, 10.0, 75.5, 180.0])
    radius = 1.1 * field.radius
    grid = field.grid(latitudes, longitudes, radius, degree=degree, order=order, total=False)
    assert_agrees(grid, field.acceleration(positions(latitudes, longitudes, radius), degree, order, total=False))
    whole = field.grid(latitudes, longitudes, radius, total=False)
    assert np.max(np.abs(whole - grid)) > 1e-6 * np.max(np.abs(whole))


def test_poles_give_one_vector_for_every_longitude():
    field = kaula_field(70, 6)
    longitudes = np.array([-180.0, -90.0, 0.0, 45.0, 137.0, 180.0])
    grid = field.grid([90.0, -90.0], longitudes, field.radius, total=False)
    for row, z in zip(grid, (1.0, -1.0)):
        expected = field.acceleration(np.array([0.0, 0.0, z * field.radius]), total=False)
        atol = AGREEMENT * np.abs(expected).max()
        np.testing.assert_allclose(row, np.broadcast_to(expected, row.shape), rtol=0, atol=atol)


@pytest.mark.parametrize("fourier", [True, False], ids=["FFT", "recurrence"])
def test_threads_and_routes_give_the_same_grid(monkeypatch, fourier):
    field = kaula_field(70, 7)
    latitudes, longitudes = driscoll_healy_latitudes(30), 360.0 * np.arange(60) / 60
    monkeypatch.setattr(grid_module, "fourier_route", lambda *grid: fourier)
    one = field.grid(latitudes, longitudes, field.radius)
    np.testing.assert_array_equal(field.grid(latitudes, longitudes, field.radius, threads=3), one)
    np.testing.assert_array_equal(field.grid(latitudes, longitudes, field.radius, threads=0), one)
    # The same regular longitudes but one take the recurrence whatever the order.
    recurrence = field.grid(latitudes, longitudes[:-1], field.radius)
    np.testing.assert_allclose(recurrence, one[:, :-1], rtol=0, atol=AGREEMENT * np.abs(one).max())


@pytest.mark.parametrize(
    "longitudes",
    [
        np.full(4, 1e20),  # every digit of the spacing lost: one longitude four times
        1e17 + 45.0 * np.arange(8),  # rounded to multiples of 16 degrees: irregular
        360.0 * 2.0**44 + 45.0 * np.arange(8),  # exact: regular, 45 degrees apart
        180.0 + 360.0 * np.arange(12) / 12,  # regular past 360 degrees
        np.array([0.0, 450.0, -180.0, 630.0]),  # regular modulo 360 degrees
    ],
)
@pytest.mark.parametrize("quantity", ["potential", "acceleration"])
def test_longitudes_of_any_size_are_the_angles_they_reduce_to(longitudes, quantity, fft_at_every_order):
    field = kaula_field(12, 8)
    latitudes, radius = np.linspace(-80.0, 80.0, 5), 1.1 * field.radius
    reduced = np.fmod(longitudes, 360.0)
    grid = field.grid(latitudes, longitudes, radius, quantity)
    assert_agrees(grid, getattr(field, quantity)(positions(latitudes, reduced, radius)))
    np.testing.assert_array_equal(grid, field.grid(latitudes, reduced, radius, quantity))


@pytest.mark.parametrize("latitudes, longitudes", [([], [0.0, 90.0]), ([0.0, 45.0], [])])
@pytest.mark.parametrize("quantity, tail", [("potential", ()), ("acceleration", (3,))])
def test_empty_grids_have_the_shape_of_their_axes(latitudes, longitudes, quantity, tail, fft_at_every_order):
    grid = bundled_egm96().grid(latitudes, longitudes, RADIUS, quantity)
    assert grid.shape == (len(latitudes), len(longitudes)) + tail


@pytest.mark.parametrize(
    "arguments, error, message",
    [
        (dict(quantity="gravity"), ValueError, "quantity must be one of"),
        (dict(latitudes=[0.0, 90.5]), ValueError, r"latitudes\[1\] is 90.5"),
        (dict(latitudes=[np.nan]), ValueError, r"latitudes\[0\] is nan"),
        (dict(latitudes=[[0.0, 1.0]]), ValueError, "one-dimensional"),
        (dict(latitudes=[1j]), TypeError, "latitudes must be real"),
        (dict(longitudes=[0.0, np.inf]), ValueError, r"longitudes\[1\] is inf"),
        (dict(radius=0.0), ValueError, "radius must be positive and finite"),
        (dict(radius=-RADIUS), ValueError, "radius must be positive and finite"),
        (dict(radius=[RADIUS, RADIUS]), TypeError, "radius must be one real number"),
        (dict(degree=13), ValueError, "above the field's maximum degree 12"),
        (dict(degree=6, order=7), ValueError, "order 7 is above degree 6"),
        (dict(threads=-1), ValueError, "threads must be 0"),
        (dict(threads=1.5), TypeError, "threads must be an integer"),
        (dict(threads=2**63), ValueError, "threads 9223372036854775808 is above the largest count the kernel takes"),
    ],
)
def test_wrong_arguments_are_named(arguments, error, message):
    call = dict(latitudes=[0.0, 45.0], longitudes=[0.0, 90.0], radius=RADIUS) | arguments
    with pytest.raises(error, match=message):
        bundled_egm96().grid(**call)


def test_kilometres_warn():
    field = bundled_egm96()
    with pytest.warns(UnitsWarning, match="inside a tenth of the reference radius"):
        field.grid([0.0], [0.0], field.radius / 1e3)


@pytest.mark.parametrize("quantity", ["potential", "acceleration"])
def test_pointwise_path_keeps_the_underflowing_orders_at_degree_2190(quantity):
    """At 60 to 75 degrees the sectoral terms of the high orders leave the binary64 range
    while their columns grow back to terms that count: the point-wise path carries them
    scaled, as the grid does, and the two agree to 1e-12 of the largest perturbation."""
    field = kaula_field(2190, 6)
    latitudes = np.array([0.0, 30.0, 55.0, 60.0, 65.0, 70.0, 75.0, 80.0, 89.0, -67.5])
    longitudes = np.array([0.0, 37.0, 123.0])
    radius = 1.0001 * field.radius
    grid = field.grid(latitudes, longitudes, radius, quantity, total=False)
    pointwise = getattr(field, quantity)(positions(latitudes, longitudes, radius), total=False).reshape(grid.shape)
    error = np.max(np.abs(grid - pointwise)) / np.max(np.abs(grid))
    assert error <= 1e-12, f"the point-wise path differs from the grid by {error:.3g} of the largest value"


@pytest.mark.parametrize("fourier", [True, False], ids=["FFT", "recurrence"])
@pytest.mark.parametrize("quantity", ["potential", "acceleration"])
def test_circles_at_radii_of_their_own(monkeypatch, quantity, fourier):
    """Each latitude at its own radius agrees with the point-wise path at those positions,
    and circles all at one radius give the sphere's grid bit for bit."""
    monkeypatch.setattr(grid_module, "fourier_route", lambda *grid: fourier)
    field = kaula_field(70, 9)
    latitudes, longitudes = driscoll_healy_latitudes(30), 360.0 * np.arange(60) / 60
    sin_lat, cos_lat = _sin_cos_degrees(latitudes)
    rho = 1.0 + 0.003 * np.cos(np.radians(latitudes)) ** 2 + 0.01 * np.arange(len(latitudes)) / len(latitudes)
    grid = grid_module.circles(field, quantity, sin_lat, cos_lat, rho, longitudes, 70, 70, True, 2)
    rows = [positions(latitudes[[i]], longitudes, r * field.radius) for i, r in enumerate(rho)]
    pointwise = getattr(field, quantity)(np.concatenate(rows))
    assert_agrees(si_factor(quantity, field.gm, field.radius) * grid, pointwise)
    same = grid_module.circles(field, quantity, sin_lat, cos_lat, np.full(len(rho), 1.02), longitudes, 70, 70, True, 1)
    np.testing.assert_array_equal(
        same, grid_module.circles(field, quantity, sin_lat, cos_lat, 1.02, longitudes, 70, 70, True, 1)
    )
