#!/usr/bin/env python3
"""The README's table of options against what `pendravine-sim --help` prints: the same options
in the same order, and every default that one of them states stated alike by the other.

    readme_options_test.py SIMULATOR README
"""
import re
import subprocess
import sys

TABLE_INTRO = "Every option, as `--help` lists them:"
HELP_OPTION = re.compile(r"^\s+(?:-\w,)?(--[a-z][a-z0-9-]*)")
ROW_OPTION = re.compile(r"^\| `(--[a-z][a-z0-9-]*)")
# "(default 5ms)" in --help, "default `5ms`" in the README; "(default: until Ctrl-C)" names no value.
HELP_DEFAULT = re.compile(r"\(default ([^,;):]+)")
ROW_DEFAULT = re.compile(r"default `([^`]+)`")


def help_options(simulator):
    text = subprocess.run([simulator, "--help"], capture_output=True, text=True, check=True).stdout
    options = {}
    for line in text.splitlines():
        match = HELP_OPTION.match(line)
        if match and match.group(1) != "--help":
            default = HELP_DEFAULT.search(line)
            options[match.group(1)] = default.group(1) if default else None
    return options


def readme_options(readme):
    lines = open(readme, encoding="utf-8").read().splitlines()
    if TABLE_INTRO not in lines:
        sys.exit(f"{readme}: no line '{TABLE_INTRO}' before the table of options")
    options = {}
    for line in lines[lines.index(TABLE_INTRO) + 1:]:
        if options and not line.startswith("|"):
            break
        match = ROW_OPTION.match(line)
        if match:
            default = ROW_DEFAULT.search(line)
            options[match.group(1)] = default.group(1) if default else None
    return options


def main():
    simulator, readme = sys.argv[1:3]
    in_help, in_readme = help_options(simulator), readme_options(readme)
    problems = []
    if list(in_help) != list(in_readme):
        problems.append(f"options differ:\n  --help: {' '.join(in_help)}\n  README: {' '.join(in_readme)}")
    for option in in_help.keys() & in_readme.keys():
        if in_help[option] != in_readme[option]:
            problems.append(f"{option}: --help gives default {in_help[option]!r}, the README {in_readme[option]!r}")
    if problems:
        sys.exit("\n".join(sorted(problems)))
    print(f"{len(in_help)} options agree")


if __name__ == "__main__":
    main()
