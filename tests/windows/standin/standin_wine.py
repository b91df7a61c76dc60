#!/usr/bin/env python3
"""The Windows program under Wine through the stand-in USB driver: it finds, identifies and updates a
velmar-sim instrument through a kernel driver's device interfaces, as on Windows with the maker's driver.
The stand-in's units are installed by the caller (run-standin-tests); each test starts its simulator and
velmar-standin-bridge for it, and stops both by pid. The program's own virtual bus gets a loopback port
where nothing listens, so it sees the instrument only through the driver.

usage: standin_wine.py BIN_DIR TOOL SIM WORKDIR   (WINEPREFIX and DISPLAY set by the caller)
  BIN_DIR  the folder of velmar-standin-bridge.exe;  TOOL  velmar-update.exe;  SIM  velmar-sim (Linux)
"""
import glob
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "cli"))
import cli_support  # noqa: E402
from cli_support import LIST_FIELDS, CliCase, free_port, stop_process  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from wine_support import wine_environment, wine_state_folder  # noqa: E402

BIN, TOOL, SIM, WORK = sys.argv[1:5]
del sys.argv[1:5]
cli_support.configure(TOOL, SIM, WORK)
WINE_LIMIT = 120  # seconds for any one run of the program under Wine
BRIDGE_LIMIT = 300  # seconds for one bridge
LOST = "ERROR: Lost contact with Velmar Varud."
# Through a kernel driver an instrument that reboots comes back under the same interface path. Off the bus
# longer than the program's scan waits after a device change (250 ms), and much shorter: the system's
# removal notification is what tells the program that it left.
REBOOT = ("--reboot-delay-ms", "1000")
SHORT_REBOOT = ("--reboot-delay-ms", "0")


def tool_logs():
    folder = wine_state_folder()
    return sorted(glob.glob(os.path.join(folder, "velmar-update-*.log"))) if folder else []


def read(path):
    with open(path, errors="replace") as f:
        return f.read()


class Bridge:
    """velmar-standin-bridge for one simulator, bounded in time; its standard input is a pipe whose close
    stops it, and it is killed by its pid if it does not."""

    def __init__(self, sim_port):
        self.log_path = os.path.join(WORK, "bridge-%d.log" % time.monotonic_ns())
        self.log = open(self.log_path, "w")
        self.proc = subprocess.Popen(
            ["timeout", "-k", "5", str(BRIDGE_LIMIT), "wine", os.path.join(BIN, "velmar-standin-bridge.exe"),
             "--port", str(sim_port), "--for", str(BRIDGE_LIMIT - 5)],
            stdin=subprocess.PIPE, stdout=self.log, stderr=subprocess.STDOUT, env=wine_environment(sim_port))
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline and self.proc.poll() is None:
            if re.search(r"^bridge ready", self.text(), re.M):
                return
            time.sleep(0.05)
        text = self.text()
        self.stop()
        raise RuntimeError("the bridge did not get ready:\n" + text)

    def text(self):
        return read(self.log_path)

    def stop(self):
        stop_process(self.proc, lambda proc: proc.stdin.close())
        self.log.close()


class StandInTest(CliCase):
    def setUp(self):
        super().setUp()
        self.bridges = []
        self.dead_port = free_port()  # the program's own virtual bus: nothing listens there
        for path in tool_logs():
            os.remove(path)

    def tearDown(self):
        for bridge in self.bridges:
            bridge.stop()
        # The program's logs stay with the test's other files.
        for path in tool_logs():
            shutil.copy(path, self.state)
        super().tearDown()

    def bridge(self, sim):
        bridge = Bridge(sim.port)
        self.bridges.append(bridge)
        return bridge

    def run_tool(self, *args, port=None):
        # Its output goes to files, not pipes: a Wine service that the program's start brings up (the
        # desktop's explorer.exe) inherits its standard handles and would hold a pipe open long after the
        # program ended. subprocess.run kills the program by its pid when the time is up.
        with tempfile.TemporaryFile("w+", dir=WORK) as out, tempfile.TemporaryFile("w+", dir=WORK) as err:
            r = subprocess.run(["wine", TOOL, *args], stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                               timeout=WINE_LIMIT, env=wine_environment(port or self.dead_port))
            out.seek(0)
            err.seek(0)
            return subprocess.CompletedProcess(r.args, r.returncode, out.read(), err.read())

    def last_log(self):
        logs = tool_logs()
        self.assertTrue(logs, "the program wrote no log under %LOCALAPPDATA%\\velmar-update")
        return read(logs[-1])

    def description(self, log):
        """What the USB layer identified, without the path: '... is <maker> <product> (...), version ...'."""
        found = re.findall(r"USB slot \d+: .* is (.*)$", log, re.M)
        self.assertTrue(found, log[-2000:])
        return found[0]

    def update(self, sim, *args):
        bridge = self.bridge(sim)
        start = time.monotonic()
        r = self.run_tool("update", "--yes", "--json", *args)
        took = time.monotonic() - start
        return bridge, r, took

    def test_list_identifies_as_over_the_virtual_bus(self):
        sim = self.sim("--timing", "instant")
        direct = self.run_tool("list", "--json", port=sim.port)
        self.assertEqual(direct.returncode, 0, direct.stderr)
        direct_description = self.description(self.last_log())
        self.bridge(sim)
        r = self.run_tool("list", "--json")
        self.assertEqual(r.returncode, 0, r.stderr)
        through, over_bus = json.loads(r.stdout), json.loads(direct.stdout)
        self.assertEqual(len(through), 1, r.stdout)
        for item in through:
            self.assertFields(item, LIST_FIELDS)
        print("\n  through the driver: %s\n  over the virtual bus: %s" % (through[0]["location"],
                                                                     over_bus[0]["location"]))
        strip = [{k: v for k, v in item.items() if k != "location"} for item in (through[0], over_bus[0])]
        self.assertEqual(strip[0], strip[1])
        self.assertEqual(self.description(self.last_log()), direct_description)

    def test_whole_update_with_interrupt_records(self):
        for reboot in (REBOOT, SHORT_REBOOT):
            with self.subTest(reboot=reboot[1]):
                self.whole_update(reboot)

    def whole_update(self, reboot):
        sim = self.sim("--timing", "instant", *reboot, "--interrupt-ms", "20")
        bridge, r, took = self.update(sim)
        bridge.stop()  # the driver takes one bridge at a time: the next update has its own
        print("\n  the update through the driver, reboots of %s ms, took %.1f s" % (reboot[1], took))
        self.assertEqual(r.returncode, 0, r.stderr + r.stdout[-2000:])
        lines = self.json_lines(r.stdout)
        result = lines[-1]
        self.assertEqual((result["type"], result["result"], result["exit_code"], result["text"]),
                         ("result", "done", 0, "Update completed successfully."))
        self.assertIn("on the bus running the OS v1.50 build 720", sim.text())
        # Both reboots went through the device changes of the driver's interface.
        log = self.last_log()
        self.assertGreaterEqual(len(re.findall(r"USB slot \d+: .* removed$", log, re.M)), 2, log[-3000:])
        self.assertGreaterEqual(len(re.findall(r"USB slot \d+: .* is .*$", log, re.M)), 3)
        bridge_log = bridge.text()
        presences = re.findall(r"unit 0: presence ([01]):", bridge_log)
        self.assertEqual(presences[:5], ["1", "0", "1", "0", "1"], bridge_log[-3000:])
        # Interrupt records reached the program through the driver, and the update went on.
        forwarded = sum(int(n) for n in re.findall(r"(\d+) interrupt records$", bridge_log, re.M))
        print("  %d interrupt records forwarded" % forwarded)
        self.assertGreater(forwarded, 0, bridge_log[-3000:])

    def test_two_instruments_each_back_on_its_unit(self):
        sim = self.sim("--instruments", "2", "--timing", "instant", *REBOOT)
        bridge, r, _ = self.update(sim, "--all")
        self.assertEqual(r.returncode, 0, r.stderr + r.stdout[-2000:])
        summary = self.json_lines(r.stdout)[-1]
        self.assertEqual((summary["type"], summary["result"], summary["updated"]), ("summary", "done", 2))
        self.assertEqual(sim.text().count("running the OS v1.50 build 720"), 2)
        # Each place keeps its unit through both reboots.
        places = re.findall(r"unit (\d): presence 1: \S+ \((\S+),", bridge.text())
        self.assertEqual(sorted(set(places)), [("0", places[0][1]), ("1", places[1][1])], bridge.text())
        self.assertEqual(len(places), 6)

    def test_pulled_cable_in_the_data_phase(self):
        sim = self.sim("--timing", "instant", *REBOOT, "--fault", "pull:IT.ReqXfrData:5")
        _, r, _ = self.update(sim)
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertIn(LOST, r.stderr + r.stdout)
        result = self.json_lines(r.stdout)[-1]
        self.assertEqual((result["result"], result["reason"], result["text"]), ("failed", "lost-contact", LOST))

    def test_identification_asked_again_through_the_driver(self):
        # Held by another program for a moment after it came onto the bus, stalling its serial number's
        # request once, or never answering a request it can do without (the request times out): the
        # instrument is asked again and listed with its serial, each try in the log.
        for fault in ("held-open:1500", "stall-descriptor:3:once", "hung:0"):
            with self.subTest(fault=fault):
                sim = self.sim("--timing", "instant", "--fault", fault)
                bridge = self.bridge(sim)
                try:
                    r = self.run_tool("list", "--json")
                    self.assertEqual(r.returncode, 0, r.stderr)
                    self.assertEqual([i["serial"] for i in json.loads(r.stdout)], ["VV-000001"], r.stdout)
                    log = self.last_log()
                    self.assertRegex(log, r"identification try 1: .*; asked again in \d+ ms")
                    self.assertNotIn("not identified", log)
                finally:
                    # One bridge at a time: the next fault's bridge needs the driver's control device.
                    bridge.stop()
                    self.bridges.remove(bridge)
                    sim.stop()
                    self.sims.remove(sim)

    def test_instrument_held_elsewhere(self):
        # Under Wine a program holds the handle of a device before the driver has answered its open, so the
        # refusal reaches the program with its first request, not with the open as on Windows: the program
        # asks the unit again for its window, then names it as held by another program, and updates nothing.
        sim = self.sim("--timing", "instant", "--fault", "held-open")
        bridge = self.bridge(sim)
        r = self.run_tool("update", "--yes")
        self.assertEqual(r.returncode, 3, r.stderr)
        self.assertIn("ERROR: No Velmar Varud connected.", r.stderr)
        self.assertRegex(r.stderr, r"ERROR: 1 attached USB device could not be identified: .* "
                                   r"\(held by another program\)\.")
        self.assertRegex(bridge.text(), r"unit 0: open \d+ of .*: refused as busy")
        self.assertIn("DeviceIoControl failed: Access denied. (5)", self.last_log())


if __name__ == "__main__":
    unittest.main(verbosity=2)
