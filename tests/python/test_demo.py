"""The demo, run as a user runs it: a fresh process in an empty folder, no display.

The nodal regression it measures is held to first-order J2 theory,
dOmega/dt = -3/2 n J2 (R / a)^2 cos i, within what that theory leaves out:

- at the orbit's mean semi-major axis: the J2^2 secular terms and the higher zonals,
  each of order 1e-3. With EGM96 to degree 12 the measured difference is +3.6e-4:
  +1.24e-3 from J2 alone, -2.4e-4 from J4 (as its first-order share
  -15/24 (J4 / J2) (R/a)^2 (4 - 7 sin^2 i) = -2.5e-4 predicts; small at 51.6 deg),
  -4.5e-4 from the zonals above 4 and -1.8e-4 from the tesseral terms. Bound 3e-3.
- at a = R + 420 km, in addition the offset of the mean semi-major axis: started at
  point-mass circular speed, the orbit's mean a lies 6.0 km (8.8e-4 a) lower, which
  raises the rate by 7/2 Delta a / a = 3.1e-3. Measured +3.5e-3, bound 6e-3.

The degree each accuracy needs, which the demo finds from the kernel's RMS of each
degree alone over a Fibonacci lattice, is held to the same choice made from the
coefficients alone: over a sphere of radius r, harmonics of different degrees are
orthogonal and the mean square of degree n's acceleration is
(GM / r^2)^2 (R / r)^(2n) (n + 1)(2n + 1) sum_m (C_nm^2 + S_nm^2).
"""

import math
import re
from pathlib import Path

import numpy as np
import pytest
from matplotlib import image

import kestrine_harmonics
from kestrine_harmonics import demo
from support import child_environment, run_python

FIXTURES = Path(__file__).resolve().parent / "data" / "icgem"
MAP_NAME = "radial_acceleration_420km.png"
EGM2008_PICTURES = ("radial_acceleration_420km_degree12_150.png", "degree_choice_EGM2008.png")
TARGETS = (1e-5, 1e-6, 1e-7, 1e-8)  # m/s^2
RATE = r"([+-]\d+\.\d+) deg/day"


def run_demo(working_folder, *arguments):
    environment = {key: value for key, value in child_environment().items() if key not in ("DISPLAY", "MPLBACKEND")}
    # The timeout is a hang guard only: the demo takes seconds.
    return run_python("-m", "kestrine_harmonics.demo", *arguments, folder=working_folder, timeout=600, environment=environment)


@pytest.fixture(scope="module")
def default_run(tmp_path_factory):
    pytest.importorskip("kestrine_harmonics._kernel")
    folder = tmp_path_factory.mktemp("demo")
    completed = run_demo(folder)
    assert completed.returncode == 0, completed.stderr
    return folder, completed.stdout


def printed(pattern, output):
    match = re.search(pattern, output)
    assert match, f"no line matching {pattern!r} in:\n{output}"
    return match


def first_order_j2_rate_at_nominal_radius():
    field = kestrine_harmonics.bundled_egm96()
    a = field.radius + 420e3
    j2 = -math.sqrt(5.0) * field.C[2, 0]
    rate = -1.5 * math.sqrt(field.gm / a**3) * j2 * (field.radius / a) ** 2 * math.cos(math.radians(51.6))
    return math.degrees(rate)


@pytest.mark.slow
class TestDefaultRun:
    def test_map_is_written_to_out_and_named(self, default_run):
        folder, output = default_run
        path = folder / "out" / MAP_NAME
        assert f"map written to {path.resolve()}" in output
        pixels = image.imread(path)
        assert pixels.ndim == 3 and pixels.shape[0] > 500 and pixels.shape[1] > 500
        assert np.ptp(pixels[..., :3]) > 0.5, "the map came out blank"

    def test_jacobian_passes_the_printed_checks(self, default_run):
        _, output = default_run
        checks = [("trace / max|J|", 1e-12), ("asymmetry / max|J|", 1e-12), ("central difference", 1e-7)]
        for check, bound in checks:
            value = float(printed(re.escape(check) + r"\s+=\s+(\S+)", output).group(1))
            assert abs(value) < bound, check

    def test_printed_first_order_rate_is_the_j2_formula(self, default_run):
        _, output = default_run
        nominal = float(printed(r"at a = R \+ 420 km\s+" + RATE, output).group(1))
        assert nominal == pytest.approx(first_order_j2_rate_at_nominal_radius() * 86400, abs=1e-5)

    @pytest.mark.parametrize(
        "theory_line, bound",
        [(r"at a = R \+ 420 km\s+", 6e-3), (r"at the orbit's mean a, \d+\.\d+ km lower\s+", 3e-3)],
        ids=["nominal radius", "mean semi-major axis"],
    )
    def test_measured_nodal_rate_is_within_first_order_theory(self, default_run, theory_line, bound):
        _, output = default_run
        measured = float(printed(r"mean nodal regression, measured\s+" + RATE, output).group(1))
        theory = float(printed(theory_line + RATE, output).group(1))
        assert theory < 0 and abs(measured / theory - 1.0) < bound


@pytest.mark.slow
@pytest.mark.parametrize("name", EGM2008_PICTURES)
def test_egm2008_pictures_are_written_and_not_blank(default_run, name):
    folder, output = default_run
    path = folder / "out" / name
    assert f"written to {path.resolve()}" in output
    pixels = image.imread(path)
    assert pixels.shape[0] > 400 and pixels.shape[1] > 800
    assert np.ptp(pixels[..., :3]) > 0.5, "the picture came out blank"


def degree_needed_from_the_coefficients(altitude, target):
    """The lowest N whose left-out degrees N + 1..150 have an RMS acceleration below
    ``target`` over the sphere at ``altitude`` (Kaula's tail beyond 150 is below 1e-9)."""
    field = kestrine_harmonics.bundled_egm2008()
    n = np.arange(2, 151)
    r = field.radius + altitude
    variances = np.sum(field.C[n] ** 2 + field.S[n] ** 2, axis=1)
    mean_squares = (field.gm / r**2) ** 2 * (field.radius / r) ** (2 * n) * (n + 1) * (2 * n + 1) * variances
    left_out = np.append(np.cumsum(mean_squares[::-1])[::-1][1:], 0.0)
    return n[np.sqrt(left_out) <= target][0]


@pytest.mark.slow
@pytest.mark.parametrize("altitude_km", [420, 2000])
def test_degree_each_accuracy_needs_is_the_one_the_coefficients_give(default_run, altitude_km):
    _, output = default_run
    row = printed(rf"\n\s+{altitude_km} km((?:\s+\d+){{{len(TARGETS)}}})\n", output).group(1).split()
    for target, degree in zip(TARGETS, map(int, row)):
        # The lattice's RMS of each degree is within a few per cent of the exact one, which
        # can move a crossing by one degree.
        assert abs(degree - degree_needed_from_the_coefficients(altitude_km * 1e3, target)) <= 1, target


@pytest.mark.slow
def test_lattice_rms_agrees_with_the_exact_rms_of_each_degree(default_run):
    _, output = default_run
    agreements = re.findall(r"lattice RMS / exact RMS - 1 within (\d+\.\d)%", output)
    assert len(agreements) == 2 and all(float(value) < 3.0 for value in agreements)


@pytest.mark.parametrize("arguments, folder", [([], "out"), (["maps/today"], "maps/today")], ids=["default", "given"])
def test_output_folder_argument_reaches_every_picture(tmp_path, monkeypatch, arguments, folder):
    """The default run above shows where each picture goes within the folder it is given;
    here, in this process, that the folder is the one on the command line (relative to
    the working folder, made with its parents), for all three pictures."""
    pytest.importorskip("kestrine_harmonics._kernel")
    given = []
    monkeypatch.chdir(tmp_path)
    for stage in ("show_point_evaluation", "show_nodal_regression"):
        monkeypatch.setattr(demo, stage, lambda *_: None)
    for picture in ("show_high_degree_map", "show_degree_choice"):
        monkeypatch.setattr(demo, picture, lambda field, output_folder: given.append(output_folder))
    demo.main(arguments)
    assert given == [Path(folder), Path(folder)]
    assert (tmp_path / folder / MAP_NAME).is_file()
    assert [path.name for path in tmp_path.iterdir()] == [Path(folder).parts[0]]


@pytest.mark.parametrize(
    "field_file, message",
    [
        (FIXTURES / "duplicate_row.gfc", f"{FIXTURES / 'duplicate_row.gfc'}, line 11: second row"),
        (FIXTURES / "absent.gfc", "No such file or directory"),
    ],
    ids=["defective file", "missing file"],
)
def test_unreadable_field_ends_with_a_message_not_a_traceback(tmp_path, field_file, message):
    completed = run_demo(tmp_path, "--field", str(field_file))
    assert completed.returncode == 1
    assert message in completed.stderr and "Traceback" not in completed.stderr
