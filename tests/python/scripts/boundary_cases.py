"""Shared by the children of test_boundary.py: the case builders and the runner. Every case
is (label, callable); the runner writes the label to stderr before the call, so that a
crash is attributed."""

import sys
import warnings

import asset_asrl
import numpy as np

from kestrine_harmonics_native import acceleration_function

warnings.simplefilter("ignore")
batch = asset_asrl.Solvers.evaluate_batch
outcomes = {}


def run(label, call):
    sys.stderr.write(label + "\n")
    sys.stderr.flush()
    try:
        call()
        outcomes[label] = "ok"
    except BaseException as error:
        outcomes[label] = type(error).__name__


class Index:
    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value


class IndexRaising:
    def __index__(self):
        raise RuntimeError("no index")


class IntOnly:
    def __int__(self):
        return 2


class FloatSubclass(float):
    pass


def zeros(n=3, dtype=np.float64):
    return np.zeros((n, n), dtype=dtype)


def read_only(a):
    a = np.array(a)
    a.setflags(write=False)
    return a


def field(n=5):
    rng = np.random.default_rng(n)
    return rng.uniform(-1e-3, 1e-3, (n, n)), rng.uniform(-1e-3, 1e-3, (n, n))


good = acceleration_function(*field(), 4, 4)
