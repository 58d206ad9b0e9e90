#!/usr/bin/env python3
"""Static worst-case depth of the image's single stack.

Each firmware object comes with GCC's stack usage (.su, from -fstack-usage) and call graph
(.ci, from -fcallgraph-info=su,da). The worst case is the deepest path from `main` that can be
interrupted plus the deepest path of any interrupt handler plus the frame the processor stacks
on exception entry: the handlers share one priority, so at most one of them is active on top of
the foreground. Calls that `main` makes before it enables the first interrupt (--before-interrupts)
count alone, since nothing can stack on top of them.

Indirect calls are calls into the device ROM, whose stack use no object file records; each
counts as a leaf of a stated allowance.
"""

import argparse
import re
import subprocess
import sys
from dataclasses import dataclass, field
from pathlib import Path

INDIRECT = "__indirect_call"
BASIC_FRAME = 32  # r0-r3, r12, lr, pc, xPSR
FP_FRAME = 104  # the basic frame plus s0-s15, FPSCR and a reserved word
ALIGNMENT_PAD = 4  # the processor aligns the frame to 8 bytes when SP was not

QUOTED = r'"((?:[^"\\]|\\.)*)"'
NODE = re.compile(r"^node: \{ title: " + QUOTED + r" label: " + QUOTED)
EDGE = re.compile(r"^edge: \{ sourcename: " + QUOTED + r" targetname: " + QUOTED)
USAGE = re.compile(r"\\n([^\\]+:\d+:\d+)\\n(\d+) bytes \(([^)]*)\)")


def fail(message):
    sys.exit(f"stack_depth: {message}")


@dataclass
class Function:
    name: str
    frame: int
    calls: set = field(default_factory=set)
    display: str = ""


def read_stack_usage(path):
    """Frame size per source location (file:line:col) from one .su file."""
    usage = {}
    for line in path.read_text().splitlines():
        try:
            where_and_name, size, qualifier = line.split("\t")
        except ValueError:
            fail(f"{path}: unexpected line {line!r}")
        if "dynamic" in qualifier and "bounded" not in qualifier:
            fail(f"{path}: {where_and_name} has an unbounded frame ({qualifier})")
        location = ":".join(where_and_name.split(":")[:3])
        usage[location] = int(size)
    return usage


def read_call_graph(ci_path, usage, functions):
    """Add the functions defined in one .ci file, with frames from the matching .su."""
    for line in ci_path.read_text().splitlines():
        if match := NODE.match(line):
            title, label = match.groups()
            if found := USAGE.search(label):
                location = found.group(1)
                if location not in usage:
                    fail(f"{ci_path}: {title} at {location} is missing from the stack usage")
                functions[title] = Function(title, usage[location])
        elif match := EDGE.match(line):
            caller, callee = match.groups()
            if caller not in functions:
                fail(f"{ci_path}: call from {caller}, which the file does not define")
            functions[caller].calls.add(callee)


def load(objects):
    functions = {}
    for obj in objects:
        stem = obj.with_suffix("")  # x.cpp.obj -> x.cpp, whose .su and .ci GCC writes
        su, ci = Path(f"{stem}.su"), Path(f"{stem}.ci")
        for needed in (su, ci):
            if not needed.is_file():
                fail(f"{needed} not found: build {obj} with -fstack-usage "
                     "-fcallgraph-info=su,da")
        read_call_graph(ci, read_stack_usage(su), functions)
    return functions


def demangle(cxxfilt, titles):
    """Short readable names: `(anonymous namespace)::printStatus(char const*)` is printStatus."""
    titles = sorted(titles)
    symbols = [title.rsplit(":", 1)[-1] for title in titles]  # local functions: file:symbol
    try:
        plain = subprocess.run([cxxfilt], input="\n".join(symbols), check=True,
                               capture_output=True, text=True).stdout.splitlines()
    except (OSError, subprocess.CalledProcessError):
        plain = symbols
    if len(plain) != len(symbols):
        plain = symbols
    return {title: name.replace("(anonymous namespace)::", "").split("(")[0].rsplit("::", 1)[-1]
            for title, name in zip(titles, plain)}


def deepest(functions, name, leaves, active=(), skip=()):
    """(bytes, path) of the deepest call chain starting in `name`, not entering `skip`."""
    if name == INDIRECT:
        return leaves[INDIRECT], ["ROM call (allowance)"]
    if name in leaves:
        return leaves[name], [f"{name} (allowance)"]
    if name in active:
        fail("recursion: " + " -> ".join(active + (name,)) + "; no static bound exists")
    if name not in functions:
        fail(f"no stack information for {name}; state an allowance with --leaf {name}=BYTES")
    function = functions[name]
    best, best_path = 0, []
    for callee in sorted(function.calls - set(skip)):
        depth, path = deepest(functions, callee, leaves, active + (name,))
        if depth > best:
            best, best_path = depth, path
    return function.frame + best, [f"{function.display} ({function.frame})"] + best_path


def floating_point_instructions(objdump, elf):
    """Instructions of the image that use the FPU (all VFP mnemonics start with 'v')."""
    try:
        listing = subprocess.run([objdump, "-d", str(elf)], check=True, capture_output=True,
                                 text=True).stdout
    except (OSError, subprocess.CalledProcessError) as error:
        fail(f"cannot disassemble {elf}: {error}")
    found = []
    for line in listing.splitlines():
        fields = line.split("\t")
        if len(fields) >= 3 and fields[0].rstrip().endswith(":") and fields[2].startswith("v"):
            found.append(line.strip())
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--elf", type=Path, required=True)
    parser.add_argument("--objdump", default="arm-none-eabi-objdump")
    parser.add_argument("--cxxfilt", default="arm-none-eabi-c++filt")
    parser.add_argument("--foreground", default="main")
    parser.add_argument("--handler", action="append", required=True,
                        help="an interrupt handler of the vector table")
    parser.add_argument("--before-interrupts", action="append", default=[], metavar="NAME",
                        help="a callee of the foreground that runs only before interrupts")
    parser.add_argument("--rom-allowance", type=int, default=32)
    parser.add_argument("--leaf", action="append", default=[], metavar="NAME=BYTES")
    parser.add_argument("--limit", type=int, default=256)
    parser.add_argument("--output", type=Path)
    parser.add_argument("objects", type=Path, nargs="+")
    args = parser.parse_args()

    leaves = {INDIRECT: args.rom_allowance}
    for leaf in args.leaf:
        name, _, size = leaf.partition("=")
        leaves[name] = int(size)
    functions = load(args.objects)
    for title, name in demangle(args.cxxfilt, functions).items():
        functions[title].display = name

    startup, startup_path = deepest(functions, args.foreground, leaves)
    skip = set()
    for name in args.before_interrupts:
        matches = {callee for callee in functions[args.foreground].calls
                   if callee == name or getattr(functions.get(callee), "display", None) == name}
        if not matches:
            print(f"stack_depth: warning: {args.foreground} does not call {name}; "
                  "its calls count as interruptible", file=sys.stderr)
        skip |= matches
    foreground, foreground_path = deepest(functions, args.foreground, leaves, skip=skip)
    handlers = {name: deepest(functions, name, leaves) for name in args.handler}
    worst_handler = max(handlers, key=lambda name: handlers[name][0])
    handler_depth = handlers[worst_handler][0]
    fp_code = floating_point_instructions(args.objdump, args.elf)
    frame = FP_FRAME if fp_code else BASIC_FRAME
    interrupted = foreground + handler_depth + frame + ALIGNMENT_PAD
    total = max(startup, interrupted)
    other_frame = BASIC_FRAME if fp_code else FP_FRAME
    no_credit = startup + handler_depth + frame + ALIGNMENT_PAD
    total_other = max(startup, foreground + handler_depth + other_frame + ALIGNMENT_PAD)

    lines = ["Worst-case stack depth (static: -fstack-usage frames, -fcallgraph-info calls)",
             f"  each ROM call counts as a leaf of {args.rom_allowance} bytes (allowance: the "
             "ROM's own use is not in any object)",
             f"  {'start-up (no interrupts yet)':<30}{startup:>4} bytes  "
             + " -> ".join(startup_path),
             f"  {'foreground (interruptible)':<30}{foreground:>4} bytes  "
             + " -> ".join(foreground_path)]
    for name, (depth, path) in handlers.items():
        lines.append(f"  {name:<30}{depth:>4} bytes  " + " -> ".join(path))
    if fp_code:
        lines.append(f"  the image uses the FPU ({len(fp_code)} instructions, first: "
                     f"{fp_code[0]}): an exception may stack the FP state")
    else:
        lines.append("  no FPU instruction in the image: exceptions stack the basic frame")
    lines += [
        f"  {'exception frame':<30}{frame:>4} bytes + {ALIGNMENT_PAD} bytes alignment pad",
        f"  {'interrupted foreground':<30}{interrupted:>4} bytes "
        f"(foreground + {worst_handler} + frame + pad)",
        f"  {'worst case':<30}{total:>4} bytes of {args.limit}",
        f"  if the start-up calls could be interrupted: {no_credit} bytes",
        f"  with the {other_frame}-byte {'basic' if fp_code else 'FP'} frame instead: "
        f"{total_other} bytes"]
    text = "\n".join(lines) + "\n"
    print(text, end="")
    if args.output:
        args.output.write_text(text)
    if total > args.limit:
        fail(f"worst case {total} bytes exceeds the {args.limit}-byte stack")


if __name__ == "__main__":
    main()
