#!/usr/bin/env python3
"""Several instruments updated at once through the real command line (`update --all`, `--serial` given more
than once) against velmar-sim on a free loopback port, with the simulator's fastest flash timing. Every
simulator is stopped by its pid; every run of the tool is bounded in time.

usage: cli_fleet_e2e.py TOOL SIM WORKDIR
"""
import json
import re
import subprocess
import sys
import time
import unittest

import cli_support
from cli_support import HISTORY_FIELDS, LIMIT, CliCase, environment

cli_support.configure(*sys.argv[1:4])

DONE = "Update completed successfully."
REFUSED_ERASE = "refuse:IT.ReqErase:3"
TAGGED = {"start", "message", "progress", "result"}  # the lines that name their instrument


def serials(n):
    return ["VV-%06d" % i for i in range(1, n + 1)]


class FleetCliTest(CliCase):
    def fast_sim(self, instruments, *args):
        return self.sim("--instruments", str(instruments), "--timing", "instant", *args)

    def table(self, stdout):
        """The rows of the closing table: serial -> (from -> to, result, time, text of a failure)."""
        lines = stdout.splitlines()
        start = max(i for i, line in enumerate(lines) if re.match(r"^serial\s+from -> to\s+result\s+time$", line))
        rows, last = {}, None
        for line in lines[start + 1:]:
            m = re.match(r"^(\S+)\s+(\S+ -> \S+)\s+(updated|failed|interrupted)\s+(\d+\.\d) s$", line)
            if m:
                last = m.group(1)
                rows[last] = [m.group(2), m.group(3), float(m.group(4)), ""]
            elif line.startswith("  ") and last:
                rows[last][3] = line.strip()
        return rows

    def check_history(self, expected):
        history = self.history()
        self.assertEqual(sorted(h["serial"] for h in history), sorted(expected))
        for h in history:
            self.assertFields(h, HISTORY_FIELDS)
            done = expected[h["serial"]] == "done"
            self.assertEqual(h["result"], expected[h["serial"]], h)
            self.assertEqual(h["version_before"], "v1.40")
            self.assertEqual(h["version_after"], "v1.50" if done else "")
            if done:
                self.assertEqual(h["text"], DONE)
        return {h["serial"]: h for h in history}

    # --- whole updates: all updated, and one refusing an erase block -----------------------------------------

    def test_fleet_updates(self):
        four = serials(4)
        # (name, simulator options, tool options, exit code, result per serial)
        cases = [
            ("four all updated, plain", [], ["--all"], 0, {s: "done" for s in four}),
            ("one of four refuses an erase, JSON", ["--fault", "2:" + REFUSED_ERASE], ["--all", "--json"], 1,
             {s: ("failed" if s == "VV-000002" else "done") for s in four}),
            ("two named of three, plain", [], ["--serial", "VV-000003", "--serial", "VV-000001"], 0,
             {"VV-000001": "done", "VV-000003": "done"}),
        ]
        for name, sim_args, tool_args, code, expected in cases:
            with self.subTest(name):
                self.stop_sims()
                self.setUp()
                sim = self.fast_sim(3 if "--serial" in tool_args else 4, *sim_args)
                r = self.run_tool("update", "--yes", *tool_args)
                self.assertEqual(r.returncode, code, r.stdout[-3000:] + r.stderr)
                if "--json" in tool_args:
                    results = self.check_json(r.stdout, expected, code)
                else:
                    results = self.check_plain(r.stdout, expected)
                history = self.check_history(expected)
                for serial, result in expected.items():
                    if result == "failed":
                        self.assertTrue(results[serial].startswith("ERROR: "), results[serial])
                        self.assertEqual(history[serial]["text"], results[serial])
                        self.assertIn(results[serial], r.stderr)
                # What the instruments run now: the image's OS where updated, the old one where not named.
                versions = {i["serial"]: i["version"] for i in self.list_json() if i["firmware"] == "os"}
                for serial in serials(3 if "--serial" in tool_args else 4):
                    if expected.get(serial) == "done":
                        self.assertEqual(versions.get(serial), "v1.50", serial)
                    elif serial not in expected:
                        self.assertEqual(versions.get(serial), "v1.40", serial)
                self.assertIn("on the bus running the OS v1.50 build 720", sim.text())

    def check_plain(self, stdout, expected):
        self.assertNotIn("\r", stdout)
        for serial in expected:
            self.assertRegex(stdout, r"\n  %s at usbip:127\.0\.0\.1:%d/\S+: OS v1\.40 -> OS v1\.50\n"
                             % (serial, self.port))
            sending = [line for line in stdout.splitlines() if line.startswith(serial + ": Sending update... ")]
            self.assertEqual(sending, ["%s: Sending update... %d%%" % (serial, p) for p in range(0, 101, 10)])
        rows = self.table(stdout)
        self.assertEqual(sorted(rows), sorted(expected))
        for serial, row in rows.items():
            self.assertEqual(row[0], "v1.40 -> v1.50")
            self.assertEqual(row[1], "updated" if expected[serial] == "done" else expected[serial])
            self.assertGreater(row[2], 0)
        return {serial: row[3] for serial, row in rows.items()}

    def check_json(self, stdout, expected, code):
        lines = self.json_lines(stdout)  # every line parses
        for line in lines:
            if line["type"] in TAGGED:
                self.assertIn(line["serial"], expected, line)
                self.assertIsInstance(line["location"], str)
        self.assertEqual(sorted(l["serial"] for l in lines if l["type"] == "start"), sorted(expected))
        for serial in expected:
            steps = [l for l in lines if l["type"] == "progress" and l["serial"] == serial]
            self.assertTrue(steps, serial)
            self.assertLessEqual({"phase", "percent", "bytes", "total", "rate"}, set(steps[0]))
        results = {l["serial"]: l for l in lines if l["type"] == "result"}
        self.assertEqual({s: r["result"] for s, r in results.items()}, expected)
        for serial, result in results.items():
            self.assertEqual(result["exit_code"], 0 if expected[serial] == "done" else 1)
            self.assertEqual((result["from"], result["to"]), ("v1.40", "v1.50"))
            self.assertGreater(result["duration_s"], 0)
            if expected[serial] == "done":
                self.assertEqual(result["text"], DONE)
        summary = lines[-1]
        self.assertEqual(summary["type"], "summary")
        self.assertEqual((summary["exit_code"], summary["instruments"], summary["updated"], summary["failed"]),
                         (code, len(expected), list(expected.values()).count("done"),
                          list(expected.values()).count("failed")))
        return {serial: result["text"] for serial, result in results.items()}

    # --- Ctrl-C ---------------------------------------------------------------------------------------------

    def test_ctrl_c_once_warns_twice_stops_every_instrument(self):
        # Both are off the bus for 2 s after "Rebooting to update mode...": stopped there, they stay in their
        # update firmware.
        self.fast_sim(2, "--reboot-delay-ms", "2000")
        proc = subprocess.Popen([cli_support.TOOL, "update", "--all", "--yes", "--json"], stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                env=environment(self.port, self.state))
        try:
            deadline = time.monotonic() + LIMIT
            rebooting = set()
            for line in proc.stdout:
                item = json.loads(line)
                if item.get("text") == "Rebooting to update mode...":
                    rebooting.add(item["serial"])
                if len(rebooting) == 2 or time.monotonic() > deadline:
                    break
            out, err = cli_support.interrupt_twice_and_wait(proc)
        finally:
            proc.kill()
        self.assertEqual(proc.returncode, 5, err)
        self.assertIn("Press Ctrl-C again within 5 seconds to stop.", err)
        lines = self.json_lines(out)
        results = {l["serial"]: l["result"] for l in lines if l["type"] == "result"}
        self.assertEqual(results, {"VV-000001": "interrupted", "VV-000002": "interrupted"})
        self.assertEqual((lines[-1]["type"], lines[-1]["exit_code"], lines[-1]["interrupted"]), ("summary", 5, 2))
        self.assertEqual(sorted(h["result"] for h in self.history()), ["interrupted", "interrupted"])

    # --- more instruments than earlier releases took ------------------------------------------------------

    def test_list_shows_every_instrument_of_a_large_rack(self):
        # 21 were cut to 20 once; the most the simulator exports are all listed too.
        for count in (21, 64):
            with self.subTest(count):
                self.stop_sims()
                self.sim("--instruments", str(count))
                self.assertEqual(sorted(i["serial"] for i in self.list_json()), serials(count))

    # --- refusals before anything starts -----------------------------------------------------------------

    def test_an_instrument_that_bounces_or_gets_a_twin_while_it_reboots(self):
        # (simulator options, exit code, the result's reason and text)
        clash = "ERROR: Two instruments have the serial number VV-000001. Unplug one of them and try again."
        cases = [
            (["--fault", "bounce:Ctrl.QryVersion:2", "--fault", "bounce:IT.QryInfo:2"], 0, "done", DONE),
            (["--twin-on-reboot", "1"], 1, "duplicate-serial", clash),
        ]
        for sim_args, code, reason, text in cases:
            with self.subTest(sim_args[-1]):
                self.stop_sims()
                self.setUp()
                sim = self.sim(*sim_args)
                r = self.run_tool("update", "--yes", "--json")
                self.assertEqual(r.returncode, code, r.stdout + r.stderr)
                result = self.json_lines(r.stdout)[-1]
                self.assertEqual((result["reason"], result["text"]), (reason, text), result)
                self.assertEqual([h["result"] for h in self.history()], ["done" if code == 0 else "failed"])
                # The twin, on the second bus id, is never asked anything.
                self.assertNotIn("1-2: received", sim.text())

    def test_refusals(self):
        # (name, simulator options or None for none, tool options, exit code, text on stderr)
        cases = [
            ("two with one serial number", ["--instruments", "2", "--serial", "2:VV-000001"], ["--all"], 3,
             "ERROR: Two instruments have the serial number VV-000001. Unplug one of them and try again."),
            ("one named is not attached", ["--instruments", "2"], ["--serial", "VV-000001", "--serial", "VV-000009"],
             3, "ERROR: No Velmar Varud with the serial number VV-000009 is connected."),
            ("none attached", None, ["--all"], 3, "ERROR: No Velmar Varud connected."),
            ("--all with --serial", ["--instruments", "2"], ["--all", "--serial", "VV-000001"], 2, "--all"),
        ]
        for name, sim_args, tool_args, code, text in cases:
            with self.subTest(name):
                self.stop_sims()
                self.setUp()
                sim = self.sim(*sim_args) if sim_args is not None else None
                r = self.run_tool("update", "--yes", *tool_args)
                self.assertEqual(r.returncode, code, r.stdout + r.stderr)
                self.assertIn(text, r.stderr)
                if code != 2:
                    r = self.run_tool("update", "--yes", "--json", *tool_args)
                    self.assertEqual(self.json_lines(r.stdout)[-1],
                                     {"type": "result", "result": "refused", "exit_code": code, "text": text})
                if sim:
                    self.assertNotIn("received", sim.text())
                self.assertEqual(self.history(), [])
        # Without a terminal and without --yes nobody can confirm.
        self.sim("--instruments", "2")
        r = self.run_tool("update", "--all")
        self.assertEqual(r.returncode, 2)
        self.assertIn("--yes", r.stderr)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v", *sys.argv[4:]])
