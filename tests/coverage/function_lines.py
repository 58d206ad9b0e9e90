"""Each function of a --coverage file sits on the line that defines it, as gcc's coverage puts it,
so that lcov merges the target's records with the host bench's instead of warning of a mismatch."""
import re
import subprocess
import sys

info = sys.argv[1]
records, source = [], None
for line in open(info):
    line = line.strip()
    if line.startswith("SF:"):
        source = line[3:]
    elif line.startswith("FN:"):
        number, symbol = line[3:].split(",", 1)
        records.append((source, int(number), symbol))
assert records, f"no functions in {info}"

names = subprocess.run(["c++filt"], input="\n".join(s for _, _, s in records), capture_output=True, text=True,
                       check=True).stdout.splitlines()
wrong = []
for (path, number, _), name in zip(records, names):
    base = re.sub(r"\(anonymous namespace\)::", "", name).split("(")[0].split("<")[0].split("::")[-1]
    text = open(path).read().splitlines()[number - 1]
    # Functions a macro defines are placed at the line that expands it.
    if base not in text and not re.match(r"\s*[A-Z][A-Z0-9_]*\(", text):
        wrong.append(f"{path}:{number}: {name} is not defined here: {text.strip()}")
print("\n".join(wrong) if wrong else f"{len(records)} functions on their defining lines")
sys.exit(1 if wrong else 0)
