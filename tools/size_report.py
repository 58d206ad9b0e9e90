#!/usr/bin/env python3
"""Flash and SRAM use of the firmware image, in total and per module.

Totals come from the section headers (`arm-none-eabi-size -A`); the split per module comes
from the linker map, which names the object file of every input section that survived
garbage collection.
"""

import argparse
import re
import subprocess
import sys
from collections import defaultdict
from pathlib import Path

FLASH_BYTES = 256 * 1024
SRAM_BYTES = 32 * 1024
SRAM_BASE = 0x20000000

# Output sections and what the report calls them. .data counts twice: its initial values
# live in flash, the variables in SRAM.
FLASH_PARTS = [(".intvecs", "vectors"), (".text", "code"), (".rodata", "constants"),
               (".data", "initial values")]
SRAM_PARTS = [(".stack", "stack"), (".data", "data"), (".bss", "bss")]
MODULE_COLUMNS = [".intvecs", ".text", ".rodata", ".data", ".bss"]

INPUT_SECTION = re.compile(r"^ (\S+)(?:\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+(\S.*))?$")
CONTINUATION = re.compile(r"^\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+(\S.*)$")
OUTPUT_SECTION = re.compile(r"^(\.\S+)")


def fail(message):
    sys.exit(f"size_report: {message}")


def section_sizes(size_tool, elf):
    """Size and address of every allocated section, from `size -A`."""
    try:
        text = subprocess.run([size_tool, "-A", str(elf)], check=True, capture_output=True,
                              text=True).stdout
    except (OSError, subprocess.CalledProcessError) as error:
        fail(f"cannot run {size_tool} on {elf}: {error}")
    sections = {}
    for line in text.splitlines():
        fields = line.split()
        if len(fields) == 3 and fields[0].startswith(".") and fields[1].isdigit():
            size, address = int(fields[1]), int(fields[2])
            if size and not fields[0].startswith((".debug", ".comment", ".ARM.attributes")):
                sections[fields[0]] = (size, address)
    return sections


def module_name(source):
    """The module an input file stands for: `utils/uartstdio.cpp.obj` is `uartstdio`."""
    if "(" in source:  # archive member, e.g. libgcc.a(_udivsi3.o)
        return Path(source.split("(")[0]).name.removesuffix(".a")
    name = Path(source).name
    for suffix in (".obj", ".o", ".cpp", ".c", ".S"):
        name = name.removesuffix(suffix)
    return name


def module_sizes(map_path):
    """Bytes per (module, output section) from the linker map's memory map."""
    try:
        lines = Path(map_path).read_text().splitlines()
    except OSError as error:
        fail(f"cannot read the linker map {map_path}: {error}")
    try:
        lines = lines[lines.index("Linker script and memory map") + 1:]
    except ValueError:
        fail(f"{map_path} has no memory map")
    sizes = defaultdict(int)
    output, pending = None, None
    for line in lines:
        if match := OUTPUT_SECTION.match(line):
            output, pending = match.group(1), None
            continue
        if output not in MODULE_COLUMNS:
            continue
        if pending and (match := CONTINUATION.match(line)):
            source = match.group(3).strip()
            sizes[(module_name(source), output)] += int(match.group(2), 16)
            pending = None
            continue
        pending = None
        match = INPUT_SECTION.match(line)
        if not match or match.group(1).startswith("*"):
            continue
        if match.group(2) is None:
            pending = match.group(1)  # long section name: address, size and file follow
        else:
            sizes[(module_name(match.group(4).strip()), output)] += int(match.group(3), 16)
    return sizes


def percent(part, whole):
    return f"{100.0 * part / whole:5.2f} %"


def report(sections, modules):
    lines = []
    flash_total = 0
    lines.append("Flash (256 KiB at 0x00000000)")
    for name, label in FLASH_PARTS:
        size = sections.get(name, (0, 0))[0]
        flash_total += size
        lines.append(f"  {label:<16}{size:>8} bytes")
    others = {name: entry for name, entry in sections.items()
              if entry[1] < SRAM_BASE and name not in dict(FLASH_PARTS)}
    for name, (size, _) in sorted(others.items()):
        flash_total += size
        lines.append(f"  {name:<16}{size:>8} bytes")
    lines.append(f"  {'used':<16}{flash_total:>8} bytes  {percent(flash_total, FLASH_BYTES)}"
                 f" of {FLASH_BYTES}")
    sram_total = 0
    lines.append("SRAM (32 KiB at 0x20000000)")
    for name, label in SRAM_PARTS:
        size = sections.get(name, (0, 0))[0]
        sram_total += size
        lines.append(f"  {label:<16}{size:>8} bytes")
    lines.append(f"  {'used':<16}{sram_total:>8} bytes  {percent(sram_total, SRAM_BYTES)}"
                 f" of {SRAM_BYTES}")

    lines.append("Per module (bytes)")
    width = max([len("(alignment)")] + [len(module) for module, _ in modules]) + 1
    header = f"  {'module':<{width}}{'vectors':>8}{'code':>8}{'const':>8}{'data':>8}{'bss':>8}" \
             f"{'flash':>8}{'sram':>8}"
    lines.append(header)
    names = sorted({module for module, _ in modules})
    column_totals = defaultdict(int)
    for module in names:
        row = [modules.get((module, column), 0) for column in MODULE_COLUMNS]
        if not any(row):
            continue  # e.g. the linker's empty veneer sections
        for column, value in zip(MODULE_COLUMNS, row):
            column_totals[column] += value
        flash = sum(row[:4])
        sram = row[3] + row[4]
        lines.append(f"  {module:<{width}}" + "".join(f"{value:>8}" for value in row)
                     + f"{flash:>8}{sram:>8}")
    padding = [sections.get(column, (0, 0))[0] - column_totals[column]
               for column in MODULE_COLUMNS]
    lines.append(f"  {'(alignment)':<{width}}" + "".join(f"{value:>8}" for value in padding)
                 + f"{sum(padding[:4]):>8}{padding[3] + padding[4]:>8}")
    return "\n".join(lines) + "\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--size-tool", default="arm-none-eabi-size")
    parser.add_argument("--output", type=Path, help="also write the report here")
    parser.add_argument("elf", type=Path)
    parser.add_argument("map", type=Path)
    args = parser.parse_args()
    text = "Memory use of " + args.elf.name + "\n" + report(
        section_sizes(args.size_tool, args.elf), module_sizes(args.map))
    print(text, end="")
    if args.output:
        args.output.write_text(text)


if __name__ == "__main__":
    main()
