#!/usr/bin/env python3
"""A whole update by the Linux program and by the Windows program under Wine, side by side in one run,
against velmar-sim with the same instrument profile each time: `update --yes --json` on a free loopback
port, timed from outside. Best of VELMAR_BENCH_RUNS (3) runs per side and profile. Target: the Windows
program under Wine within 1.5 x of the Linux one. The Wine prefix is made for this run and removed after it;
run it inside a display (the wrapper uses tools/with-xvfb): wxMSW programs need one under Wine.

usage: windows_update_bench.py LINUX_TOOL WINDOWS_TOOL SIM
"""
import os
import signal
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from simulator import start_sim  # noqa: E402
from timed_update import timed_update  # noqa: E402
from wine_prefix import wine_prefix  # noqa: E402

LINUX_TOOL, WINDOWS_TOOL, SIM = sys.argv[1:4]
RUNS = int(os.environ.get("VELMAR_BENCH_RUNS", "3"))
TARGET = 1.5
LIMIT = 180  # seconds for one run of a program


def one_run(command, env, profile):
    with tempfile.NamedTemporaryFile("w+", suffix=".log") as log:
        sim, port = start_sim(SIM, ["--timing", profile], log)
        try:
            return timed_update(command, dict(env, VELMAR_USBIP_PORT=str(port)), LIMIT)
        finally:
            sim.send_signal(signal.SIGTERM)
            sim.wait(10)


def main():
    if not os.path.exists(WINDOWS_TOOL):
        print("no Windows program at %s: build it with tools/build-windows" % WINDOWS_TOOL)
        return 1
    with tempfile.TemporaryDirectory() as state:
        linux_env = dict(os.environ, XDG_STATE_HOME=state,
                         DBUS_SYSTEM_BUS_ADDRESS="unix:path=/nonexistent/velmar-bench-bus")
        linux_env.pop("DISPLAY", None)
        with wine_prefix() as wine_env:
            print("%-22s %12s %12s %7s" % ("whole update (ms)", "Linux", "Wine", "ratio"))
            status = 0
            for profile in ("instant", "high"):
                linux = [one_run([LINUX_TOOL], linux_env, profile) for _ in range(RUNS)]
                wine = [one_run(["wine", WINDOWS_TOOL], wine_env, profile) for _ in range(RUNS)]
                for part in ("whole", "transfer", "program"):
                    best_linux = min(r[part] for r in linux)
                    best_wine = min(r[part] for r in wine)
                    ratio = best_wine / best_linux if best_linux > 0 else float("inf")
                    label = {"whole": "%s profile" % profile, "transfer": "  erase to restart",
                             "program": "  start to instrument"}[part]
                    print("%-22s %12.0f %12.0f %6.2fx" % (label, best_linux, best_wine, ratio))
                    if part == "whole" and ratio > TARGET:
                        status = 1
            print("target: the whole update under Wine within %.1f x of Linux: %s"
                  % (TARGET, "met" if status == 0 else "NOT met"))
            return status


if __name__ == "__main__":
    sys.exit(main())
