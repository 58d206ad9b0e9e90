#!/usr/bin/env python3
"""Draws one tick of a pendravine-sim --profile Chrome trace as a PNG timeline: a lane per
track (thread mode, each handler and its latency, the stretches with interrupts masked), each
call a bar under its caller, labelled with its name and cycles, from the chosen interrupt's
latency to its end.

    tools/tick_timeline.py tick.json docs/tick-timeline.png [--handler Timer1IntHandler] [--tick 2]

Needs Debian's python3-matplotlib (a documentation tool: the build and the tests do not).
"""
import argparse
import json

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

CYCLES_PER_US = 16


def tick_window(events, track, latency_track, tick):
    interrupts = sorted((e for e in events if e.get("cat") == "interrupt" and e["tid"] == track), key=lambda e: e["ts"])
    chosen = interrupts[tick - 1]
    latency = [e for e in events if e.get("cat") == "latency" and e["tid"] == latency_track and e["ts"] <= chosen["ts"]]
    begin = max(e["ts"] for e in latency) if latency else chosen["ts"]
    return begin, chosen["ts"] + chosen["dur"]


def depths(slices):
    """Nesting depth of each slice of one track: how many slices enclose it."""
    out, open_ends = [], []
    for e in sorted(slices, key=lambda e: (e["ts"], -e["dur"])):
        while open_ends and open_ends[-1] <= e["ts"] + 1e-9:
            open_ends.pop()
        out.append((e, len(open_ends)))
        open_ends.append(e["ts"] + e["dur"])
    return out


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("trace")
    parser.add_argument("png")
    parser.add_argument("--handler", default="Timer1IntHandler")
    parser.add_argument("--tick", type=int, default=2)
    args = parser.parse_args()
    events = json.load(open(args.trace))["traceEvents"]
    names = {e["tid"]: e["args"]["name"] for e in events if e.get("name") == "thread_name"}
    order = {e["tid"]: e["args"]["sort_index"] for e in events if e.get("name") == "thread_sort_index"}
    track = next(tid for tid, name in names.items() if name == args.handler)
    latency_track = next(tid for tid, name in names.items() if name == f"{args.handler} latency")
    begin, end = tick_window(events, track, latency_track, args.tick)
    margin = (end - begin) * 0.02
    shown = [dict(e, ts=e["ts"] - begin) for e in events if e["ph"] == "X" and e["ts"] < end and e["ts"] + e["dur"] > begin]
    begin, end = 0.0, end - begin
    lanes = [tid for tid in sorted(names, key=lambda tid: order[tid]) if any(e["tid"] == tid for e in shown)]
    rows, lane_rows = 0, {}
    for tid in lanes:
        slices = depths([e for e in shown if e["tid"] == tid])
        lane_rows[tid] = (rows, slices)
        rows += max(d for _, d in slices) + 2
    fig, ax = plt.subplots(figsize=(13, 0.42 * rows + 1.2))
    colours = {"call": "#6a9fd4", "interrupt": "#e07b39", "latency": "#d6c141", "masked": "#9b6bb3"}
    for tid, (top, slices) in lane_rows.items():
        ax.text(begin - margin, -(top + 0.4), names[tid], ha="right", va="center", fontsize=9, weight="bold")
        for e, depth in slices:
            left, right = max(e["ts"], begin - margin), min(e["ts"] + e["dur"], end + margin)
            y = -(top + depth + 1)
            ax.barh(y, right - left, left=left, height=0.8, color=colours.get(e["cat"], "#999999"), edgecolor="white")
            label = f'{e["name"]} {e["args"]["cycles"]:,} c'
            if (right - left) > (end - begin) * 0.06:
                ax.text(left + (right - left) / 2, y, label, ha="center", va="center", fontsize=7, clip_on=True)
    ax.set_xlim(begin - margin, end + margin)
    ax.set_ylim(-(rows + 0.5), 0.5)
    ax.set_yticks([])
    ax.set_xlabel(f"µs from the interrupt's pend ({CYCLES_PER_US} cycles each)")
    ax.set_title(f"One tick of {args.handler} (entry {args.tick}): calls, interrupts, latency, masked stretches")
    for side in ("top", "right", "left"):
        ax.spines[side].set_visible(False)
    fig.tight_layout()
    fig.savefig(args.png, dpi=110)


if __name__ == "__main__":
    main()
