#!/usr/bin/env python3
"""Refuse objects that would pull the heap or C++ exception support into the image.

The image has neither: no allocator, no unwinder, no personality routine. Linking with
-nostdlib would stop at such a reference anyway, but only with "undefined reference"; this check
names the object and says why the symbol is not allowed.
"""

import argparse
import re
import subprocess
import sys
from pathlib import Path

FORBIDDEN = [
    ("heap", re.compile(r"^(malloc|calloc|realloc|free|aligned_alloc|_sbrk|sbrk"
                            r"|_malloc_r|_free_r|_Zn[wa]j.*|_Zd[la]Pv.*)$")),
    ("exception support", re.compile(r"^(__cxa_\w+|_Unwind_\w+|__gxx_personality_\w+"
                                     r"|__aeabi_unwind_cpp_pr\d+|_ZSt9terminatev)$")),
]


def undefined_symbols(nm, obj):
    try:
        listing = subprocess.run([nm, "--undefined-only", "--format=posix", str(obj)],
                                 check=True, capture_output=True, text=True).stdout
    except (OSError, subprocess.CalledProcessError) as error:
        sys.exit(f"check_references: cannot list the symbols of {obj}: {error}")
    return [line.split()[0] for line in listing.splitlines() if line.strip()]


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--nm", default="arm-none-eabi-nm")
    parser.add_argument("objects", type=Path, nargs="+")
    args = parser.parse_args()
    faults = []
    for obj in args.objects:
        for symbol in undefined_symbols(args.nm, obj):
            for what, pattern in FORBIDDEN:
                if pattern.match(symbol):
                    faults.append(f"{obj}: refers to {symbol}, but the image has no {what}")
    for fault in faults:
        print(f"check_references: {fault}", file=sys.stderr)
    sys.exit(1 if faults else 0)


if __name__ == "__main__":
    main()
