#!/usr/bin/env python3
"""The Windows program under Wine updating the same simulated instrument two ways, side by side in one run:
over the virtual bus (its own USB/IP client) and through the stand-in USB kernel driver (the way it reaches
instruments through the maker's driver on Windows: SetupDi, CreateFile, overlapped ReadFile/WriteFile on the
completion port, DeviceIoControl). Same instrument profile each time; `update --yes --json` timed from
outside; best of VELMAR_BENCH_RUNS (3) per way and profile. Then where the difference goes: the bridge
counts the reads and writes it served, and the extra time divided by them is what each one's longer road
costs (program -> Wine's server -> the driver's host process -> the bridge -> the virtual bus, and back). The Wine prefix and its stand-in units are made for this run and removed after it;
run it inside a display (the wrapper uses tools/with-xvfb).

usage: driver_bench.py WINDOWS_TOOL STANDIN_DIR SIM
"""
import os
import re
import signal
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from simulator import start_sim  # noqa: E402
from timed_update import timed_update  # noqa: E402
from wine_prefix import wine_prefix  # noqa: E402

WINDOWS_TOOL, STANDIN, SIM = sys.argv[1:4]
RUNS = int(os.environ.get("VELMAR_BENCH_RUNS", "3"))
LIMIT = 180  # seconds for one run of a program
BRIDGE_LIMIT = 300
# The bridge's account of each open it served.
SERVED = re.compile(r"closed after (\d+) reads, (\d+) writes, (\d+) control requests")


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def dead_port():
    """A loopback port where nothing listens: the program's own virtual bus finds nothing there."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def install_units(env):
    subprocess.run(["wine", os.path.join(STANDIN, "velmar-standin-install.exe"), "install",
                    windows_path(os.path.join(STANDIN, "velmarstandin.inf")), "1"],
                   env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120, check=True)


def start_bridge(env, port, log):
    proc = subprocess.Popen(["timeout", "-k", "5", str(BRIDGE_LIMIT), "wine",
                             os.path.join(STANDIN, "velmar-standin-bridge.exe"), "--port", str(port),
                             "--for", str(BRIDGE_LIMIT - 5)],
                            stdin=subprocess.PIPE, stdout=log, stderr=subprocess.STDOUT, env=env)
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline and proc.poll() is None:
        with open(log.name) as f:
            if any(line.startswith("bridge ready") for line in f):
                return proc
        time.sleep(0.05)
    stop_bridge(proc)
    raise RuntimeError("the bridge did not get ready")


def stop_bridge(proc):
    if proc.poll() is None:
        proc.stdin.close()  # the bridge stops when its input ends
        try:
            proc.wait(15)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def one_run(env, profile, through_driver):
    with tempfile.NamedTemporaryFile("w+", suffix=".log") as sim_log, \
            tempfile.NamedTemporaryFile("w+", suffix=".log") as bridge_log:
        sim, port = start_sim(SIM, ["--timing", profile], sim_log)
        bridge = None
        try:
            if through_driver:
                bridge = start_bridge(env, port, bridge_log)
            run_env = dict(env, VELMAR_USBIP_PORT=str(dead_port() if through_driver else port))
            result = timed_update(["wine", WINDOWS_TOOL], run_env, LIMIT)
        finally:
            if bridge:
                stop_bridge(bridge)
            sim.send_signal(signal.SIGTERM)
            sim.wait(10)
        if through_driver:
            with open(bridge_log.name) as f:
                opens = [tuple(map(int, m.groups())) for m in SERVED.finditer(f.read())]
            result.update(requests=sum(o[0] + o[1] for o in opens), controls=sum(o[2] for o in opens))
        return result


def report(profile, bus, driver):
    best = lambda runs, part: min(r[part] for r in runs)  # noqa: E731
    for part, label in (("whole", "%s profile" % profile), ("transfer", "  erase to restart"),
                        ("program", "  start to instrument")):
        a, b = best(bus, part), best(driver, part)
        print("%-22s %14.0f %14.0f %6.2fx" % (label, a, b, b / a if a > 0 else float("inf")))
    quickest = min(driver, key=lambda r: r["whole"])
    if quickest["requests"]:
        extra = best(driver, "transfer") - best(bus, "transfer")
        print("  through the driver: %d reads and writes, %d device requests; erase to restart costs %.0f ms"
              " more, %.2f ms a read or write: its round trip program -> Wine's server -> the driver's host"
              " -> the bridge -> the virtual bus, and back"
              % (quickest["requests"], quickest["controls"], extra, extra / quickest["requests"]))


def main():
    for path in (WINDOWS_TOOL, os.path.join(STANDIN, "velmar-standin-bridge.exe")):
        if not os.path.exists(path):
            print("no %s: build it with tools/build-windows" % path)
            return 1
    with wine_prefix() as env:
        install_units(env)
        print("%-22s %14s %14s %7s" % ("whole update (ms)", "virtual bus", "driver", "ratio"))
        for profile in ("instant", "high"):
            bus = [one_run(env, profile, False) for _ in range(RUNS)]
            driver = [one_run(env, profile, True) for _ in range(RUNS)]
            report(profile, bus, driver)
    return 0


if __name__ == "__main__":
    sys.exit(main())
