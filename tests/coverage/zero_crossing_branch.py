"""The branch that prints a negative number's sign: taken in the game, never in the minute."""
import sys

minute, game, source = sys.argv[1:4]
sign_line = next(n for n, text in enumerate(open(source), 1) if "if (ui32Neg != 0)" in text)


def ways(path):
    """Counts of both ways of the branches at the sign's line in the formatter's file."""
    counts, current = [], None
    for line in open(path):
        line = line.strip()
        if line.startswith("SF:"):
            current = line[3:]
        elif line.startswith("BRDA:") and current == source:
            number, _block, _way, taken = line[5:].split(",")
            if int(number) == sign_line:
                counts.append(0 if taken == "-" else int(taken))
    assert counts, f"no branch at {source}:{sign_line}"
    return counts


def reached(counts):
    return sum(1 for count in counts if count)


in_minute, in_game = ways(minute), ways(game)
assert len(in_minute) == len(in_game)
print(f"the sign's branch: minute {len(in_minute) - reached(in_minute)} unreached, game {len(in_game) - reached(in_game)} unreached")
