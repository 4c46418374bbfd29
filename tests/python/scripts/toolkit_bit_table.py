"""The toolkit module's table of evaluation bits: every evaluation of its vector function
(the single-input forms, the four-lane forms and the solver's five batch operations, on one
thread and three) for random fields (degrees 12 and 70 unless given) at random positions and
every kind of position the kernel treats apart, refused ones among them (then with those
left out), refusals counted as their messages. Prints one line of JSON: the number of values,
the SHA-256 of their bit patterns (every NaN as one pattern) and the target that the
package's kernel chose in the same process.

    python toolkit_bit_table.py [DEGREE ...]    (default 12 70; the stand-in toolkit on the path)
"""

import hashlib
import json
import sys

import numpy as np
from asset_asrl import Solvers

import kestrine_harmonics_native as native
from kestrine_harmonics import simd_target

OPERATIONS = (
    "values",
    "values_adjoint_gradient",
    "values_jacobian",
    "values_adjoint_gradient_jacobian",
    "values_adjoint_gradient_jacobian_hessian",
)


def positions_and_multipliers(rng):
    directions = rng.normal(size=(45, 3))
    positions = directions / np.linalg.norm(directions, axis=1)[:, None] * rng.uniform(1.01, 4.0, (45, 1))
    special = [[0.0, 0.0, 1.3], [0.0, -0.0, -1.7], [-0.0, -2.1, -0.0], [1.2, 0.0, -0.0],
               [1e-150, 2e-150, -3e-150], [3e150, -1e150, 2e150], [0.4, 0.3, 0.2],
               [0.0, 0.0, 0.0], [np.inf, 0.0, 1.0], [np.nan, 1.0, 1.0]]  # fmt: skip
    positions = np.vstack([positions, special])
    return positions, rng.normal(size=positions.shape)


class Table:
    def __init__(self):
        self.digest, self.count = hashlib.sha256(), 0

    def add(self, *values):
        for value in values:
            array = np.ascontiguousarray(value, dtype=np.float64)
            array = np.where(np.isnan(array), np.nan, array)
            self.digest.update(array.tobytes())
            self.count += array.size

    def add_outcome(self, call):
        """The call's results, or the name and message of its refusal."""
        try:
            results = call()
        except (ValueError, RuntimeError) as refusal:
            self.digest.update(f"{type(refusal).__name__}: {refusal}".encode())
            return
        self.add(*(results if isinstance(results, tuple) else (results,)))


def evaluate(table, function, positions, multipliers):
    for x, l in zip(positions, multipliers):
        table.add_outcome(lambda: function.compute(x))
        table.add_outcome(lambda: function.jacobian(x))
        table.add_outcome(lambda: function.computeall(x, l))
    for first in range(0, len(positions) - 3, 4):
        X, L = positions[first : first + 4], multipliers[first : first + 4]
        table.add_outcome(lambda: function.compute_lanes(X))
        table.add_outcome(lambda: function.jacobian_lanes(X))
        table.add_outcome(lambda: function.computeall_lanes(X, L))
    # The solver's batches: every element over its own three variables and constraint rows,
    # the refused positions at the end (a refusal ends the batch).
    count = len(positions)
    index = np.arange(3 * count, dtype=np.int32).reshape(count, 3)
    for operation in OPERATIONS:
        for threads in (1, 3):
            table.add_outcome(
                lambda: tuple(
                    value
                    for _, value in sorted(
                        Solvers.evaluate_batch(
                            function, positions.ravel(), multipliers.ravel(), index, index, operation, threads=threads
                        ).items()
                    )
                )
            )


def main():
    rng = np.random.default_rng(31)
    positions, multipliers = positions_and_multipliers(rng)
    squares = np.einsum("ij,ij->i", positions, positions)
    accepted = np.isfinite(squares) & (squares > 0)
    table = Table()
    for degree in [int(d) for d in sys.argv[1:]] or [12, 70]:
        C, S = rng.uniform(-1.0, 1.0, (2, degree + 1, degree + 1)) / np.arange(1, degree + 2)[:, None] ** 2
        function = native.acceleration_function(C, S, degree, degree - 2)
        evaluate(table, function, positions, multipliers)
        evaluate(table, function, positions[accepted], multipliers[accepted])
    print(json.dumps({"values": table.count, "sha256": table.digest.hexdigest(), "kernel_target": simd_target()}))


if __name__ == "__main__":
    main()
