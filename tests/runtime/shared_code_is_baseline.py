"""Checks that a dispatching module's shared code runs on every x86-64 processor it is built
for: python shared_code_is_baseline.py [--above avx2] MODULE.so [MODULE.so ...]

Every function of each module whose code uses AVX registers (ymm, zmm) or fused
multiply-adds (with --above avx2, for a module built for AVX2 and FMA: AVX-512 registers or
instructions) must belong to one dispatch target: named in its inline namespace (::avx2::,
::avx512::) or be one of the kernel's functions of internal linkage (an anonymous namespace
of that target's file). A
function of another name is one the targets share (a library template, say) and the
linker may have kept a target's copy of it, which the baseline would then call."""

import re
import subprocess
import sys

FUNCTION = re.compile(r"^[0-9a-f]+ <(.*)>:$")
WIDE = re.compile(r"%[yz]mm|vfn?m(add|sub)")
# What AVX2 and FMA lack: the 512-bit and mask registers, the upper sixteen vector
# registers, embedded broadcasts, and instructions only the EVEX encoding has.
AVX512 = re.compile(
    r"%zmm|%k[0-7]\b|%[xy]mm(1[6-9]|2[0-9]|3[01])\b|\{1to\d+\}|vpternlog|vmovdq[au](32|64)"
    r"|v(extract|insert|broadcast)[fi](32x[248]|64x[24])|vperm[it]2|vcompress|vexpand|vscalef"
    r"|vgetexp|vgetmant|vrndscale|vfixupimm|vrange|vreduce|vfpclass|vrcp14|vrsqrt14"
)
# A target's namespace, or the kernel's internal functions (only the targets' files have
# wide code in them: the binding's own file is baseline code).
TARGET_CODE = re.compile(r"::avx(2|512)::|kestrine::(\w+::)*\(anonymous namespace\)")


def offending_functions(module, wide):
    listing = subprocess.run(
        ["objdump", "-d", "-C", "--no-show-raw-insn", module], capture_output=True, text=True, check=True
    ).stdout
    offending, name = set(), None
    for line in listing.splitlines():
        match = FUNCTION.match(line)
        if match:
            name = match.group(1)
        elif name and wide.search(line) and not TARGET_CODE.search(name):
            offending.add(name)
    return sorted(offending)


if __name__ == "__main__":
    modules = sys.argv[1:]
    wide = WIDE
    if modules[:2] == ["--above", "avx2"]:
        modules, wide = modules[2:], AVX512
    found = [(module, name) for module in modules for name in offending_functions(module, wide)]
    for module, name in found:
        print(module, "shared function with code of a target:", name)
    sys.exit(1 if found else 0)
