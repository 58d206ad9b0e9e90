"""Checks a speedscope profile and a Chrome trace of the clock's first two seconds."""
import json
import sys

RUN_CYCLES = 32000001


def check_speedscope(path):
    data = json.load(open(path))
    frames = data["shared"]["frames"]
    profile = data["profiles"][0]
    assert profile["type"] == "sampled" and profile["unit"] == "none"
    assert len(profile["samples"]) == len(profile["weights"])
    assert sum(profile["weights"]) == profile["endValue"] == RUN_CYCLES, sum(profile["weights"])
    names = {f["name"] for f in frames}
    for sample in profile["samples"]:
        assert all(0 <= i < len(frames) for i in sample)
    handler_stacks = [s for s in profile["samples"] if frames[s[-1]]["name"] == "Timer1IntHandler"]
    assert handler_stacks and all(frames[s[-2]]["name"] == "[Timer1IntHandler exception]" for s in handler_stacks)
    assert "UARTCharPut" in names


def check_chrome(path):
    data = json.load(open(path))
    events = data["traceEvents"]
    for e in events:
        assert e["ph"] in ("X", "M") and e["pid"] == 1, e
        if e["ph"] == "X":
            assert e["dur"] >= 0 and e["ts"] >= 0
    tracks = {e["args"]["name"]: e["tid"] for e in events if e["name"] == "thread_name"}
    assert {"thread mode", "interrupts masked", "Timer1IntHandler", "Timer1IntHandler latency"} <= set(tracks), tracks
    ticks = [e for e in events if e.get("cat") == "interrupt" and e["tid"] == tracks["Timer1IntHandler"]]
    latencies = [e for e in events if e.get("cat") == "latency" and e["tid"] == tracks["Timer1IntHandler latency"]]
    assert len(ticks) == len(latencies) >= 2, (len(ticks), len(latencies))
    assert all(e["args"]["cycles"] >= 12 for e in latencies)
    assert any(e["name"] == "UARTCharPut" and e["tid"] == tracks["Timer1IntHandler"] for e in events)


check_speedscope(sys.argv[1])
check_chrome(sys.argv[2])
print("profiles hold the run")
