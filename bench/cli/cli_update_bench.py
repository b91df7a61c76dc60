#!/usr/bin/env python3
"""The command line's whole update, timed from outside, beside the figures bench_e2e_update prints for the
window's path (the same engine on the same simulated instrument profiles): the real velmar-update with
`update --yes --json` against velmar-sim on a free loopback port. Best of VELMAR_BENCH_RUNS (3) runs.

usage: cli_update_bench.py TOOL SIM
"""
import json
import os
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from simulator import start_sim  # noqa: E402

TOOL, SIM = sys.argv[1], sys.argv[2]
RUNS = int(os.environ.get("VELMAR_BENCH_RUNS", "3"))


def one_run(profile, state):
    with tempfile.NamedTemporaryFile("w+", suffix=".log") as log:
        sim, port = start_sim(SIM, ["--timing", profile], log)
        try:
            env = dict(os.environ, VELMAR_USBIP_PORT=str(port), XDG_STATE_HOME=state,
                       DBUS_SYSTEM_BUS_ADDRESS="unix:path=/nonexistent/velmar-bench-bus")
            env.pop("DISPLAY", None)
            begin = time.monotonic()
            proc = subprocess.Popen([TOOL, "update", "--yes", "--json"], stdin=subprocess.DEVNULL,
                                    stdout=subprocess.PIPE, text=True, env=env)
            marks, steps, result = {}, 0, None
            for line in proc.stdout:
                now = time.monotonic()
                item = json.loads(line)
                if item["type"] == "start":
                    marks["start"] = now
                elif item["type"] == "message":
                    marks.setdefault(item["text"], now)
                elif item["type"] == "progress":
                    steps += 1
                elif item["type"] == "result":
                    result = item
                    marks["end"] = now
            proc.wait(120)
        finally:
            sim.send_signal(signal.SIGTERM)
            sim.wait(10)
    if not result or result["result"] != "done":
        raise RuntimeError("the update failed: %s" % (result or {}).get("text"))
    ms = lambda a, b: (marks[b] - marks[a]) * 1000
    return {"program": (marks["start"] - begin) * 1000, "whole": ms("start", "end"),
            "transfer": ms("Freeing space for update...", "Restarting..."), "steps": steps}


def main():
    with tempfile.TemporaryDirectory() as state:
        for profile, name in (("instant", "instant"), ("high", "high-speed")):
            runs = [one_run(profile, state) for _ in range(RUNS)]
            best = min(runs, key=lambda r: r["transfer"])
            print("command line, %s profile: whole update %.0f ms after %.0f ms to start and find the instrument"
                  % (name, best["whole"], best["program"]))
            print("  transfer, first erase to restart   %8.1f ms (runs: %s ms); compare the window's path "
                  "in bench_e2e_update" % (best["transfer"], ", ".join("%.0f" % r["transfer"] for r in runs)))
            print("  JSON progress lines: %d" % best["steps"])
    return 0


if __name__ == "__main__":
    sys.exit(main())
