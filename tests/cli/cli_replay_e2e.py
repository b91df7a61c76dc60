#!/usr/bin/env python3
"""The recording of an update and its replay: an update against velmar-sim leaves a recording beside its log
(bounded: data blocks by offset and checksum), and velmar-sim --replay plays it back so that the same update
ends with the same text and reason: a healthy one, a refused erase, a cable pulled in the data phase, and a
member of a fleet. A recording edited to expect another frame makes the replay fail, naming the frame and
decoding both.

usage: cli_replay_e2e.py TOOL SIM WORKDIR
"""
import json
import os
import subprocess
import sys
import unittest

import cli_support
from cli_support import CliCase, Sim

cli_support.configure(*sys.argv[1:4])


class ReplayTest(CliCase):
    def folder(self):
        return os.path.join(self.state, "velmar-update")

    def recordings(self):
        return sorted(os.path.join(self.folder(), f) for f in os.listdir(self.folder()) if f.endswith(".vvrec"))

    def update(self, *args):
        r = self.run_tool("update", "--yes", "--json", *args)
        results = [line for line in self.json_lines(r.stdout) if line["type"] == "result"]
        return r, {line["serial"]: (line["result"], line["text"], line["reason"]) for line in results}

    def replay(self, recording):
        self.stop_sims()
        sim = Sim("--replay", recording, "--replay-speed", "20")  # its instruments are the recording's
        self.sims.append(sim)
        self.port = sim.port
        return sim

    def test_recorded_updates_replay_to_the_same_ending(self):
        cases = [
            ("healthy", [], [], {"VV-000001": ("done", "Update completed successfully.", "done")}),
            ("refused erase", ["--fault", "refuse:IT.ReqErase:3"], [],
             {"VV-000001": ("failed", "ERROR: Synth refused to erase block 2 (result 1).", "refused")}),
            ("cable pulled in the data phase", ["--fault", "pull:IT.ReqXfrData:50"], [],
             {"VV-000001": ("failed", "ERROR: Lost contact with Velmar Varud.", "lost-contact")}),
            ("fleet member", ["--instruments", "2", "--fault", "2:refuse:IT.ReqErase:3"], ["--all"],
             {"VV-000001": ("done", "Update completed successfully.", "done"),
              "VV-000002": ("failed", "ERROR: Synth refused to erase block 2 (result 1).", "refused")}),
        ]
        for name, sim_args, tool_args, endings in cases:
            with self.subTest(name):
                self.stop_sims()
                self.sim(*sim_args)
                before = set(self.recordings()) if os.path.isdir(self.folder()) else set()
                _, recorded = self.update(*tool_args)
                self.assertEqual(recorded, endings)
                [recording] = set(self.recordings()) - before
                self.assertTrue(os.path.exists(recording[:-len(".vvrec")] + ".log"))
                self.assertLess(os.path.getsize(recording), 1 << 20)
                with open(recording) as f:
                    lines = [json.loads(line) for line in f]
                self.assertEqual(lines[0]["type"], "recording")
                kinds = {line["type"] for line in lines}
                self.assertLessEqual({"unit", "arrive", "out", "in"}, kinds)
                for line in lines:
                    if line.get("name") == "IT.ReqXfrData":
                        self.assertNotIn("bytes", line)
                        self.assertIn("crc", line)
                sim = self.replay(recording)
                _, replayed = self.update(*tool_args)
                self.assertEqual(replayed, endings, sim.text())
                self.assertNotIn("differs", sim.text())

    def test_an_edited_recording_names_the_frame_that_differs(self):
        self.sim()
        _, recorded = self.update()
        self.assertEqual(recorded["VV-000001"][0], "done")
        [recording] = self.recordings()
        with open(recording) as f:
            lines = [json.loads(line) for line in f]
        # The first erase request of the recording now names another block.
        first_erase = next(line for line in lines if line.get("name") == "IT.ReqErase")
        edited = bytearray.fromhex(first_erase["bytes"])
        edited[-3] ^= 1
        first_erase["bytes"] = edited.hex()
        changed = os.path.join(self.state, "edited.vvrec")
        with open(changed, "w") as f:
            f.writelines(json.dumps(line) + "\n" for line in lines)
        sim = self.replay(changed)
        r, replayed = self.update()
        self.assertEqual(replayed["VV-000001"], ("failed", "ERROR: Lost contact with Velmar Varud.", "lost-contact"))
        text = sim.text()
        self.assertIn("replay of unit 1 (VV-000001): frame %d from the tool differs from the recording (line %d): "
                      "expected IT.ReqErase, %d bytes: body " % (first_erase["n"], lines.index(first_erase) + 1,
                                                                first_erase["len"]), text)
        self.assertIn("; got IT.ReqErase, %d bytes: body " % first_erase["len"], text)
        self.assertIn("the instrument answers nothing more and leaves the bus", text)
        self.assertEqual(text.count("velmar-sim: replay of unit"), 1)  # once, on stderr

    def test_a_recording_that_is_not_one_is_refused(self):
        cases = [("empty", ""), ("not JSON", "hello\n"),
                 ("no arrival", '{"type":"recording","format":1}\n{"t":0,"unit":1,"type":"leave"}\n')]
        for name, text in cases:
            with self.subTest(name):
                path = os.path.join(self.state, "bad.vvrec")
                with open(path, "w") as f:
                    f.write(text)
                r = subprocess.run([cli_support.SIM, "--port", "0", "--replay", path],
                                               capture_output=True, text=True, timeout=10)
                self.assertEqual(r.returncode, 1)
                self.assertIn("velmar-sim: %s: " % path, r.stderr)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], *sys.argv[4:]], verbosity=2)
