# The XLA FFI handlers of the compiled kernel (built where jaxlib's FFI headers were found):
# the targets that jax_support registers and the registry of the models they evaluate.

from typing import Any

def handlers() -> dict[str, Any]:
    """The FFI target names and their handlers, as capsules for jax.ffi.register_ffi_target."""

def register(model: object) -> int:
    """The key of a _kernel.Harmonics model for the handlers' "model" attribute, valid until
    released; the caller keeps the model alive until then."""

def release(key: int) -> None:
    """Forget the model of `key`: the handlers refuse it from now on."""

simd_target: str
"""The instruction set the handlers evaluate with, the kernel's ("baseline", "avx2" or "avx512")."""
