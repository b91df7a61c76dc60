#!/usr/bin/env python3
"""What the command line installs where, end to end against velmar-sim on a free loopback port: an instrument
that already runs the image is left alone, an image older than an instrument's OS is refused, each unless
asked otherwise, alone and in a fleet. Every simulator is stopped by its pid; every run of the tool is
bounded in time.

usage: cli_install_e2e.py TOOL SIM WORKDIR
"""
import json
import os
import shutil
import subprocess
import sys
import unittest

import cli_support
from cli_support import HISTORY_FIELDS, LIMIT, CliCase, environment

cli_support.configure(*sys.argv[1:4])
SIGN_IMAGE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "sign-image")

CURRENT = ["--os-version", "150", "--os-build", "720"]  # what the embedded image holds
NEWER = ["--os-version", "160", "--os-build", "700"]
SENT = ("received Ctrl.ReqReboot", "received IT.ReqErase", "received IT.ReqXfrData")


class InstallCliTest(CliCase):
    def restart_sim(self, *args):
        self.stop_sims()
        return self.sim("--timing", "instant", *args)

    def test_current_and_older_alone(self):
        # (name, simulator options, tool options, exit code, result, reason, anything sent)
        cases = [
            ("current is left alone", CURRENT, [], 0, "skipped", "current", False),
            ("--reinstall sends it anyway", CURRENT, ["--reinstall"], 0, "done", "done", True),
            ("an older image is refused", NEWER, [], 1, "refused", "older-image", False),
            ("--allow-older installs it", NEWER, ["--allow-older"], 0, "done", "done", True),
            ("update firmware is never current", ["--start-in-update", "--update-version", "150",
                                                  "--update-build", "720"], [], 0, "done", "done", True),
        ]
        for name, sim_args, tool_args, code, result, reason, sent in cases:
            with self.subTest(name):
                sim = self.restart_sim(*sim_args)
                before = len(self.history())
                r = self.run_tool("update", "--yes", "--json", *tool_args)
                self.assertEqual(r.returncode, code, r.stdout[-2000:] + r.stderr)
                lines = self.json_lines(r.stdout)
                self.assertEqual(lines[0]["type"], "start")
                last = lines[-1]
                self.assertEqual((last["type"], last["result"], last["reason"], last["exit_code"]),
                                 ("result", result, reason, code))
                for line in SENT:
                    self.assertEqual(line in sim.text(), sent, line)
                history = self.history()
                self.assertEqual(len(history), before + 1)
                self.assertFields(history[-1], HISTORY_FIELDS)
                self.assertEqual((history[-1]["result"], history[-1]["reason"], history[-1]["text"]),
                                 (result, reason, last["text"]))
                if result == "refused":
                    self.assertIn("OS v1.50 (build 720)", last["text"])
                    self.assertIn("OS v1.60 (build 700)", last["text"])
                    self.assertIn(last["text"], r.stderr)
                    self.assertEqual(self.list_json()[0]["version"], "v1.60")

    def test_the_plan_says_what_happens_and_asks_nothing_when_nothing_is_sent(self):
        sim = self.restart_sim(*CURRENT)
        r = self.run_tool("update")  # no --yes and no terminal: refused only when something would be sent
        self.assertEqual(r.returncode, 2)
        self.assertIn("add --yes", r.stderr)
        r = self.run_tool("update", "--yes")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn(": already runs OS v1.50 (build 720) (image: embedded)", r.stdout)
        self.assertNotIn("received Ctrl.ReqReboot", sim.text())

    def test_a_fleet_of_current_older_and_updatable(self):
        # VV-000001 runs the image, VV-000002 a newer OS, VV-000003 an older one.
        sims = ["--instruments", "3", "--os-version", "1:150", "--os-build", "1:720", "--os-version", "2:160"]
        expected = {"VV-000001": ("skipped", "current"), "VV-000002": ("refused", "older-image"),
                    "VV-000003": ("done", "done")}
        sim = self.restart_sim(*sims)
        r = self.run_tool("update", "--all", "--yes")
        self.assertEqual(r.returncode, 1, r.stdout[-2000:] + r.stderr)
        self.assertRegex(r.stdout, r"\n  VV-000001 at \S+: already runs OS v1\.50 \(build 720\)\n")
        self.assertRegex(r.stdout, r"\n  VV-000002 at \S+: OS v1\.60 \(build 700\) -> OS v1\.50 \(build 720\): "
                                   r"refused")
        self.assertRegex(r.stdout, r"\nVV-000001\s+v1\.50 -> v1\.50\s+skipped\s")
        self.assertRegex(r.stdout, r"\nVV-000002\s+v1\.60 -> v1\.50\s+refused\s")
        self.assertRegex(r.stdout, r"\nVV-000003\s+v1\.40 -> v1\.50\s+updated\s")
        self.assertIn("VV-000002: ERROR: The image holds OS v1.50 (build 720)", r.stderr)
        for bus in ("1-1", "1-2"):
            self.assertNotIn("%s: received Ctrl.ReqReboot" % bus, sim.text())
        self.assertIn("1-3: received IT.ReqErase", sim.text())
        self.assertEqual({h["serial"]: (h["result"], h["reason"]) for h in self.history()}, expected)

        # Both asked for: every one gets the image; as JSON, with the summary's counts.
        sim = self.restart_sim(*sims)
        r = self.run_tool("update", "--all", "--yes", "--json", "--reinstall", "--allow-older")
        self.assertEqual(r.returncode, 0, r.stdout[-2000:] + r.stderr)
        lines = self.json_lines(r.stdout)
        self.assertEqual({l["serial"]: l["result"] for l in lines if l["type"] == "result"},
                         {s: "done" for s in expected})
        # Only the first two left alone: the summary counts them apart from the failures.
        sim = self.restart_sim(*sims[:6])
        r = self.run_tool("update", "--all", "--yes", "--json", "--allow-older")
        self.assertEqual(r.returncode, 0, r.stdout[-2000:] + r.stderr)
        summary = self.json_lines(r.stdout)[-1]
        self.assertEqual((summary["type"], summary["instruments"], summary["updated"], summary["skipped"],
                          summary["refused"], summary["failed"]), ("summary", 3, 2, 1, 0, 0))


    # --- image files checked before they are read whole ----------------------------------------------------

    def peak_memory_of(self, *args):
        """Runs the tool; its exit code, its stderr and its peak resident memory in KiB."""
        proc = subprocess.Popen([cli_support.TOOL, *args], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE, text=True, env=environment(self.port, self.state))
        try:
            err = proc.stderr.read()
        finally:
            proc.stderr.close()
        pid, status, usage = os.wait4(proc.pid, 0)
        proc.returncode = os.waitstatus_to_exitcode(status)
        return proc.returncode, err, usage.ru_maxrss

    def test_an_image_path_is_checked_before_the_file_is_read(self):
        for args in (["update", "--yes", "--image", ""], ["image-info", ""]):
            with self.subTest(args=args):
                r = self.run_tool(*args)
                self.assertEqual(r.returncode, 2, r.stderr)
                self.assertIn("the path is empty", r.stderr)
        with open(os.environ["VELMAR_TEST_IMAGE"], "rb") as f:
            image = f.read()
        # A sparse 2 GiB file that starts as the image does, and the image with one byte more: both are
        # larger than their region table says, and refused without being read.
        cases = {"2 GiB": (image[:32], 2 << 30), "one byte more": (image + b"\0", len(image) + 1),
                 "2 GiB of nothing": (b"", 2 << 30)}
        for name, (head, size) in cases.items():
            path = os.path.join(self.state, name.replace(" ", "-") + ".bin")
            with open(path, "wb") as f:
                f.write(head)
                f.truncate(size)
            for command in (["image-info", path], ["update", "--yes", "--image", path]):
                with self.subTest(name, command=command[0]):
                    code, err, peak = self.peak_memory_of(*command)
                    self.assertEqual(code, 4, err)
                    self.assertIn("ERROR: Resource CAB-file does not validate.", err)
                    self.assertLess(peak, 200 * 1024)  # KiB: far below the file's size


    # --- signed image files ---------------------------------------------------------------------------------

    def make_key(self, name):
        """A key pair made now by minisign, without a password: (public key file, secret key file, key id)."""
        pub, key = os.path.join(self.state, name + ".pub"), os.path.join(self.state, name + ".key")
        subprocess.run(["minisign", "-G", "-W", "-p", pub, "-s", key], check=True, capture_output=True,
                       timeout=LIMIT)
        with open(pub) as f:
            key_id = f.readline().split()[-1]
        return pub, key, key_id

    def signed_copy(self, name, key, comment="velmar-update test image"):
        path = os.path.join(self.state, name)
        shutil.copyfile(os.environ["VELMAR_TEST_IMAGE"], path)
        subprocess.run(["minisign", "-S", "-W", "-s", key, "-m", path, "-t", comment], check=True,
                       capture_output=True, timeout=LIMIT)
        return path

    def test_signed_image_files(self):
        pub, key, key_id = self.make_key("maker")
        other_pub, other_key, other_id = self.make_key("stranger")
        good = self.signed_copy("good.bin", key)
        unsigned = self.signed_copy("unsigned.bin", key)
        os.remove(unsigned + ".minisig")
        unknown = self.signed_copy("unknown.bin", other_key)
        edited = self.signed_copy("edited.bin", key)
        with open(edited, "r+b") as f:  # a byte of the data region, which no container check covers
            f.seek(5_000_000)
            byte = f.read(1)
            f.seek(5_000_000)
            f.write(bytes([byte[0] ^ 1]))
        comment = self.signed_copy("comment.bin", key)
        with open(comment + ".minisig") as f:
            text = f.read()
        with open(comment + ".minisig", "w") as f:
            f.write(text.replace("trusted comment: velmar-update test image", "trusted comment: velmar-update v9.99"))
        trust = ["--trusted-key", pub]

        # (name, file, tool options, exit code, reason of a refusal, a text of stderr)
        cases = [
            ("good", good, trust, 0, None, None),
            ("no signature", unsigned, trust, 4, "unsigned", "is not signed: there is no %s.minisig" % unsigned),
            ("unknown key", unknown, trust, 4, "untrusted-key", "signed by the key %s, which this tool does not "
                                                                 "trust" % other_id),
            ("edited file", edited, trust, 4, "bad-signature", "does not match %s: the file was changed" % edited),
            ("edited trusted comment", comment, trust, 4, "bad-signature", "The trusted comment of %s.minisig was "
                                                                           "changed" % comment),
            ("no key trusted", good, [], 4, "untrusted-key", "signed by the key %s" % key_id),
            ("unsigned allowed", unsigned, trust + ["--allow-unsigned"], 0, None, None),
            ("unknown key allowed", unknown, ["--allow-unsigned"], 0, None, None),
            ("edited never allowed", edited, trust + ["--allow-unsigned"], 4, "bad-signature", "does not match"),
            ("the stranger's key trusted", unknown, ["--trusted-key", other_pub, "--trusted-key", pub], 0, None, None),
        ]
        for name, path, args, code, reason, text in cases:
            with self.subTest(name):
                sim = self.restart_sim()
                before = len(self.history())
                r = self.run_tool("update", "--yes", "--json", "--image", path, *args)
                self.assertEqual(r.returncode, code, r.stdout[-2000:] + r.stderr)
                lines = self.json_lines(r.stdout)
                if code:
                    self.assertEqual(len(lines), 1)
                    self.assertEqual((lines[0]["result"], lines[0]["reason"], lines[0]["exit_code"]),
                                     ("refused", reason, 4))
                    self.assertIn(text, lines[0]["text"])
                    self.assertIn(text, r.stderr)
                    self.assertNotIn("received Ctrl.ReqReboot", sim.text())
                    self.assertEqual(len(self.history()), before)
                    continue
                start = lines[0]
                allowed = "--allow-unsigned" in args
                self.assertEqual(start["unsigned_allowed"], allowed)
                self.assertEqual(start["signature"], {unsigned: "unsigned", unknown: "untrusted"}[path]
                                 if allowed else "signed")
                self.assertEqual(lines[-1]["result"], "done")
                record = self.history()[-1]
                self.assertEqual(record["image_key_id"], "unsigned" if allowed else start["key_id"])
                if path == good:
                    self.assertEqual((start["key_id"], start["trusted_comment"]),
                                     (key_id, "velmar-update test image"))
        # The plan says what is installed.
        self.restart_sim()
        r = self.run_tool("update", "--yes", "--image", unsigned, "--allow-unsigned")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("(image: %s, UNSIGNED, with --allow-unsigned)" % unsigned, r.stdout)
        # A key file that is not a key is the user's mistake.
        r = self.run_tool("update", "--yes", "--image", good, "--trusted-key", good + ".minisig")
        self.assertEqual(r.returncode, 2, r.stderr)
        self.assertIn("is not a minisign public key", r.stderr)

    def test_image_info_shows_the_signature(self):
        pub, key, key_id = self.make_key("maker")
        good = os.path.join(self.state, "good.bin")
        shutil.copyfile(os.environ["VELMAR_TEST_IMAGE"], good)
        r = subprocess.run([SIGN_IMAGE, key, good, "release 1.50"], capture_output=True, text=True, timeout=LIMIT)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("Signed and checked: %s.minisig" % good, r.stdout)
        r = self.run_tool("image-info", good, "--trusted-key", pub)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("Signature:      good, by the trusted key %s\n" % key_id, r.stdout)
        self.assertIn("Trusted comment: release 1.50\n", r.stdout)
        cases = [([], "untrusted", 0), (["--trusted-key", pub], "signed", 0)]
        for args, state, code in cases:
            with self.subTest(state):
                r = self.run_tool("image-info", good, "--json", *args)
                self.assertEqual(r.returncode, code, r.stderr)
                signature = json.loads(r.stdout)["signature"]
                self.assertEqual((signature["state"], signature["key_id"], signature["trusted_comment"]),
                                 (state, key_id, "release 1.50"))
        with open(good, "r+b") as f:
            f.seek(-1, os.SEEK_END)
            last = f.read(1)
            f.seek(-1, os.SEEK_END)
            f.write(bytes([last[0] ^ 0x80]))
        r = self.run_tool("image-info", good, "--json", "--trusted-key", pub)
        self.assertEqual(r.returncode, 4, r.stderr)
        self.assertEqual(json.loads(r.stdout)["signature"]["state"], "mismatch")
        os.remove(good + ".minisig")
        r = self.run_tool("image-info", good, "--json")
        self.assertEqual(json.loads(r.stdout)["signature"]["state"], "unsigned")
        r = self.run_tool("image-info", "--json")  # the embedded image needs none
        self.assertNotIn("signature", json.loads(r.stdout))


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v", *sys.argv[4:]])
