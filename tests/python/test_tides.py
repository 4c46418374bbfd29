"""The permanent tide in C20: conversions between the three tide systems and refusals."""

import dataclasses

import numpy as np
import pytest

import kestrine_harmonics
from kestrine_harmonics.tides import to_tide_system

# IERS Conventions (2010), section 6.2.2: A0 H0 k20 and A0 H0, with A0 = 4.4228e-8 /m,
# H0 = -0.31460 m and k20 = 0.30190 (published as about -4.2e-9 and -1.39e-8).
DEFORMATION = 4.4228e-8 * -0.31460 * 0.30190
POTENTIAL = 4.4228e-8 * -0.31460


@pytest.fixture
def egm96():
    field = kestrine_harmonics.bundled_egm96()
    assert field.tide_system == "tide_free"
    return field


@pytest.mark.parametrize(
    "target, expected",
    [
        ("tide_free", lambda c: c),
        ("zero_tide", lambda c: c + DEFORMATION),
        ("mean_tide", lambda c: (c + DEFORMATION) + POTENTIAL),
    ],
)
def test_from_tide_free_adds_the_permanent_terms(egm96, target, expected):
    converted = egm96.to_tide_system(target)
    assert converted.tide_system == target
    assert converted.C[2, 0] == expected(egm96.C[2, 0])
    unchanged = np.ones(egm96.C.shape, dtype=bool)
    unchanged[2, 0] = False
    np.testing.assert_array_equal(converted.C[unchanged], egm96.C[unchanged])
    np.testing.assert_array_equal(converted.S, egm96.S)


def test_the_published_sizes_and_the_way_back(egm96):
    assert DEFORMATION == pytest.approx(-4.2007e-9, rel=1e-4)
    mean = egm96.to_tide_system("mean_tide")
    zero = mean.to_tide_system("zero_tide")
    assert zero.C[2, 0] == mean.C[2, 0] - POTENTIAL
    assert zero.to_tide_system("tide_free").C[2, 0] == pytest.approx(egm96.C[2, 0], abs=1e-24)
    back = mean.to_tide_system("tide_free")
    assert back.C[2, 0] == (mean.C[2, 0] - POTENTIAL) - DEFORMATION


def test_an_unknown_tide_system_is_refused_with_the_remedy(egm96):
    unknown = dataclasses.replace(egm96, tide_system="unknown")
    with pytest.raises(ValueError, match=r"is 'unknown'.*dataclasses.replace\(field, tide_system=\.\.\.\)"):
        unknown.to_tide_system("zero_tide")
    with pytest.raises(ValueError, match="tide system 'zero-tide' is not one of tide_free, zero_tide, mean_tide"):
        egm96.to_tide_system("zero-tide")
    named = dataclasses.replace(unknown, tide_system="tide_free")
    assert to_tide_system(named, "zero_tide").C[2, 0] == egm96.C[2, 0] + DEFORMATION
