"""Writes the bit patterns of a fixed table of the package's numpy-path evaluations to
standard output, one line per evaluation, in the form of the kernel's bit table
(tests/kernel/bit_table.cpp): "label field row" and each result as 16 hexadecimal digits,
a NaN as "nan" (any NaN equals any NaN). Installations on other processors (the aarch64
wheel under emulation, scripts/check-wheel-aarch64) are compared with this machine's by a
byte comparison of their tables.

The fields' coefficients and the positions are made from numpy's PCG64 stream by exact
steps only (its doubles in [0, 1), then one rounded product and sum each), so that every
processor makes the same inputs. Each field is evaluated through kestrine_harmonics._kernel
for every quantity, the total and the perturbing field, one row at a time and in one call
on three threads; the bundled EGM96 also through GravityField in SI units. A position the
package refuses writes the refusal's message in place of numbers."""

import sys

import numpy as np

import kestrine_harmonics
from kestrine_harmonics import _kernel

SHAPES = [(2, 0), (2, 2), (3, 1), (4, 2), (9, 4), (21, 8), (40, 40), (70, 70)]
REGULAR_POSITIONS = 10


def write(label, field, row, values):
    words = ["nan" if np.isnan(v) else f"{v.view(np.uint64):016x}" for v in np.ravel(values)]
    print(label, field, row, *words)


def uniform(rng, low, high, shape):
    """Doubles in [low, high) from rng's exact doubles in [0, 1): one product, one sum."""
    return low + (high - low) * rng.random(shape)


def random_model(degree, order, seed):
    rng = np.random.Generator(np.random.PCG64(seed))
    C, S = uniform(rng, -1e-6, 1e-6, (2, degree + 1, degree + 1))
    C[0, 0] = 1.0
    return _kernel.Harmonics(C, S, degree, order)


def positions(seed):
    """Regular positions 1.1 to 3 reference radii out (their coordinates each in [-3, 3)),
    then one of each kind the kernel treats apart: on an axis, signed zeros, far away, and
    radii far below the body's and past the largest double's square root."""
    rng = np.random.Generator(np.random.PCG64(seed))
    regular = []
    while len(regular) < REGULAR_POSITIONS:
        x = uniform(rng, -3.0, 3.0, 3)
        if 1.21 <= x[0] * x[0] + x[1] * x[1] + x[2] * x[2] <= 9.0:
            regular.append(x)
    r = regular[0]
    special = [[0.0, -0.0, 2.5], [-0.0, -1.5, -0.0], [r[0], r[1], -0.0], 1e6 * r, 1e-100 * r, 1e160 * r]
    return np.array(regular + special)


def evaluations(model, total, threads):
    """Each quantity of the numpy binding at rows, as label and function."""

    def adjoint(rows):
        multipliers = np.tile([0.5, -1.25, 2.0], (len(rows), 1))
        return np.concatenate([part.reshape(len(rows), -1) for part in model.adjoint(rows, multipliers, threads, total)], 1)

    def joint(rows):
        U, a, J = model.potential_acceleration_jacobian(rows, threads, total)
        return np.concatenate([U.reshape(-1, 1), a, J.reshape(len(rows), -1)], 1)

    return {
        "potential": lambda rows: model.potential(rows, threads, total),
        "acceleration": lambda rows: model.acceleration(rows, threads, total),
        "jacobian": lambda rows: model.jacobian(rows, threads, total),
        "third": lambda rows: model.third_derivatives(rows, threads, total),
        "adjoint": adjoint,
        "joint": joint,
    }


def write_rows(label, index, evaluate, rows):
    """Row by row (a refusal names its row alone), then the rows accepted in one call."""
    accepted = []
    for i, row in enumerate(rows):
        try:
            write(label, index, i, evaluate(row[None, :]))
            accepted.append(row)
        except (ValueError, ArithmeticError) as refusal:
            print(label, index, i, "refused:", refusal)
    write(label + "_block", index, len(accepted), evaluate(np.array(accepted)))


def write_table():
    for index, (degree, order) in enumerate(SHAPES):
        model = random_model(degree, order, 300 + index)
        rows = positions(7 + index)
        for total in (True, False):
            for threads in (1, 3):
                for name, evaluate in evaluations(model, total, threads).items():
                    write_rows(f"{name}_{'total' if total else 'perturbing'}_{threads}", index, evaluate, rows)
    field = kestrine_harmonics.bundled_egm96()
    rows = field.radius * positions(99)[:REGULAR_POSITIONS]
    for name in ("potential", "acceleration", "jacobian"):
        write(f"egm96_{name}", 0, len(rows), getattr(field, name)(rows))


if __name__ == "__main__":
    np.seterr(all="ignore")
    write_table()
    sys.stdout.flush()
