"""Fields and evaluation objects pickle by value, so that process pools can ship them: the
coefficients travel, compiled models and toolkit functions are built again on arrival."""

import concurrent.futures
import multiprocessing
import pickle

import numpy as np
import pytest

from kestrine_harmonics import FieldFileError, GravityField, IcgemFormatError, SIAcceleration, UniformRotation, bundled_egm96
from support import TOOLKIT_ABSENT, TOOLKIT_PYTHON, bits

pytest.importorskip("kestrine_harmonics._kernel")

POSITIONS = np.array([[4.1e6, -3.3e6, 4.5e6], [7.0e6, 0.0, 0.0], [-5.0e6, 2.0e6, -3.9e6]])
MULTIPLIER = np.array([0.3, -1.7, 2.2])


def round_trip(value):
    return pickle.loads(pickle.dumps(value))


def test_a_field_pickles_with_its_read_only_coefficients():
    field = bundled_egm96()
    copy = round_trip(field)
    assert (copy.name, copy.gm, copy.radius, copy.max_degree, copy.tide_system) == (
        field.name,
        field.gm,
        field.radius,
        field.max_degree,
        field.tide_system,
    )
    assert np.array_equal(copy.C, field.C) and np.array_equal(copy.S, field.S)
    assert not copy.C.flags.writeable
    assert np.array_equal(bits(copy.acceleration(POSITIONS)), bits(field.acceleration(POSITIONS)))


@pytest.mark.parametrize("total", [True, False])
def test_an_evaluation_object_pickles_with_its_truncation(total):
    gravity = bundled_egm96().gravity(9, 5, total=total)
    copy = round_trip(gravity)
    assert (copy.degree, copy.order, copy.total) == (9, 5, total)
    assert np.array_equal(bits(copy.jacobian(POSITIONS)), bits(gravity.jacobian(POSITIONS)))
    assert np.array_equal(bits(copy.third_derivatives(POSITIONS)), bits(gravity.third_derivatives(POSITIONS)))
    assert np.array_equal(bits(copy.potential(POSITIONS)), bits(gravity.potential(POSITIONS)))


def test_a_uniform_rotation_pickles():
    earth = UniformRotation(7.292115e-5, 0.4, 12.0)
    assert np.array_equal(round_trip(earth).matrix(99.0), earth.matrix(99.0))


def accelerations_in_a_child(gravity, positions):
    return gravity.acceleration(positions)


def test_a_spawned_process_pool_evaluates_what_it_was_sent():
    gravity = bundled_egm96().gravity(12, 12)
    chunks = [POSITIONS, POSITIONS[::-1] * 1.01]
    context = multiprocessing.get_context("spawn")
    with concurrent.futures.ProcessPoolExecutor(2, mp_context=context) as pool:
        results = list(pool.map(accelerations_in_a_child, [gravity] * 2, chunks))
    for chunk, result in zip(chunks, results):
        assert np.array_equal(bits(result), bits(gravity.acceleration(chunk)))


@pytest.mark.skipif(not TOOLKIT_PYTHON, reason=TOOLKIT_ABSENT)
def test_si_acceleration_is_rebuilt_from_its_field():
    toolkit = bundled_egm96().si_acceleration(10, 7)
    copy = round_trip(toolkit)
    assert copy.function is not toolkit.function
    for position in POSITIONS:
        assert np.array_equal(bits(copy.acceleration(position)), bits(toolkit.acceleration(position)))
        assert np.array_equal(
            bits(copy.adjoint_hessian(position, MULTIPLIER)), bits(toolkit.adjoint_hessian(position, MULTIPLIER))
        )
    context = multiprocessing.get_context("spawn")
    with concurrent.futures.ProcessPoolExecutor(1, mp_context=context) as pool:
        shipped = pool.submit(accelerations_of_each, toolkit, POSITIONS).result()
    assert np.array_equal(bits(shipped), bits(toolkit.accelerations(POSITIONS)))


def accelerations_of_each(toolkit, positions):
    return toolkit.accelerations(positions)


def test_si_acceleration_of_a_bare_function_says_why_it_cannot_pickle():
    bare = SIAcceleration(function=object(), gm=1.0, radius=1.0)
    with pytest.raises(TypeError, match="made from a bare toolkit function cannot be pickled"):
        pickle.dumps(bare)


def test_a_field_made_by_hand_pickles():
    C = np.zeros((3, 3))
    C[2, 0] = -4.8e-4
    field = GravityField("hand", 3.986004415e14, 6378136.3, 2, "unknown", C, np.zeros((3, 3)))
    assert np.array_equal(bits(round_trip(field).potential(POSITIONS)), bits(field.potential(POSITIONS)))


@pytest.mark.parametrize("line_number", [7, None])
def test_a_file_error_pickles_as_its_own_type(line_number):
    for error in (FieldFileError("a.gfc", line_number, "no degree"), IcgemFormatError("a.gfc", line_number, "no degree")):
        copy = round_trip(error)
        assert type(copy) is type(error)
        assert (copy.path, copy.line_number, copy.reason, str(copy)) == (
            error.path,
            error.line_number,
            error.reason,
            str(error),
        )
