#!/usr/bin/env python3
"""Whole updates of N = 1, 2, 4, 8, 16 and 32 simulated instruments at once through the command line:
`velmar-update update --all --yes --json` against velmar-sim (high-speed profile, default reboot delay) on a
free loopback port. Prints per N the wall time from the plan to the summary and its ratio to N = 1, the tool's
CPU time (getrusage of the child) per image byte and its ratio to N = 1, the simulator's CPU seconds, and where
an instrument's time goes: the mean length of each phase of its course, from the JSON lines' arrival times;
then where the simulator's server thread spent its time. The longest event-loop stall is measured in-process
by bench_fleet_update. VELMAR_BENCH_FLEETS="1 2 4" picks the sizes, VELMAR_BENCH_RUNS the runs per N
(default 1; the quickest counts).

usage: fleet_cli_bench.py TOOL SIM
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
RUNS = int(os.environ.get("VELMAR_BENCH_RUNS", "1"))
FLEETS = [int(n) for n in os.environ.get("VELMAR_BENCH_FLEETS", "1 2 4 8 16 32").split()]
SPLIT_MARK = "time of the server thread: "
# The course of one instrument, in order; each phase lasts from its text to the next one's (or the result).
PHASES = ["start", "Rebooting to update mode...", "Freeing space for update...", "Sending update...",
          "Restarting...", "Waiting for reboot to complete...", "result"]
SHORT = {"start": "connect", "Rebooting to update mode...": "to-update-fw", "Freeing space for update...": "erase",
         "Sending update...": "send", "Restarting...": "restart", "Waiting for reboot to complete...": "back-in-os"}


def cpu(usage):
    return usage.ru_utime + usage.ru_stime


def one_run(n, state):
    with tempfile.NamedTemporaryFile("w+", suffix=".log") as log:
        sim, port = start_sim(SIM, ["--timing", "high", "--instruments", str(n)], log)
        try:
            env = dict(os.environ, VELMAR_USBIP_PORT=str(port), XDG_STATE_HOME=state,
                       DBUS_SYSTEM_BUS_ADDRESS="unix:path=/nonexistent/velmar-bench-bus")
            env.pop("DISPLAY", None)
            proc = subprocess.Popen([TOOL, "update", "--all", "--yes", "--json"], stdin=subprocess.DEVNULL,
                                    stdout=subprocess.PIPE, text=True, env=env)
            marks, first, summary = {}, None, None
            for line in proc.stdout:
                now = time.monotonic()
                item = json.loads(line)
                kind = item["type"]
                if kind == "start":
                    first = first or now
                    marks.setdefault(item["serial"], {})["start"] = now
                elif kind in ("message", "result"):
                    key = item["text"] if kind == "message" else "result"
                    marks.setdefault(item["serial"], {}).setdefault(key, now)
                elif kind == "summary":
                    summary = item
                    last = now
            _, status, usage = os.wait4(proc.pid, 0)
        finally:
            sim.send_signal(signal.SIGTERM)
            _, _, sim_usage = os.wait4(sim.pid, 0)
        log.seek(0)
        split = [line.split(SPLIT_MARK, 1)[1].strip() for line in log if SPLIT_MARK in line]
    if not summary or summary["exit_code"] != 0:
        raise RuntimeError("the fleet failed: %s" % summary)
    phases = {}
    for serial, m in marks.items():
        for a, b in zip(PHASES, PHASES[1:]):
            if a in m and b in m:
                phases.setdefault(SHORT[a], []).append((m[b] - m[a]) * 1000)
    return {"wall": (last - first) * 1000, "cpu": cpu(usage), "sim": cpu(sim_usage),
            "phases": {k: sum(v) / len(v) for k, v in phases.items()}, "split": split[-1] if split else "?"}


def main():
    size = None
    info = subprocess.run([TOOL, "image-info", "--json"], capture_output=True, text=True, check=True)
    size = json.loads(info.stdout)["size"]
    print("fleet update through the command line (update --all --yes --json), high-speed profile, default "
          "reboot delay")
    print("%3s %9s %6s %12s %6s %8s %8s   mean phase ms: %s" % ("N", "wall ms", "x one", "CPU ns/byte", "x one",
                                                             "tool s", "sim s", " ".join(SHORT.values())))
    one_wall = one_byte = None
    splits = []
    with tempfile.TemporaryDirectory() as state:
        for n in FLEETS:
            try:
                best = min((one_run(n, state) for _ in range(RUNS)), key=lambda r: r["wall"])
            except RuntimeError as error:
                print("%3d failed: %s" % (n, error))
                continue
            per_byte = best["cpu"] * 1e9 / (size * n)
            if one_wall is None:
                one_wall, one_byte = best["wall"], per_byte
            splits.append((n, best["split"]))
            phases = " ".join("%.0f" % best["phases"].get(p, 0) for p in SHORT.values())
            print("%3d %9.0f %6.3f %12.3f %6.3f %8.2f %8.2f   %s" % (
                n, best["wall"], best["wall"] / one_wall, per_byte, per_byte / one_byte, best["cpu"], best["sim"],
                phases), flush=True)
    print("the simulator's server thread:")
    for n, split in splits:
        print("%5d: %s" % (n, split))
    print("targets: 8 in at most 1.3 x the time of one, 16 in at most 1.6 x; CPU per byte flat or falling; the "
          "event loop's stalls: see bench_fleet_update")
    return 0


if __name__ == "__main__":
    sys.exit(main())
