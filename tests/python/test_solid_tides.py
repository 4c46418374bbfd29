"""Solid Earth tides in the coefficients: step 1 against the tide-generating potential, the
published rows of Tables 6.5a-c, the permanent tide by tide system, and the refusals."""

import dataclasses
import math

import numpy as np
import pytest

import kestrine_harmonics
from kestrine_harmonics import solid_tides
from kestrine_harmonics.solid_tides import (
    DIURNAL_TIDES,
    LONG_PERIOD_TIDES,
    LOVE_NUMBERS,
    SEMIDIURNAL_TIDES,
    TideTable,
    delaunay_arguments,
    frequency_dependent_changes,
    step_one_changes,
)

GM = 3.986004418e14
RADIUS = 6378136.3
GM_MOON_RATIO = 0.0123000371
GM_SUN_RATIO = 1.32712442099e20 / GM
TABLES = (LONG_PERIOD_TIDES, DIURNAL_TIDES, SEMIDIURNAL_TIDES)

# Earth-fixed Moon and Sun positions (m), spread over latitudes and longitudes.
BODIES = [
    ([3.6e8, 1.2e8, -0.9e8], [1.2e11, -0.8e11, 0.3e11]),
    ([-2.1e8, 2.9e8, 1.5e8], [-0.4e11, 1.4e11, -0.6e11]),
    ([0.3e8, -3.8e8, 0.2e8], [1.47e11, 0.1e11, 0.05e11]),
    ([-3.0e8, -1.9e8, -1.6e8], [0.9e11, 0.9e11, 0.6e11]),
]
# Surface points, as (geocentric latitude, longitude) in degrees, at r = RADIUS.
SURFACE = [(0.0, 0.0), (35.0, 140.0), (-62.0, -75.0), (89.0, 10.0), (-12.0, 200.0)]


def surface_points():
    latitudes, longitudes = np.radians(np.array(SURFACE).T)
    return RADIUS * np.column_stack(
        [np.cos(latitudes) * np.cos(longitudes), np.cos(latitudes) * np.sin(longitudes), np.sin(latitudes)]
    )


def legendre_polynomials(x, degree):
    """P_0(x) .. P_degree(x) by Bonnet's recursion."""
    values = [1.0, x]
    for n in range(1, degree):
        values.append(((2 * n + 1) * x * values[n] - n * values[n - 1]) / (n + 1))
    return values


def tide_generating_degrees(point, body, gm_body, degree):
    """The degree-n terms W_n of GM_body / |point - body| expanded in Legendre polynomials."""
    r, distance = np.linalg.norm(point), np.linalg.norm(body)
    cosine = point @ body / (r * distance)
    return [gm_body / distance * (r / distance) ** n * p for n, p in enumerate(legendre_polynomials(cosine, degree))]


def delta_potential(delta_C, delta_S, degree, point):
    """The potential of the degree-``degree`` changes alone, by the compiled kernel."""
    C, S = np.zeros_like(delta_C), np.zeros_like(delta_S)
    C[degree], S[degree] = delta_C[degree], delta_S[degree]
    field = kestrine_harmonics.GravityField.from_arrays(GM, RADIUS, C, S, tide_system="tide_free")
    return field.potential(point, total=False)


@pytest.mark.parametrize("moon, sun", BODIES)
def test_the_expansion_sums_to_the_inverse_distance(moon, sun):
    for point in surface_points():
        for body, ratio in ((np.array(moon), GM_MOON_RATIO), (np.array(sun), GM_SUN_RATIO)):
            terms = tide_generating_degrees(point, body, ratio * GM, 40)
            assert math.fsum(terms) == pytest.approx(ratio * GM / np.linalg.norm(point - body), rel=1e-14)


@pytest.mark.parametrize("moon, sun", BODIES)
@pytest.mark.parametrize("degree, love", [(2, 0.30), (3, 0.093)])
def test_step_one_potential_is_k_times_the_tide_generating_potential(moon, sun, degree, love):
    uniform = {key: complex(love if key[0] == degree else 0.0) for key in LOVE_NUMBERS}
    delta_C, delta_S = step_one_changes([moon, sun], [GM_MOON_RATIO, GM_SUN_RATIO], RADIUS, uniform)
    for point in surface_points():
        tide = sum(
            tide_generating_degrees(point, np.array(body), ratio * GM, degree)[degree]
            for body, ratio in ((moon, GM_MOON_RATIO), (sun, GM_SUN_RATIO))
        )
        assert delta_potential(delta_C, delta_S, degree, point) == pytest.approx(love * tide, rel=1e-12, abs=1e-12)


@pytest.mark.parametrize("moon, sun", BODIES)
def test_the_imaginary_love_numbers_put_the_bulge_east_of_the_body(moon, sun):
    # k = |k| exp(i eps) gives the response of |k| to the bodies turned by -eps / m in
    # longitude: with eps < 0 the bulge is carried east, ahead of the body.
    for m in (1, 2):
        k = LOVE_NUMBERS[2, m]
        lagging = {key: (k if key == (2, m) else 0j) for key in LOVE_NUMBERS}
        real = {key: (complex(abs(k)) if key == (2, m) else 0j) for key in LOVE_NUMBERS}
        turn = -math.atan2(k.imag, k.real) / m
        rotation = np.array([[math.cos(turn), -math.sin(turn), 0.0], [math.sin(turn), math.cos(turn), 0.0], [0, 0, 1]])
        turned = [rotation @ np.array(body) for body in (moon, sun)]
        ratios = [GM_MOON_RATIO, GM_SUN_RATIO]
        expected = step_one_changes(turned, ratios, RADIUS, real, (0.0, 0.0, 0.0))
        got = step_one_changes([moon, sun], ratios, RADIUS, lagging, (0.0, 0.0, 0.0))
        for one, other in zip(got, expected):
            np.testing.assert_allclose(one, other, rtol=1e-13, atol=1e-22)


def test_degree_four_follows_the_degree_two_tide():
    moon, sun = BODIES[0]
    delta_C, delta_S = step_one_changes([moon, sun], [GM_MOON_RATIO, GM_SUN_RATIO], RADIUS)
    for m, k_plus in enumerate(solid_tides.LOVE_NUMBERS_PLUS):
        expected = k_plus / LOVE_NUMBERS[2, m] * complex(delta_C[2, m], -delta_S[2, m])
        assert complex(delta_C[4, m], -delta_S[4, m]) == pytest.approx(expected, rel=1e-13)
    assert not delta_C[4, 3:].any() and not delta_S[4, 3:].any()
    assert not delta_S[:, 0].any()


def test_step_one_size_is_that_of_the_earth_tides():
    # The Moon at its mean distance over the equator: k20 sets C20 near 1e-8 times 1/4
    # of the Moon's degree-2 scale (GM_moon / GM) (R / r)^3 = 5.6e-8.
    delta_C, _ = step_one_changes([[3.844e8, 0.0, 0.0]], [GM_MOON_RATIO], RADIUS)
    scale = GM_MOON_RATIO * (RADIUS / 3.844e8) ** 3
    assert delta_C[2, 0] == pytest.approx(0.30190 / 5 * scale * -0.5 * math.sqrt(5.0), rel=1e-12)
    assert delta_C[2, 2] == pytest.approx(0.30102 / 5 * scale * math.sqrt(5.0 / 12.0) * 3.0, rel=1e-12)


def doodson_digits(number):
    digits = number.replace(".", "")
    return [int(digits[0])] + [int(digit) - 5 for digit in digits[1:]]


# The Doodson arguments in theta_g + pi and the Delaunay arguments (l, l', F, D, Omega):
# s = F + Omega, tau = theta_g + pi - s, h = s - D, p = s - l, N' = -Omega, ps = s - D - l'.
DOODSON_IN_DELAUNAY = np.array(
    [
        [1, 0, 0, -1, 0, -1],  # tau
        [0, 0, 0, 1, 0, 1],  # s
        [0, 0, 0, 1, -1, 1],  # h
        [0, -1, 0, 1, 0, 1],  # p
        [0, 0, 0, 0, 0, -1],  # N'
        [0, 0, -1, 1, -1, 1],  # ps
    ]
)
# Degrees per hour of tau, s, h, p, N', ps.
DOODSON_SPEEDS = np.array([14.4920521, 0.5490165, 0.0410686, 0.0046418, 0.0022064, 0.0000020])


# The one printed frequency that its Doodson number does not give (16.12982 by the speeds):
# a misprint of the column, which the tides' arguments do not use.
MISPRINTED_FREQUENCIES = {"185.355"}


@pytest.mark.parametrize("table", TABLES, ids=["6.5b", "6.5a", "6.5c"])
def test_every_row_agrees_with_its_doodson_number_and_frequency(table):
    for row in range(len(table)):
        where = f"row {row + 1} ({table.doodson[row]})"
        multipliers = table.doodson_multipliers[row]
        assert doodson_digits(table.doodson[row]) == list(multipliers), where
        assert multipliers[0] == table.order, where
        in_delaunay = multipliers @ DOODSON_IN_DELAUNAY
        assert list(in_delaunay) == [table.order, *-table.delaunay_multipliers[row]], where
        if table.doodson[row] in MISPRINTED_FREQUENCIES:
            assert multipliers @ DOODSON_SPEEDS != pytest.approx(table.frequency[row], abs=2e-5), where
        else:
            assert multipliers @ DOODSON_SPEEDS == pytest.approx(table.frequency[row], abs=2e-5), where


@pytest.mark.parametrize("table", [DIURNAL_TIDES, LONG_PERIOD_TIDES], ids=["6.5a", "6.5b"])
def test_every_out_of_phase_amplitude_agrees_with_its_dk(table):
    # A_op / A_ip = dk^I / dk^R; the amplitudes are printed to 0.1e-12.
    for row in range(len(table)):
        ratio = table.dk_imaginary[row] / table.dk_real[row]
        expected = table.in_phase[row] * ratio
        bound = 0.051e-12 * (1.0 + abs(ratio))
        assert abs(table.out_of_phase[row] - expected) <= bound, f"row {row + 1} ({table.doodson[row]})"


def test_the_tables_have_their_published_lengths():
    assert (len(DIURNAL_TIDES), len(LONG_PERIOD_TIDES), len(SEMIDIURNAL_TIDES)) == (48, 21, 2)
    assert not SEMIDIURNAL_TIDES.out_of_phase.any()


GMST, DELAUNAY = 1.234, np.array([0.3, 2.1, 4.4, 5.9, 1.7])
THETA = GMST + math.pi
L, LP, F, D, OMEGA = DELAUNAY

# Rows of the printed tables and their arguments theta_f by hand, with the changes they
# make to (C20, C21, S21, C22, S22) by equations 6.8b-d.
HAND_ROWS = [
    (
        "165.555 15.04107 1 1 0 0 0 0 0 0 0 0 0 -4084e-5 262e-5 470.9 -30.2",  # K1
        1,
        THETA,
        lambda a: (0, 470.9e-12 * math.sin(a) - 30.2e-12 * math.cos(a), 470.9e-12 * math.cos(a) + 30.2e-12 * math.sin(a), 0, 0),
    ),
    (
        "145.555 13.94303 1 -1 0 0 0 0 0 0 2 0 2 -83e-5 7e-5 -6.8 0.6",  # O1
        1,
        THETA - 2 * F - 2 * OMEGA,
        lambda a: (0, -6.8e-12 * math.sin(a) + 0.6e-12 * math.cos(a), -6.8e-12 * math.cos(a) - 0.6e-12 * math.sin(a), 0, 0),
    ),
    (
        "163.555 14.95893 1 1 -2 0 0 0 0 0 2 -2 2 -1138e-5 77e-5 -43.4 2.9",  # P1
        1,
        THETA - 2 * F + 2 * D - 2 * OMEGA,
        lambda a: (0, -43.4e-12 * math.sin(a) + 2.9e-12 * math.cos(a), -43.4e-12 * math.cos(a) - 2.9e-12 * math.sin(a), 0, 0),
    ),
    (
        "055.565 0.00221 0 0 0 0 1 0 0 0 0 0 1 0.01347 -0.00541 16.6 -6.7",
        0,
        -OMEGA,
        lambda a: (16.6e-12 * math.cos(a) + 6.7e-12 * math.sin(a), 0, 0, 0, 0),
    ),
    (
        "075.555 1.09804 0 2 0 0 0 0 0 0 -2 0 -2 -0.00019 -0.00213 0.6 6.3",  # Mf
        0,
        2 * F + 2 * OMEGA,
        lambda a: (0.6e-12 * math.cos(a) - 6.3e-12 * math.sin(a), 0, 0, 0, 0),
    ),
    (
        "255.555 28.98410 2 0 0 0 0 0 0 0 2 0 2 0.00004 0 -1.2 0",  # M2
        2,
        2 * THETA - 2 * F - 2 * OMEGA,
        lambda a: (0, 0, 0, -1.2e-12 * math.cos(a), 1.2e-12 * math.sin(a)),
    ),
]
PLACES = [(2, 0, "C"), (2, 1, "C"), (2, 1, "S"), (2, 2, "C"), (2, 2, "S")]


@pytest.mark.parametrize("text, order, angle, changes", HAND_ROWS)
def test_printed_rows_by_hand(text, order, angle, changes):
    table = {0: LONG_PERIOD_TIDES, 1: DIURNAL_TIDES, 2: SEMIDIURNAL_TIDES}[order]
    row = list(table.doodson).index(text.split()[0])
    printed = TideTable(order, text)
    assert (table.in_phase[row], table.out_of_phase[row]) == (printed.in_phase[0], printed.out_of_phase[0])
    delta_C, delta_S = frequency_dependent_changes(GMST, DELAUNAY, tables=[printed])
    got = [(delta_C if kind == "C" else delta_S)[n, m] for n, m, kind in PLACES]
    np.testing.assert_allclose(got, changes(angle), rtol=1e-12, atol=1e-27)


def test_k1_sets_the_size_of_the_diurnal_changes():
    # The other rows of Table 6.5a move C21 and S21 at most by the sum of their amplitudes.
    delta_C, delta_S = frequency_dependent_changes(GMST, DELAUNAY)
    k1 = list(DIURNAL_TIDES.doodson).index("165.555")
    others = np.abs(DIURNAL_TIDES.in_phase) + np.abs(DIURNAL_TIDES.out_of_phase)
    bound = others.sum() - others[k1]
    size = math.hypot(DIURNAL_TIDES.in_phase[k1], DIURNAL_TIDES.out_of_phase[k1])
    assert size - bound <= math.hypot(delta_C[2, 1], delta_S[2, 1]) <= size + bound
    assert delta_C[2, 1] != 0.0 and delta_S[2, 2] != 0.0 and delta_C[2, 0] != 0.0


@pytest.mark.parametrize("centuries", [-1.0, 0.0, 0.2471, 0.9])
def test_delaunay_arguments_against_erfa(centuries):
    erfa = pytest.importorskip("erfa")
    expected = [erfa.fal03(centuries), erfa.falp03(centuries), erfa.faf03(centuries), erfa.fad03(centuries)]
    expected.append(erfa.faom03(centuries))
    # erfa reduces Omega to (-pi, pi], these arguments to [0, 2 pi).
    np.testing.assert_allclose(delaunay_arguments(centuries), np.mod(expected, 2 * math.pi), rtol=0, atol=1e-12)


@pytest.fixture
def egm96():
    return kestrine_harmonics.bundled_egm96()


@pytest.mark.parametrize("system", ["tide_free", "zero_tide", "mean_tide"])
def test_every_tide_system_gives_the_same_geopotential(egm96, system):
    moon, sun = BODIES[1]
    field = egm96.to_tide_system(system)
    tides = solid_tides.solid_earth_tide(field, [moon, sun], [GM_MOON_RATIO, GM_SUN_RATIO], GMST, DELAUNAY)
    free = solid_tides.solid_earth_tide(egm96, [moon, sun], [GM_MOON_RATIO, GM_SUN_RATIO], GMST, DELAUNAY)
    removed = {"tide_free": 0.0, "zero_tide": -4.2007e-9, "mean_tide": -4.2007e-9 - 1.39141e-8}[system]
    assert free[0][2, 0] - tides[0][2, 0] == pytest.approx(removed, rel=1e-4, abs=1e-30)
    assert field.C[2, 0] + tides[0][2, 0] == pytest.approx(egm96.C[2, 0] + free[0][2, 0], rel=1e-15)
    unchanged = np.ones((5, 5), dtype=bool)
    unchanged[2, 0] = False
    np.testing.assert_array_equal(tides[0][unchanged], free[0][unchanged])
    np.testing.assert_array_equal(tides[1], free[1])


def test_the_field_without_its_tide_system_is_refused(egm96):
    unknown = dataclasses.replace(egm96, tide_system="unknown")
    with pytest.raises(ValueError, match=r"tides need the field's tide system.*not 'unknown'.*dataclasses.replace"):
        solid_tides.solid_earth_tide(unknown, [BODIES[0][0]], [GM_MOON_RATIO], GMST, DELAUNAY)
    with pytest.raises(ValueError, match="the frequency-dependent tides need gmst and the Delaunay arguments"):
        solid_tides.solid_earth_tide(egm96, [BODIES[0][0]], [GM_MOON_RATIO])
    step_one = solid_tides.solid_earth_tide(egm96, [BODIES[0][0]], [GM_MOON_RATIO], frequency_dependent=False)
    np.testing.assert_array_equal(step_one[1], step_one_changes([BODIES[0][0]], [GM_MOON_RATIO], egm96.radius)[1])


def test_the_changes_feed_the_kernel_as_coefficients(egm96):
    # The acceleration and the Jacobian are linear in the coefficients: those of the field
    # plus the changes are those of the field plus those of a field of the changes alone.
    moon, sun = BODIES[2]
    delta_C, delta_S = solid_tides.solid_earth_tide(egm96, [moon, sun], [GM_MOON_RATIO, GM_SUN_RATIO], GMST, DELAUNAY)
    C, S = egm96.C.copy(), egm96.S.copy()
    C[:5, :5] += delta_C
    S[:5, :5] += delta_S
    tidal = kestrine_harmonics.GravityField.from_arrays(egm96.gm, egm96.radius, C, S, tide_system="tide_free")
    alone = kestrine_harmonics.GravityField.from_arrays(egm96.gm, egm96.radius, delta_C, delta_S)
    positions = np.array([[6.9e6, 1.0e5, 2.0e5], [-1.2e6, 6.6e6, 1.9e6], [3.0e5, -2.0e6, -6.5e6]])
    for quantity in ("acceleration", "jacobian"):
        whole = getattr(tidal, quantity)(positions)
        parts = getattr(egm96, quantity)(positions) + getattr(alone, quantity)(positions, total=False)
        tide = getattr(alone, quantity)(positions, total=False)
        assert np.max(np.abs(tide)) > 1e6 * np.max(np.abs(whole - parts))
        np.testing.assert_allclose(whole, parts, rtol=0, atol=1e-14 * np.max(np.abs(whole)))


# The reference routines of the compiled steps: the same operations in the same order.
REFERENCE_NORMALISATION = [math.sqrt(v) for v in (5.0, 5.0 / 3.0, 5.0 / 12.0, 7.0, 7.0 / 6.0, 7.0 / 60.0, 7.0 / 360.0)]
REFERENCE_TERMS = [(2, 0), (2, 1), (2, 2), (3, 0), (3, 1), (3, 2), (3, 3)]


def reference_step_one(bodies, ratios, radius, love=LOVE_NUMBERS, plus=solid_tides.LOVE_NUMBERS_PLUS):
    real, imaginary = [0.0] * 7, [0.0] * 7
    for (x, y, z), ratio in zip(bodies, ratios):
        distance = math.sqrt(x * x + y * y + z * z)
        s, q = z / distance, radius / distance
        c1, s1 = x / distance, -y / distance
        c2, s2 = c1 * c1 - s1 * s1, c1 * s1 + s1 * c1
        c3, s3 = c2 * c1 - s2 * s1, c2 * s1 + s2 * c1
        w2 = ratio * q * q * q
        w3 = w2 * q
        p = [w2 * (1.5 * s * s - 0.5), w2 * 3.0 * s, w2 * 3.0]
        p += [w3 * ((2.5 * s * s - 1.5) * s), w3 * (7.5 * s * s - 1.5), w3 * 15.0 * s, w3 * 15.0]
        cosines, sines = (1.0, c1, c2, c3), (0.0, s1, s2, s3)
        for t, (_, m) in enumerate(REFERENCE_TERMS):
            real[t] += p[t] * cosines[m]
            imaginary[t] += p[t] * sines[m]
    C, S = np.zeros((5, 5)), np.zeros((5, 5))
    for t, (n, m) in enumerate(REFERENCE_TERMS):
        tr, ti = REFERENCE_NORMALISATION[t] * real[t], REFERENCE_NORMALISATION[t] * imaginary[t]
        kr, ki = love[n, m].real / (2 * n + 1), love[n, m].imag / (2 * n + 1)
        C[n, m], S[n, m] = kr * tr - ki * ti, -(kr * ti + ki * tr)
        if n == 2:
            C[4, m], S[4, m] = plus[m] / 5.0 * tr, -(plus[m] / 5.0 * ti)
    return C, S


def reference_step_two(gmst, delaunay):
    # Tables 6.5b, 6.5a, 6.5c in turn; each tide's two amplitudes by equations 6.8b-d.
    sums = [0.0] * 5
    for table in TABLES:
        for i in range(len(table)):
            argument = table.order * (gmst + math.pi)
            for k in range(5):
                argument -= float(table.delaunay_multipliers[i, k]) * delaunay[k]
            cosine, sine = math.cos(argument), math.sin(argument)
            ip, op = table.in_phase[i], table.out_of_phase[i]
            rows = {0: [(ip, -op), (0.0, 0.0), (0.0, 0.0), (0.0, 0.0), (0.0, 0.0)]}
            rows[1] = [(0.0, 0.0), (op, ip), (ip, -op), (0.0, 0.0), (0.0, 0.0)]
            rows[2] = [(0.0, 0.0), (0.0, 0.0), (0.0, 0.0), (ip, -op), (-op, -ip)]
            for r, (a, b) in enumerate(rows[table.order]):
                sums[r] += a * cosine + b * sine
    C, S = np.zeros((5, 5)), np.zeros((5, 5))
    C[2, 0], C[2, 1], S[2, 1], C[2, 2], S[2, 2] = sums
    return C, S


def same_bits(one, other):
    return np.array_equal(np.asarray(one).view(np.uint64), np.asarray(other).view(np.uint64))


RANDOM = np.random.default_rng(20240301)
BIT_BODIES = [[moon, sun] for moon, sun in BODIES] + [
    [[0.0, 0.0, 3.8e8], [0.0, -0.0, -1.5e11]],  # over the poles: x = y = 0, a negative zero
    [[-3.7e8, 0.0, 0.0], [1.5e11, 0.0, 0.0]],
    *[list(RANDOM.normal(size=(2, 3)) * [[3e8], [1e11]]) for _ in range(20)],
]


@pytest.mark.parametrize("bodies", BIT_BODIES)
def test_compiled_step_one_keeps_the_reference_bits(bodies):
    ratios = [GM_MOON_RATIO, GM_SUN_RATIO]
    compiled = step_one_changes(bodies, ratios, RADIUS)
    reference = reference_step_one(np.asarray(bodies, dtype=float).tolist(), ratios, RADIUS)
    assert same_bits(compiled[0], reference[0]) and same_bits(compiled[1], reference[1])


@pytest.mark.parametrize("case", range(25))
def test_compiled_step_two_keeps_the_reference_bits(case):
    gmst = float(RANDOM.uniform(0.0, 2 * math.pi)) if case else 0.0
    delaunay = RANDOM.uniform(0.0, 2 * math.pi, size=5) if case else np.zeros(5)
    compiled = frequency_dependent_changes(gmst, delaunay)
    reference = reference_step_two(gmst, [float(value) for value in delaunay])
    assert same_bits(compiled[0], reference[0]) and same_bits(compiled[1], reference[1])


# Equation 5.43 as published: the constant term in degrees, the rates in arcseconds.
DELAUNAY_POLYNOMIALS = (
    (134.96340251, 1717915923.2178, 31.8792, 0.051635, -0.00024470),
    (357.52910918, 129596581.0481, -0.5532, 0.000136, -0.00001149),
    (93.27209062, 1739527262.8478, -12.7512, -0.001037, 0.00000417),
    (297.85019547, 1602961601.2090, -6.3706, 0.006593, -0.00003169),
    (125.04455501, -6962890.5431, 7.4722, 0.007702, -0.00005939),
)


def reference_delaunay_arguments(t):
    """Equation 5.43 in Python: each polynomial in arcseconds, reduced modulo one turn."""
    arguments = []
    for degrees, *rates in DELAUNAY_POLYNOMIALS:
        rate = rates[0] + t * (rates[1] + t * (rates[2] + t * rates[3]))
        arcseconds = math.fmod(degrees * 3600.0 + rate * t, 1296000.0)
        arguments.append((arcseconds % 1296000.0) * (math.pi / 648000.0))
    return arguments


@pytest.mark.parametrize("scale", [0.0, 1e-9, 1e-4, 0.25, 3.0, 50.0])
def test_compiled_delaunay_arguments_keep_the_reference_bits(scale):
    times = [0.0, -0.0, scale, -scale, *(RANDOM.uniform(-1.0, 1.0, 40) * scale)]
    for t in times:
        assert same_bits(delaunay_arguments(t), reference_delaunay_arguments(float(t))), t


def test_delaunay_arguments_refuse_a_time_that_is_no_number():
    for t in (math.inf, -math.inf, math.nan):
        with pytest.raises(ValueError, match="the Delaunay arguments need a finite time"):
            delaunay_arguments(t)


@pytest.mark.parametrize("system", ["tide_free", "zero_tide", "mean_tide"])
@pytest.mark.parametrize("frequency_dependent", [True, False])
def test_the_solid_tide_is_its_steps_less_the_permanent_part_to_the_bit(egm96, system, frequency_dependent):
    field = egm96.to_tide_system(system)
    for case, (moon, sun) in enumerate(BODIES):
        gmst = float(RANDOM.uniform(0.0, 2 * math.pi))
        delaunay = RANDOM.uniform(0.0, 2 * math.pi, 5)
        ratios = [GM_MOON_RATIO, GM_SUN_RATIO]
        C, S = step_one_changes([moon, sun], ratios, field.radius)
        if frequency_dependent:
            step_two = frequency_dependent_changes(gmst, delaunay)
            C, S = C + step_two[0], S + step_two[1]
        C[2, 0] -= solid_tides.permanent_part(system)
        both = solid_tides.solid_earth_tide(field, [moon, sun], ratios, gmst, delaunay, frequency_dependent)
        assert same_bits(both[0], C) and same_bits(both[1], S), case
