#!/usr/bin/env python3
"""The command line's whole update, timed from outside, beside the figures bench_e2e_update prints for the
window's path (the same engine on the same simulated instrument profiles): the real velmar-update with
`update --yes --json` against velmar-sim on a free loopback port. Best of VELMAR_BENCH_RUNS (3) runs.

usage: cli_update_bench.py TOOL SIM
"""
import os
import signal
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from simulator import start_sim  # noqa: E402
from timed_update import timed_update  # noqa: E402

TOOL, SIM = sys.argv[1], sys.argv[2]
RUNS = int(os.environ.get("VELMAR_BENCH_RUNS", "3"))


def one_run(profile, state):
    with tempfile.NamedTemporaryFile("w+", suffix=".log") as log:
        sim, port = start_sim(SIM, ["--timing", profile], log)
        try:
            env = dict(os.environ, VELMAR_USBIP_PORT=str(port), XDG_STATE_HOME=state,
                       DBUS_SYSTEM_BUS_ADDRESS="unix:path=/nonexistent/velmar-bench-bus")
            env.pop("DISPLAY", None)
            return timed_update([TOOL], env, 120)
        finally:
            sim.send_signal(signal.SIGTERM)
            sim.wait(10)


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
