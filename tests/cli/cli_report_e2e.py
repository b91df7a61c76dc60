#!/usr/bin/env python3
"""The report an owner sends when an update failed: after a healthy update and after a failed one, `report`
writes one .zip archive that unzip lists with the run logs and their recordings, the history, what
`list --json` says and the system's description, and `report --list` names the same members without
writing anything.

usage: cli_report_e2e.py TOOL SIM WORKDIR
"""
import json
import os
import re
import subprocess
import sys
import unittest

import cli_support
from cli_support import CliCase

cli_support.configure(*sys.argv[1:4])


def listed_members(text):
    return [m.group(1) for m in re.finditer(r"^  (\S+) +\d+ bytes$", text, re.M)]


class ReportTest(CliCase):
    def folder(self):
        return os.path.join(self.state, "velmar-update")

    def unzip_names(self, archive):
        r = subprocess.run(["unzip", "-Z1", archive], capture_output=True, text=True, timeout=30)
        self.assertEqual(r.returncode, 0, r.stderr)
        return r.stdout.split()

    def test_after_a_healthy_and_a_failed_update(self):
        self.sim("--fault", "refuse:IT.ReqErase:3")
        self.assertEqual(self.run_tool("update", "--yes").returncode, 1)
        self.sims[0].stop()
        self.sims.clear()
        self.sim()
        self.assertEqual(self.run_tool("update", "--yes").returncode, 0)
        runs = sorted(f for f in os.listdir(self.folder()) if f.endswith((".log", ".vvrec")))
        self.assertEqual(len(runs), 4)
        expected = ["system.txt"] + ["logs/" + f for f in runs] + ["history.jsonl", "list.json"]

        r = self.run_tool("report", "--list")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(listed_members(r.stdout), expected)
        self.assertEqual(sorted(os.listdir(self.folder())), sorted(runs + ["history.jsonl"]))  # nothing written

        r = self.run_tool("report")
        self.assertEqual(r.returncode, 0, r.stderr)
        [archive] = [f for f in os.listdir(self.folder()) if f.endswith(".zip")]
        path = os.path.join(self.folder(), archive)
        self.assertIn("Report written to %s, holding 7 files:" % path, r.stdout)
        self.assertEqual(listed_members(r.stdout), expected)
        self.assertEqual(self.unzip_names(path), expected)
        self.assertRegex(archive, r"^velmar-update-report-\d{8}-\d{6}\.zip$")

        system = subprocess.run(["unzip", "-p", path, "system.txt"], capture_output=True, text=True).stdout
        for field in ("tool: velmar-update ", "operating system: ", "kernel: Linux ", "udev rule: ", "user: uid ",
                      "libusb: 1.", "virtual bus: USB/IP on 127.0.0.1:%d" % self.port,
                      "instrument attached: VV-000001 at usbip:127.0.0.1:%d/1-1" % self.port):
            self.assertIn(field, system)
        listing = json.loads(subprocess.run(["unzip", "-p", path, "list.json"], capture_output=True).stdout)
        self.assertEqual([i["serial"] for i in listing], ["VV-000001"])
        history = subprocess.run(["unzip", "-p", path, "history.jsonl"], capture_output=True, text=True).stdout
        self.assertEqual([json.loads(line)["result"] for line in history.splitlines()], ["failed", "done"])

        # Elsewhere on request; a place that cannot take it is named.
        other = os.path.join(self.state, "sent.zip")
        r = self.run_tool("report", "--output", other)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(self.unzip_names(other), expected)
        r = self.run_tool("report", "--output", os.path.join(self.state, "missing", "sent.zip"))
        self.assertEqual(r.returncode, 1)
        self.assertIn("velmar-update: the report could not be written: ", r.stderr)
        self.assertFalse(os.path.exists(os.path.join(self.state, "missing")))


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], *sys.argv[4:]], verbosity=2)
