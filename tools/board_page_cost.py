#!/usr/bin/env python3
"""What an open board page costs: the same paced run of the clock (20 s of virtual time at 1x)
watched by nobody, by the terminal board view (in a detached tmux window) and by the board page
in headless chromium, interleaved, three times each. Prints the simulator's CPU time per
configuration (median), the page's WebSocket traffic per virtual second, and the browser's own
CPU time; then the speed of an unpaced run (ten hours of virtual time) alone and with the page set
to "as fast as it goes".

    tools/board_page_cost.py [SIMULATOR] [IMAGE] [NODE_MODULES]
"""
import os
import re
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

SIMULATOR = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/host/sim/pendravine-sim")
IMAGE = os.path.abspath(sys.argv[2] if len(sys.argv) > 2 else "build/firmware/firmware/pendravine.elf")
NODE_MODULES = os.path.abspath(sys.argv[3] if len(sys.argv) > 3 else "build/host/sim/web/npm/node_modules")
SECONDS = 20
ROUNDS = int(os.environ.get("ROUNDS", "3"))
# Ten hours: the page's first moments, paced at 1x until it asks for "as fast as it goes", weigh little.
UNPACED = "36000s"

# Opens the page given, keeps it open until the simulator closes the socket, then leaves.
PAGE = """
const { createRequire } = require('node:module');
const { chromium } = createRequire(process.argv[1] + '/')('playwright-core');
(async () => {
  const browser = await chromium.launch({ executablePath: process.argv[2], args: ['--disable-gpu',
    '--disable-quic', '--no-first-run', '--disable-background-networking', '--disable-component-update',
    '--disable-sync'] });
  const page = await browser.newPage({ viewport: { width: 1180, height: 820 } });
  await page.goto(process.argv[3]);
  if (process.argv[4]) await page.click(`[data-pace="${process.argv[4]}"]`);
  await page.waitForFunction(() => document.getElementById('connection').className === 'closed', null,
                             { timeout: 0 });
  await browser.close();
})();
"""


def child_cpu():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def timed(run):
    """CPU seconds of everything `run` started and waited for."""
    before = child_cpu()
    extra = run()
    return child_cpu() - before, extra


def unwatched():
    subprocess.run([SIMULATOR, IMAGE, "--until", f"{SECONDS}s", "--realtime", "--output", "/dev/null"],
                   check=True, stderr=subprocess.DEVNULL)


def board_view(scratch):
    """The simulator's CPU time in a tmux window, as bash's `times` reports its child's."""
    done = os.path.join(scratch, "times")
    command = f"{SIMULATOR} {IMAGE} --until {SECONDS}s; times > {done}.part; mv {done}.part {done}"
    subprocess.run(["tmux", "-L", "board-page-cost", "new-session", "-d", "-x", "120", "-y", "30", "bash", "-c",
                    command], check=True)
    while not os.path.exists(done):
        time.sleep(0.05)
    with open(done) as file:
        children = file.read().splitlines()[1]  # the second line: the children's user and system time
    os.remove(done)
    subprocess.run(["tmux", "-L", "board-page-cost", "kill-server"], stderr=subprocess.DEVNULL)
    return sum(int(m) * 60 + float(s) for m, s in re.findall(r"(\d+)m([\d.]+)s", children))


def page_open(chromium, until=f"{SECONDS}s", pace=""):
    """The simulator's CPU time, the browser's, and the bytes sent per virtual second."""
    simulator = subprocess.Popen([SIMULATOR, IMAGE, "--until", until, "--web", "0", "--output", "/dev/null",
                                  "--stats"], stderr=subprocess.PIPE, text=True)
    address = re.search(r"http://\S+", simulator.stderr.readline()).group(0)
    browser = subprocess.Popen(["node", "-e", PAGE, NODE_MODULES, chromium, address, pace])
    stats = simulator.stderr.read()
    simulator.wait()
    simulator_cpu = child_cpu()
    browser.wait()
    sent = int(re.search(r"messages \((\d+) bytes\) sent", stats).group(1))
    return simulator_cpu, sent / SECONDS, speed_of(stats)


def speed_of(stats):
    return float(re.search(r"speed\s+([\d.]+) x real time", stats).group(1))


def unpaced_speeds(chromium):
    """Times real time, alone and with a page at "as fast as it goes"."""
    alone = subprocess.run([SIMULATOR, IMAGE, "--until", UNPACED, "--output", "/dev/null", "--stats"],
                           stderr=subprocess.PIPE, text=True, check=True).stderr
    return speed_of(alone), page_open(chromium, UNPACED, "max")[2]


def main():
    chromium = os.environ.get("CHROMIUM") or shutil.which("chromium") or sys.exit("chromium is not on PATH")
    runs = {"nobody watching": [], "board view": [], "board page (simulator)": [], "board page (browser)": []}
    traffic = []
    with tempfile.TemporaryDirectory() as scratch:
        for _ in range(ROUNDS):
            runs["nobody watching"].append(timed(unwatched)[0])
            runs["board view"].append(board_view(scratch))
            start = child_cpu()
            total, (simulator_done, per_second, _) = timed(lambda: page_open(chromium))
            runs["board page (simulator)"].append(simulator_done - start)
            runs["board page (browser)"].append(total - (simulator_done - start))
            traffic.append(per_second)
    print(f"CPU seconds for {SECONDS} s of the clock at 1x, median of {ROUNDS} interleaved runs:")
    for name, values in runs.items():
        print(f"  {name:24} {statistics.median(values):6.3f} s  ({', '.join(f'{v:.3f}' for v in values)})")
    print(f"WebSocket traffic to one page: {statistics.median(traffic):.0f} bytes per virtual second")
    speeds = [unpaced_speeds(chromium) for _ in range(ROUNDS)]
    print(f"Unpaced, times real time (median): alone {statistics.median(s[0] for s in speeds):.0f}, "
          f"with a page at \"as fast as it goes\" {statistics.median(s[1] for s in speeds):.0f}")


main()
