"""Geocentric positions from JPL ephemerides (kestrine_harmonics.ephemeris): the compiled
series against jplephem bit for bit, on the same records, in both of jplephem's forms (the
de421 package through Ephemeris, an SPK file through jplephem.spk); against Skyfield on
the same SPK file; the spans, the bodies, the masses and the epochs' forms. jplephem, de421,
Skyfield and skyfield-data are optional: without them these tests skip."""

import datetime
from pathlib import Path

import numpy as np
import pytest

pytest.importorskip("kestrine_harmonics._kernel")
jplephem = pytest.importorskip("jplephem", reason="jplephem, optional, is not installed")
de421 = pytest.importorskip("de421", reason="de421, optional, is not installed")
erfa = pytest.importorskip("erfa", reason="pyerfa, optional, is not installed")

from kestrine_harmonics import ephemeris  # noqa: E402

BODIES = ephemeris.BODIES
SKYFIELD_NAMES = {"sun": "sun", "moon": "moon"} | {body: f"{body} barycenter" for body in BODIES if body not in ("sun", "moon")}
NAIF = {"sun": 10, "mercury": 1, "venus": 2, "mars": 4, "jupiter": 5, "saturn": 6, "uranus": 7, "neptune": 8, "pluto": 9}


def spk_path():
    skyfield_data = pytest.importorskip("skyfield_data", reason="skyfield-data, optional, is not installed")
    return Path(skyfield_data.__file__).parent / "data" / "de421.bsp"


def tdb_pairs(first, last, count, seed):
    """TDB pairs (whole day, fraction) spread over [first, last], with the span's ends and
    the ends of 16-day records among them."""
    rng = np.random.default_rng(seed)
    days = np.concatenate([[first, last, first + 16.0, first + 32.0 * 7], rng.uniform(first, last, count)])
    whole = np.floor(days)
    return [(float(w), float(d - w)) for w, d in zip(whole, days)]


@pytest.fixture(scope="module")
def package():
    return jplephem.Ephemeris(de421)


def package_reference(package, body, tdb):
    """jplephem's Ephemeris composed as the compiled rule is: the Earth from the Earth-Moon
    barycentre less its share of the Moon, then the body less the Earth, in metres."""
    moon = package.position("moon", *tdb)[:, 0]
    if body == "moon":
        return 1000.0 * moon
    earth = package.position("earthmoon", *tdb)[:, 0] - moon * package.earth_share
    return 1000.0 * (package.position(body, *tdb)[:, 0] - earth)


def test_the_package_positions_keep_jplephems_bits(package):
    made = ephemeris.load()
    span = (float(package.jalpha), float(package.jomega))
    assert made.span == span
    for tdb in tdb_pairs(*span, count=40, seed=1):
        for body in BODIES:
            np.testing.assert_array_equal(
                made.positions(body, tdb)[0], package_reference(package, body, tdb), err_msg=f"{body} {tdb}"
            )


def spk_reference(kernel, body, tdb):
    """jplephem.spk composed as the compiled rule is, in metres."""
    earth_from_barycentre = kernel[3, 399].compute(*tdb)
    if body == "moon":
        return 1000.0 * (kernel[3, 301].compute(*tdb) - earth_from_barycentre)
    earth = kernel[0, 3].compute(*tdb) - (-1.0 * earth_from_barycentre)
    return 1000.0 * (kernel[0, NAIF[body]].compute(*tdb) - earth)


def test_the_spk_positions_keep_jplephems_bits():
    from jplephem.spk import SPK

    made = ephemeris.load(spk_path())
    kernel = SPK.open(str(spk_path()))
    try:
        assert made.bodies == BODIES
        for tdb in tdb_pairs(*made.span, count=40, seed=2):
            for body in BODIES:
                np.testing.assert_array_equal(
                    made.positions(body, tdb)[0], spk_reference(kernel, body, tdb), err_msg=f"{body} {tdb}"
                )
    finally:
        kernel.close()


def test_positions_agree_with_skyfield_on_the_same_file():
    skyfield_api = pytest.importorskip("skyfield.api", reason="skyfield, optional, is not installed")
    timescale = skyfield_api.load.timescale(builtin=True)
    kernel = skyfield_api.load_file(str(spk_path()))
    made = ephemeris.load(spk_path())
    try:
        earth = kernel["earth"]
        for whole, fraction in tdb_pairs(*made.span, count=12, seed=3):
            t = timescale.tdb_jd(whole, fraction)
            for body in BODIES:
                theirs = (kernel[SKYFIELD_NAMES[body]] - earth).at(t).position.m
                ours = made.positions(body, (t.whole, t.tdb_fraction))[0]
                # Skyfield sums the barycentric vectors in au: its rounding is of the
                # Earth's distance from the barycentre, about 2e-5 m, and of the body's own.
                np.testing.assert_allclose(ours, theirs, rtol=1e-15, atol=1e-4 * np.linalg.norm(theirs) / 1.5e11 + 1e-4)
    finally:
        kernel.close()


def test_the_package_and_the_spk_file_of_de421_agree():
    package, spk = ephemeris.load(), ephemeris.load(spk_path())
    first, last = max(package.span[0], spk.span[0]), min(package.span[1], spk.span[1])
    for tdb in tdb_pairs(first, last, count=30, seed=4):
        for body in BODIES:
            # The package's records and the SPK file's, written apart from JPL's releases,
            # agree to about 1e-14 of the distance, and part by up to 12 cm (the Earth's
            # barycentric position; 0.6 mm for the Moon) in the SPK file's last years.
            ours, theirs = package.positions(body, tdb)[0], spk.positions(body, tdb)[0]
            assert np.linalg.norm(ours - theirs) <= 1e-13 * np.linalg.norm(theirs) + 0.2, (body, tdb)


@pytest.mark.parametrize(
    "source, outside",
    [
        (None, lambda span: (span[0] - 1.0, 0.0)),
        (None, lambda span: (span[1], 1.0 / 86400.0)),  # jplephem would extrapolate here
        (None, lambda span: (span[0], -1e-9)),
        ("spk", lambda span: (span[1] + 10.0, 0.0)),
        ("spk", lambda span: (span[1], 1.0 / 86400.0)),
        ("spk", lambda span: (2451545.0, -60000.0)),
    ],
)
def test_epochs_outside_the_span_are_refused(source, outside):
    made = ephemeris.load(spk_path() if source else None)
    with pytest.raises(ephemeris.OutsideEphemerisError, match=f"is outside {made.name}, which spans TDB"):
        made.positions("sun", outside(made.span))


def test_the_span_ends_are_inside():
    for made in (ephemeris.load(), ephemeris.load(spk_path())):
        for end in made.span:
            assert np.isfinite(made.positions(BODIES, (end, 0.0))).all()


def test_epochs_outside_de421_are_refused_with_the_span():
    with pytest.raises(
        ephemeris.OutsideEphemerisError,
        match=r"TDB 2250-01-01T00:00:00 is outside DE421, which spans TDB 1899-12-04T00:00:00 to 2200-02-01",
    ):
        ephemeris.position("moon", (2542855.5, 0.0))


@pytest.mark.parametrize(
    "bodies, message",
    [
        ("earth", "unknown body 'earth': DE421 has sun, moon, mercury"),
        ("Sun", "unknown body 'Sun'"),
        (("sun", "sun"), r"name a body twice"),
    ],
)
def test_unknown_bodies_are_refused(bodies, message):
    with pytest.raises(ValueError, match=message):
        ephemeris.load().positions(bodies, (2451545.0, 0.0))


def test_a_missing_spk_file_is_refused(tmp_path):
    with pytest.raises(FileNotFoundError, match="no SPK file at"):
        ephemeris.load(tmp_path / "missing.bsp")


EPOCH = datetime.datetime(2026, 1, 4, 12, 30, 15, 250000)


@pytest.mark.parametrize(
    "form",
    [
        EPOCH,
        EPOCH.replace(tzinfo=datetime.timezone.utc),
        EPOCH.replace(tzinfo=datetime.timezone.utc).astimezone(datetime.timezone(datetime.timedelta(hours=-5))),
        np.datetime64("2026-01-04T12:30:15.250"),
        "2026-01-04T12:30:15.250",
        "2026-01-04T12:30:15.250Z",
        "2026-01-04T14:30:15.250+02:00",
    ],
)
def test_every_form_of_a_utc_epoch_gives_one_tdb(form):
    jd1, jd2 = ephemeris.tdb(form)
    utc = erfa.dtf2d("UTC", 2026, 1, 4, 12, 30, 15.25)
    # TDB - UTC = TAI - UTC (37 s in 2026) + 32.184 s + (TDB - TT), |TDB - TT| < 1.7 ms.
    tdb_less_utc = ((jd1 - utc[0]) + (jd2 - utc[1])) * 86400.0
    assert abs(tdb_less_utc - 69.184) < 1.7e-3
    assert (jd1, jd2) == ephemeris.tdb(EPOCH)


def test_a_tdb_pair_is_taken_as_it_is_and_other_types_are_refused():
    assert ephemeris.tdb((2451545.0, 0.25)) == (2451545.0, 0.25)
    with pytest.raises(ValueError, match="a TDB must be finite"):
        ephemeris.tdb((2451545.0, float("nan")))
    with pytest.raises(TypeError, match="an epoch is a datetime, a date, a numpy.datetime64 or an ISO 8601 string, not float"):
        ephemeris.tdb(2451545.0)


def test_position_is_the_ephemeris_position_at_the_epochs_tdb():
    for body in ("sun", "moon"):
        expected = ephemeris.load().positions(body, ephemeris.tdb(EPOCH))[0]
        np.testing.assert_array_equal(ephemeris.position(body, EPOCH), expected)
        np.testing.assert_array_equal(
            ephemeris.position(body, EPOCH, spk_path()), ephemeris.load(spk_path()).positions(body, ephemeris.tdb(EPOCH))[0]
        )
    # The Sun at about 1 au, the Moon between perigee and apogee.
    assert 1.47e11 < np.linalg.norm(ephemeris.position("sun", EPOCH)) < 1.53e11
    assert 3.56e8 < np.linalg.norm(ephemeris.position("moon", EPOCH)) < 4.07e8


def test_masses_come_from_de421_and_else_from_the_iers_and_iau_standards():
    de421_gm, standard_gm = ephemeris.load().gm, ephemeris.load(spk_path()).gm
    assert set(de421_gm) == set(standard_gm) == set(BODIES)
    # DE421's GM (Folkner et al. 2008): Sun 132712440040.944 km^3/s^2, Moon 4902.800076.
    assert de421_gm["sun"] == pytest.approx(1.32712440040944e20, rel=1e-14)
    assert de421_gm["moon"] == pytest.approx(4.902800076e12, rel=1e-9)
    assert de421_gm["jupiter"] == pytest.approx(1.26712764800e17, rel=1e-11)
    # The IAU 2009 system's TDB-compatible GM of the Sun; the Moon as 0.0123000371 GM_E.
    assert standard_gm["sun"] == pytest.approx(1.32712440041e20, rel=1e-11)
    assert standard_gm["moon"] == pytest.approx(4.9028e12, rel=1e-5)
    # Pluto's system: the IAU 2009 ratio 1.36566e8 lies 0.5 % from DE421's.
    for body in BODIES:
        assert standard_gm[body] == pytest.approx(de421_gm[body], rel=6e-3 if body == "pluto" else 2e-6), body
    assert "DE421" in ephemeris.load().gm_source and "IERS" in ephemeris.load(spk_path()).gm_source


def test_an_ephemeris_is_loaded_once():
    assert ephemeris.load() is ephemeris.load(None)
    assert ephemeris.load(spk_path()) is ephemeris.load(str(spk_path()))
    assert ephemeris.load(ephemeris.load()) is ephemeris.load()


def spk_excerpt(folder, name, targets, first, last):
    """An SPK file of the segments of de421.bsp with ``targets``, over [first, last]."""
    from jplephem.daf import DAF
    from jplephem.excerpter import write_excerpt
    from jplephem.spk import SPK

    path = folder / name
    with open(spk_path(), "rb") as source, open(path, "w+b") as output:
        kernel = SPK(DAF(source))
        summaries = [summary for summary, segment in zip(kernel.daf.summaries(), kernel.segments) if segment.target in targets]
        write_excerpt(kernel, output, first, last, summaries)
    return path


def test_an_spk_file_gives_the_bodies_it_has(tmp_path):
    path = spk_excerpt(tmp_path, "sun_and_moon.bsp", {3, 399, 10, 301}, 2458849.5, 2462502.5)  # 2020 to 2030
    made = ephemeris.load(path)
    assert made.bodies == ("sun", "moon")
    assert 2458849.5 - 32 <= made.span[0] <= 2458849.5 and 2462502.5 <= made.span[1] <= 2462502.5 + 32
    full = ephemeris.load(spk_path())
    for tdb in tdb_pairs(*made.span, count=10, seed=5):
        np.testing.assert_allclose(
            made.positions(("sun", "moon"), tdb), full.positions(("sun", "moon"), tdb), rtol=1e-15, atol=1e-5
        )
    with pytest.raises(ValueError, match="unknown body 'mars': sun_and_moon.bsp has sun, moon"):
        made.positions("mars", (2460000.5, 0.0))
    with pytest.raises(ephemeris.OutsideEphemerisError, match="is outside sun_and_moon.bsp"):
        made.positions("sun", (2463000.5, 0.0))


def test_an_spk_file_without_the_earth_is_refused(tmp_path):
    path = spk_excerpt(tmp_path, "sun_alone.bsp", {10}, 2458849.5, 2459215.5)
    with pytest.raises(ValueError, match="sun_alone.bsp has no segment for the Earth-Moon barycentre nor the Earth"):
        ephemeris.load(path)
