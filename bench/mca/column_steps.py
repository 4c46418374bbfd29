"""The column step of the lane forms as the compiler emits it, through llvm-mca's models.

    python bench/mca/column_steps.py BUILD_DIR [--cpus skylake-avx512,icelake-server,znver3]

Compiles kernel/potential.cpp to assembly with the exact commands of the build tree's avx2
and avx512 kernel targets, takes out the code of one column step of each lane form (order
1: the innermost loop of the four- or eight-lane value with the most vector multiplies,
which is the finite column with its W recursion; orders 2 and 3: the one-step function
step_in_passes<true, true>), and runs it through llvm-mca (Debian's llvm-14) for each
processor model. The figures are the model's cycles per scalar multiply of one position
(the block's cycles per iteration over its vector multiplies times their lanes; every form
performs the same multiplies per step), and the eight-lane form's speed-up over each
four-lane one. A static estimate for processors this machine may not have, not a
measurement: on Zen 3 the model predicts some 35 % more cycles than the four-lane value
takes at degree 70 (it does not eliminate register moves).
"""

import argparse
import re
import shlex
import subprocess
import tempfile
from pathlib import Path

MULTIPLIES = re.compile(r"\s+v(mul|fmadd|fmsub|fnmadd|fnmsub)\w*pd\b")
LABEL = re.compile(r"^([A-Za-z_.$][\w.$]*):")
BRANCH = re.compile(r"^\s+(j\w+)\s+(\.L\w+)")
# The lane forms: (target, number type, lanes).
FORMS = [("avx2", "Double4", 4), ("avx512", "Double4", 4), ("avx512", "Double8", 8)]


def parse_arguments():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("build", help="a Release build tree (scripts/build)")
    parser.add_argument("--cpus", default="skylake-avx512,icelake-server,znver3", help="llvm-mca -mcpu models")
    return parser.parse_args()


def assembly(build, target, folder):
    """kernel/potential.cpp compiled by TARGET's own command line, to assembly."""
    commands = subprocess.run(
        ["ninja", "-C", build, "-t", "commands", f"kestrine_kernel_{target}"], check=True, capture_output=True, text=True
    ).stdout
    line = next(c for c in commands.splitlines() if c.rstrip().endswith("kernel/potential.cpp"))
    words = [w for w in shlex.split(line) if w != "ccache"]
    output = words.index("-o")
    words[output + 1] = str(folder / f"{target}.s")
    words = [w for i, w in enumerate(words) if w not in ("-MD", "-MT", "-MF") and words[i - 1] not in ("-MT", "-MF")]
    subprocess.run(words + ["-S", "-w"], check=True, cwd=build)
    return (folder / f"{target}.s").read_text().splitlines()


def functions(lines):
    """Each function of the assembly: its demangled name and its lines."""
    starts = [i for i, line in enumerate(lines) if LABEL.match(line) and not line.startswith(".L")]
    names = subprocess.run(
        ["c++filt"], input="\n".join(LABEL.match(lines[i]).group(1) for i in starts), capture_output=True, text=True, check=True
    ).stdout.splitlines()
    ends = starts[1:] + [len(lines)]
    return {name: lines[s:e] for name, s, e in zip(names, starts, ends)}


def instructions(lines):
    return [line for line in lines if line.startswith("\t") and not line.startswith("\t.")]


def innermost_loops(lines):
    """The bodies of the loops that hold no other loop (a label and a branch back to it)."""
    labels, loops = {}, []
    for i, line in enumerate(lines):
        label = LABEL.match(line)
        if label:
            labels[label.group(1)] = i
        branch = BRANCH.match(line)
        if branch and branch.group(2) in labels:
            loops.append((labels[branch.group(2)], i))
    inner = [(s, e) for s, e in loops if not any(s <= s2 and e2 <= e and (s2, e2) != (s, e) for s2, e2 in loops)]
    return [[re.sub(r"(\s+j\w+\s+)\.L\w+", r"\1.Lstep", line) for line in instructions(lines[s : e + 1])] for s, e in inner]


def body_of(named, *entries):
    """The lines of the function named by the first of ``entries`` that the assembly holds
    (a template g++ keeps apart may be inlined into its caller by clang++)."""
    for entry in entries:
        found = [lines for name, lines in named.items() if entry in name]
        if found:
            return found[0]
    raise SystemExit(f"no function of the assembly is one of {entries}")


def column_step(named, target, number, lanes, order):
    """The instructions of one column step of the lane form (order 1: a loop of steps)."""
    number_type = f"kestrine::detail::simd::{target}::{number}"
    if order == 1:
        body = body_of(
            named,
            f"lane_parallel_potential_jet<{number_type}, 1, {lanes}>(",
            f"potential_jet1_lanes(kestrine::Harmonics const&, kestrine::{target}::ConstLaneVectorViewOf<{lanes}>",
        )
        return max(innermost_loops(body), key=lambda loop: sum(bool(MULTIPLIES.match(x)) for x in loop))
    body = body_of(named, f"LaneForm<{number_type}, {order}>::step_in_passes<true, true>(")
    return [line for line in instructions(body) if not re.match(r"\s+(ret|jmp)\b", line)]


def cycles_per_multiply(block, lanes, cpu, folder):
    """The model's cycles for one iteration of the block over the scalar multiplies in it."""
    source = folder / "block.s"
    source.write_text(".Lstep:\n" + "\n".join(block) + "\n")
    report = subprocess.run(
        ["llvm-mca-14", f"-mcpu={cpu}", "-iterations=400", str(source)], check=True, capture_output=True, text=True
    ).stdout
    cycles = int(re.search(r"Total Cycles:\s+(\d+)", report).group(1)) / 400
    return cycles / (sum(bool(MULTIPLIES.match(x)) for x in block) * lanes)


def main():
    arguments = parse_arguments()
    build = str(Path(arguments.build).resolve())
    with tempfile.TemporaryDirectory() as work:
        folder = Path(work)
        named = {target: functions(assembly(build, target, folder)) for target in ("avx2", "avx512")}
        print(
            f"{'model':16}{'order':>6}"
            + "".join(f"{t + ' ' + n:>18}" for t, n, _ in FORMS)
            + f"{'8 over avx2 4':>15}{'8 over avx512 4':>17}"
        )
        for cpu in arguments.cpus.split(","):
            for order in (1, 2, 3):
                figures = []
                for target, number, lanes in FORMS:
                    if cpu.startswith("znver") and target == "avx512":  # (no AVX-512 before Zen 4)
                        figures.append(None)
                        continue
                    block = column_step(named[target], target, number, lanes, order)
                    figures.append(cycles_per_multiply(block, lanes, cpu, folder))
                cells = "".join(f"{f'{f:.3f}':>18}" if f else f"{'':>18}" for f in figures)
                gains = f"{figures[0] / figures[2]:>15.2f}{figures[1] / figures[2]:>17.2f}" if figures[2] else ""
                print(f"{cpu:16}{order:>6}{cells}{gains}")


if __name__ == "__main__":
    main()
