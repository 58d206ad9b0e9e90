#!/usr/bin/env python3
"""Draws one tick of a pendravine-sim --vcd file as a PNG: the UART0 line, the handler wires
and the LEDs, from the tick's first handler entry to the tick's last byte on the line.

    tools/waveform_png.py run.vcd docs/tick-waveform.png [--tick 2]

Needs Debian's python3-matplotlib (a documentation tool: the build and the tests do not).
"""
import argparse

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

WIRES = ["U0TX", "Timer0IntHandler", "Timer1IntHandler", "LED_RED", "LED_BLUE"]
UNIT_S = 100e-12  # the file's timescale


def read_vcd(path):
    names, levels, changes, time = {}, {}, {}, 0
    with open(path) as vcd:
        words = vcd.read().split()
    i = 0
    while words[i] != "$enddefinitions":
        if words[i] == "$var":
            names[words[i + 3]] = words[i + 4]
            i += 5
        i += 1
    for word in words[i + 2:]:
        if word.startswith("#"):
            time = int(word[1:])
        elif word[0] in "01" and word[1:] in names:
            name = names[word[1:]]
            levels.setdefault(name, int(word[0]))
            changes.setdefault(name, []).append((time, int(word[0])))
    return changes


def tick_window(changes, tick):
    entries = [t for t, level in changes["Timer0IntHandler"] if level == 1 and t > 0]
    start = entries[tick - 1]
    line = [t for t, _ in changes["U0TX"] if t >= start]
    # The tick's bytes end where the line stays idle for a millisecond.
    end = line[0]
    for t in line:
        if t - end > 1e-3 / UNIT_S:
            break
        end = t
    margin = (end - start) * 0.04
    return start, start - margin, end + margin


def steps(edges, origin, lo, hi):
    level = 0
    xs, ys = [], []
    for t, value in edges:
        if t <= lo:
            level = value
    xs.append(lo)
    ys.append(level)
    for t, value in edges:
        if lo < t < hi:
            xs += [t, t]
            ys += [level, value]
            level = value
    xs.append(hi)
    ys.append(level)
    return [(x - origin) * UNIT_S * 1e3 for x in xs], ys


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("vcd")
    parser.add_argument("png")
    parser.add_argument("--tick", type=int, default=2, help="which one-second tick (1 = the first)")
    args = parser.parse_args()
    changes = read_vcd(args.vcd)
    origin, lo, hi = tick_window(changes, args.tick)
    figure, axes = plt.subplots(len(WIRES), 1, sharex=True, figsize=(12, 4.2))
    for axis, wire in zip(axes, WIRES):
        xs, ys = steps(changes.get(wire, []), origin, lo, hi)
        axis.plot(xs, ys, drawstyle="default", linewidth=0.8, color="tab:blue")
        axis.set_ylim(-0.25, 1.25)
        axis.set_yticks([])
        axis.set_ylabel(wire, rotation=0, ha="right", va="center", fontsize=9)
        for side in ("top", "right", "left"):
            axis.spines[side].set_visible(False)
    axes[-1].set_xlabel("ms from the tick's first handler entry (virtual time, %.6f s)" % (origin * UNIT_S))
    figure.suptitle("pendravine-sim --vcd: one one-second tick", fontsize=10)
    figure.tight_layout()
    figure.savefig(args.png, dpi=110)


if __name__ == "__main__":
    main()
