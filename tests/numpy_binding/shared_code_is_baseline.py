"""Checks that the numpy binding's shared code runs on every x86-64 processor:
python shared_code_is_baseline.py MODULE.so [MODULE.so ...]

Every function of each module whose code uses AVX registers (ymm, zmm) or fused
multiply-adds must belong to one dispatch target: named in its inline namespace (::avx2::,
::avx512::) or be one of the kernel's functions of internal linkage (an anonymous namespace
of that target's file). A
function of another name is one the targets share (a library template, say) and the
linker may have kept a target's copy of it, which the baseline would then call."""

import re
import subprocess
import sys

FUNCTION = re.compile(r"^[0-9a-f]+ <(.*)>:$")
WIDE = re.compile(r"%[yz]mm|vfn?m(add|sub)")
# A target's namespace, or the kernel's internal functions (only the targets' files have
# wide code in them: the binding's own file is baseline code).
TARGET_CODE = re.compile(r"::avx(2|512)::|kestrine::(\w+::)*\(anonymous namespace\)")


def offending_functions(module):
    listing = subprocess.run(
        ["objdump", "-d", "-C", "--no-show-raw-insn", module], capture_output=True, text=True, check=True
    ).stdout
    offending, name = set(), None
    for line in listing.splitlines():
        match = FUNCTION.match(line)
        if match:
            name = match.group(1)
        elif name and WIDE.search(line) and not TARGET_CODE.search(name):
            offending.add(name)
    return sorted(offending)


if __name__ == "__main__":
    found = [(module, name) for module in sys.argv[1:] for name in offending_functions(module)]
    for module, name in found:
        print(module, "shared function with AVX code:", name)
    sys.exit(1 if found else 0)
