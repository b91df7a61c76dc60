#!/usr/bin/env python3
"""The command line end to end: the real velmar-update against velmar-sim on a free loopback port, with no
display and no session bus. Every simulator is stopped by its pid; every run of the tool is bounded in time.

usage: cli_e2e.py TOOL SIM WORKDIR
"""
import json
import os
import pty
import signal
import subprocess
import sys
import time
import unittest

import cli_support
from cli_support import HISTORY_FIELDS, LIMIT, CliCase, environment

cli_support.configure(*sys.argv[1:4])
TOOL = cli_support.TOOL

EMBEDDED_VERSION = "v1.50"
PROGRESS_FIELDS = {"phase": str, "percent": int, "bytes": int, "total": int, "rate": (int, float)}
RESULT_FIELDS = {"result": str, "exit_code": int, "text": str, "duration_s": (int, float), "serial": str,
                 "location": str}


class CliTest(CliCase):
    # --- list -------------------------------------------------------------------------------------------

    def test_list_none_one_two_and_update_firmware(self):
        r = self.run_tool("list")
        self.assertEqual(r.returncode, 0)
        self.assertIn("No Velmar Varud found.", r.stdout)
        self.assertEqual(self.list_json(), [])

        one = self.sim()
        items = self.list_json()
        self.assertEqual([(i["serial"], i["firmware"], i["version"], i["build"], i["image_newer"]) for i in items],
                         [("VV-000001", "os", "v1.40", 700, True)])
        self.assertTrue(items[0]["location"].startswith("usbip:127.0.0.1:%d/" % self.port))
        r = self.run_tool("list")
        self.assertRegex(r.stdout, r"serial VV-000001  OS v1.40 \(build 700\)  newer image: yes")
        one.stop()
        self.sims.remove(one)

        self.sim("--instruments", "2", "--os-version", "150", "--os-build", "720")
        items = self.list_json()
        self.assertEqual(sorted((i["serial"], i["image_newer"]) for i in items),
                         [("VV-000001", False), ("VV-000002", False)])

        self.sim("--start-in-update")
        items = self.list_json()
        self.assertEqual(len(items), 1)
        self.assertEqual(items[0]["firmware"], "update")
        self.assertIsNone(items[0]["image_newer"])

    # One of two is held by another program for good: after its window for being asked again (20 s for each
    # run of the tool, hence a test for each), list and update --all name it with why and end non-zero; update
    # alone updates nothing silently either.

    def test_an_attached_instrument_that_cannot_be_identified_is_named_by_list(self):
        self.sim("--instruments", "2", "--fault", "2:held-open")
        r = self.run_tool("list", "--json")
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertEqual([i["serial"] for i in json.loads(r.stdout)], ["VV-000001"])
        self.assertRegex(r.stderr, r"ERROR: 1 attached USB device could not be identified: usbip:\S+ "
                                   r"\(held by another program\)\.")

    def test_an_attached_instrument_that_cannot_be_identified_stops_update_all(self):
        self.sim("--instruments", "2", "--fault", "2:held-open")
        r = self.run_tool("update", "--all", "--yes")
        self.assertEqual(r.returncode, 3, r.stderr)
        self.assertIn("(held by another program). Unplug them, or name the ones to update with --serial.",
                      r.stderr)

    def test_an_attached_instrument_that_cannot_be_identified_is_named_by_update(self):
        # update without --serial updates the one it can use and says that the other is unusable.
        self.sim("--instruments", "2", "--fault", "2:held-open")
        r = self.run_tool("update", "--yes")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertRegex(r.stderr, r"velmar-update: other instruments are attached but cannot be used: 1 "
                                   r"attached USB device could not be identified: usbip:\S+ "
                                   r"\(held by another program\)\.")

    # --- update -----------------------------------------------------------------------------------------

    def test_whole_update_with_json_lines_and_history(self):
        sim = self.sim()
        r = self.run_tool("update", "--yes", "--json")
        self.assertEqual(r.returncode, 0, r.stderr)
        lines = self.json_lines(r.stdout)
        self.assertEqual(lines[0]["type"], "start")
        self.assertEqual((lines[0]["from"], lines[0]["to"], lines[0]["firmware"]), ("v1.40", EMBEDDED_VERSION, "os"))
        types = {line["type"] for line in lines}
        self.assertLessEqual(types, {"start", "status", "message", "progress", "result"})
        for line in lines:
            if line["type"] == "progress":
                self.assertFields(line, PROGRESS_FIELDS)
            elif line["type"] in ("message", "status"):
                self.assertIsInstance(line["text"], str)
        messages = [line["text"] for line in lines if line["type"] == "message"]
        self.assertEqual(messages[-1], "Update completed successfully.")
        self.assertIn("Sending update...", messages)
        self.assertTrue(any(line["type"] == "progress" and line["percent"] == 100 for line in lines))
        result = lines[-1]
        self.assertFields(result, RESULT_FIELDS)
        self.assertEqual((result["result"], result["exit_code"], result["serial"]), ("done", 0, "VV-000001"))
        self.assertIn("on the bus running the OS v1.50 build 720", sim.text())
        self.assertEqual(self.list_json()[0]["version"], "v1.50")

        history = self.history()
        self.assertEqual(len(history), 1)
        self.assertFields(history[0], HISTORY_FIELDS)
        self.assertEqual((history[0]["version_before"], history[0]["version_after"], history[0]["result"],
                          history[0]["image_source"]), ("v1.40", "v1.50", "done", "embedded"))
        r = self.run_tool("history", "--json")
        self.assertEqual(json.loads(r.stdout), history)

    def test_plain_progress_without_a_terminal(self):
        self.sim()
        r = self.run_tool("update", "--yes")
        self.assertEqual(r.returncode, 0, r.stderr)
        lines = r.stdout.splitlines()
        sending = [line for line in lines if line.startswith("Sending update... ")]
        self.assertEqual(sending, ["Sending update... %d%%" % p for p in range(0, 101, 10)])
        self.assertEqual(lines[-1], "Update completed successfully.")
        self.assertNotIn("\r", r.stdout)

    def test_serial_right_wrong_and_ambiguity(self):
        sim = self.sim("--instruments", "2")
        r = self.run_tool("update", "--yes")
        self.assertEqual(r.returncode, 2)
        self.assertIn("VV-000001", r.stderr)
        self.assertIn("VV-000002", r.stderr)
        r = self.run_tool("update", "--yes", "--serial", "VV-999999", "--json")
        self.assertEqual(r.returncode, 3)
        self.assertEqual(self.json_lines(r.stdout)[-1]["exit_code"], 3)
        self.assertNotIn("received", sim.text())
        r = self.run_tool("update", "--yes", "--serial", "VV-000002")
        self.assertEqual(r.returncode, 0, r.stderr)
        versions = {i["serial"]: i["version"] for i in self.list_json()}
        self.assertEqual(versions, {"VV-000001": "v1.40", "VV-000002": "v1.50"})

    def test_no_instrument_and_no_terminal_without_yes(self):
        r = self.run_tool("update", "--yes")
        self.assertEqual(r.returncode, 3)
        self.assertIn("ERROR: No Velmar Varud connected.", r.stderr)
        sim = self.sim()
        r = self.run_tool("update")
        self.assertEqual(r.returncode, 2)
        self.assertIn("--yes", r.stderr)
        self.assertNotIn("received", sim.text())

    def test_confirmation_on_a_terminal(self):
        sim = self.sim()
        # A terminal on stdin: the tool asks, and "n" changes nothing.
        master, slave = pty.openpty()
        try:
            proc = subprocess.Popen([TOOL, "update"], stdin=slave, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                    text=True, env=environment(self.port, self.state))
            os.write(master, b"n\n")
            out, err = proc.communicate(timeout=LIMIT)
        finally:
            os.close(master)
            os.close(slave)
        self.assertIn("Update now? [y/N]", err)
        self.assertIn("OS v1.40 -> OS v1.50", out)
        self.assertEqual(proc.returncode, 5)
        self.assertNotIn("received Ctrl.QryVersion\n", sim.text())

    def test_usage_errors(self):
        for args in (["frobnicate"], ["update", "--bogus"], ["list", "extra"], ["image-info", "a", "b"]):
            r = self.run_tool(*args)
            self.assertEqual(r.returncode, 2, args)
            self.assertTrue(r.stderr, args)
        for args in (["--help"], ["list", "--help"], ["update", "--help"], ["image-info", "--help"],
                     ["history", "--help"]):
            r = self.run_tool(*args)
            self.assertEqual(r.returncode, 0, args)
            self.assertIn("Exit codes:", r.stdout)
        r = self.run_tool("--version")
        self.assertEqual(r.returncode, 0)
        self.assertRegex(r.stdout, r"^velmar-update \d+\.\d+")

    # --- image files ------------------------------------------------------------------------------------

    def write_image(self, name, data):
        path = os.path.join(self.state, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def embedded_image(self):
        # The embedded image written out: the region table's last region ends at the end of the image.
        r = self.run_tool("image-info", "--json")
        self.assertEqual(r.returncode, 0, r.stderr)
        info = json.loads(r.stdout)
        return info

    def test_image_files(self):
        info = self.embedded_image()
        self.assertEqual(info["version"], EMBEDDED_VERSION)
        self.assertEqual(info["code"]["name"], "CODE")
        self.assertEqual(len(info["sha256"]), 64)
        # The image's bytes come from the test's own copy of the built image.
        with open(os.environ["VELMAR_TEST_IMAGE"], "rb") as f:
            image = f.read()
        self.assertEqual(len(image), info["size"])
        good = self.write_image("good.bin", image)
        r = self.run_tool("image-info", good, "--json")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(json.loads(r.stdout)["sha256"], info["sha256"])

        changed = bytearray(image)
        changed[info["code"]["offset"] + 0x20 + 100] ^= 0x01  # a byte inside the CODE section's data
        cases = {
            "missing": (os.path.join(self.state, "nothing.bin"), "No such file or directory"),
            "a directory": (self.state, "not a regular file"),
            "empty": (self.write_image("empty.bin", b""), "the file is empty"),
            "truncated": (self.write_image("short.bin", image[:len(image) // 2]),
                          "ERROR: Resource CAB-file does not validate."),
            "one byte changed": (self.write_image("changed.bin", bytes(changed)),
                                 "ERROR: OS BinFile seems broken. Checksum does not match."),
        }
        sim = self.sim()
        for name, (path, text) in cases.items():
            with self.subTest(name):
                r = self.run_tool("image-info", path)
                self.assertEqual(r.returncode, 4)
                self.assertIn(text, r.stderr)
                r = self.run_tool("update", "--yes", "--image", path)
                self.assertEqual(r.returncode, 4)
                self.assertIn(text, r.stderr)
        self.assertNotIn("received", sim.text())  # nothing was sent for a bad image

        r = self.run_tool("update", "--yes", "--image", good, "--json", "--allow-unsigned")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(self.history()[-1]["image_source"], good)
        self.assertEqual(self.history()[-1]["image_sha256"], info["sha256"])

    # --- interruption -----------------------------------------------------------------------------------

    def start_update(self):
        proc = subprocess.Popen([TOOL, "update", "--yes", "--json"], stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                env=environment(self.port, self.state))
        return proc

    def wait_for_line(self, proc, predicate):
        deadline = time.monotonic() + LIMIT
        for line in proc.stdout:
            if predicate(json.loads(line)):
                return True
            if time.monotonic() > deadline:
                break
        return False

    def update_stopped_at(self, text, signum=None):
        """Starts an update and, once it says `text`, sends it `signum`, or presses Ctrl-C twice where there is
        none; returns its exit code, its stdout and all it wrote on stderr."""
        proc = self.start_update()
        try:
            self.assertTrue(self.wait_for_line(proc, lambda l: l.get("text") == text))
            if signum is None:
                out, err = cli_support.interrupt_twice_and_wait(proc)
            else:
                proc.send_signal(signum)
                out, err = proc.communicate(timeout=LIMIT)
        finally:
            proc.kill()
        return proc.returncode, out, err

    def test_ctrl_c_once_goes_on_twice_stops(self):
        self.sim()
        code, out, err = self.update_stopped_at("Freeing space for update...", signal.SIGINT)
        self.assertEqual(code, 0, err)
        self.assertIn("Press Ctrl-C again within 5 seconds to stop.", err)
        self.assertEqual(self.json_lines(out)[-1]["result"], "done")

        self.stop_sims()
        # Stopped while the instrument reboots into its update firmware (2 s off the bus): it stays there.
        self.sim("--reboot-delay-ms", "2000")
        code, out, err = self.update_stopped_at("Rebooting to update mode...")
        self.assertEqual(code, 5, err)
        self.assertIn("Press Ctrl-C again within 5 seconds to stop.", err)
        self.assertEqual(self.json_lines(out)[-1]["result"], "interrupted")
        self.assertEqual(self.history()[-1]["result"], "interrupted")
        deadline = time.monotonic() + LIMIT
        while time.monotonic() < deadline and [i["firmware"] for i in self.list_json()] != ["update"]:
            time.sleep(0.1)
        self.assertEqual(self.list_json()[0]["firmware"], "update")

        # A later update brings it back from its update firmware.
        r = self.run_tool("update", "--yes")
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertEqual(self.list_json()[0]["firmware"], "os")
        self.assertEqual(self.list_json()[0]["version"], "v1.50")

    def test_sigterm_stops(self):
        self.sim()
        code, _, err = self.update_stopped_at("Freeing space for update...", signal.SIGTERM)
        self.assertEqual(code, 5, err)

    def test_a_closed_output_or_terminal_does_not_stop_the_update(self):
        # The reader of --json goes away after three lines (`| head -n 3`), or the terminal hangs up (an SSH
        # session dropped): the update goes on to its end, its outcome in the history and the log.
        for how in ("pipe", "hang-up"):
            with self.subTest(how):
                self.stop_sims()
                self.sim()
                before = len(self.history())
                proc = self.start_update()
                try:
                    if how == "pipe":
                        for _ in range(3):
                            proc.stdout.readline()
                        proc.stdout.close()
                    else:
                        self.assertTrue(self.wait_for_line(
                            proc, lambda l: l.get("text") == "Freeing space for update..."))
                        proc.send_signal(signal.SIGHUP)
                        proc.stdout.close()  # the terminal is gone
                    proc.stderr.close()  # nothing reads the errors either
                    proc.wait(timeout=LIMIT)
                finally:
                    proc.kill()
                self.assertEqual(proc.returncode, 0)
                records = self.history()
                self.assertEqual(len(records), before + 1)
                self.assertEqual((records[-1]["result"], records[-1]["text"]),
                                 ("done", "Update completed successfully."))
                self.assertIn("update done (done)", self.last_log())

    def last_log(self):
        folder = os.path.join(self.state, "velmar-update")
        logs = sorted(f for f in os.listdir(folder) if f.endswith(".log"))
        with open(os.path.join(folder, logs[-1])) as f:
            return f.read()

    def test_an_image_file_changed_during_the_update_changes_nothing(self):
        # What is sent and recorded is the file as it was read before anything was sent: truncating or
        # rewriting it meanwhile neither crashes the tool nor changes the update.
        info = self.embedded_image()
        with open(os.environ["VELMAR_TEST_IMAGE"], "rb") as f:
            image = f.read()
        for how in ("truncated", "rewritten"):
            with self.subTest(how):
                self.stop_sims()
                self.sim()
                path = self.write_image("changing.bin", image)
                proc = subprocess.Popen([TOOL, "update", "--yes", "--json", "--allow-unsigned", "--image", path],
                                        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, text=True, env=environment(self.port, self.state))
                try:
                    self.assertTrue(self.wait_for_line(proc, lambda l: l.get("text") == "Freeing space for update..."))
                    with open(path, "r+b") as f:
                        if how == "truncated":
                            f.truncate(4096)
                        else:
                            f.write(bytes(len(image)))
                    out, err = proc.communicate(timeout=LIMIT)
                finally:
                    proc.kill()
                self.assertEqual(proc.returncode, 0, err)
                self.assertEqual(self.json_lines(out)[-1]["result"], "done")
                self.assertEqual(self.history()[-1]["image_sha256"], info["sha256"])
                self.assertEqual(self.list_json()[0]["version"], EMBEDDED_VERSION)

    def test_each_ending_has_its_text_and_reason(self):
        # A pulled cable ends as the window says it, a refusal and a version mismatch with their own words.
        cases = [
            ("pull:IT.ReqXfrData:50", "ERROR: Lost contact with Velmar Varud.", "lost-contact"),
            ("pull:IT.ReqErase:20", "ERROR: Lost contact with Velmar Varud.", "lost-contact"),
            ("pull:IT.ReqXfrEnd:1", "ERROR: Lost contact with Velmar Varud.", "lost-contact"),
            ("refuse:IT.ReqErase:3", "ERROR: Synth refused to erase block 2 (result 1).", "refused"),
            ("no-update-mode", "ERROR: Synth is still not in update mode after reboot.", "not-in-update-mode"),
        ]
        for fault, text, reason in cases:
            with self.subTest(fault):
                self.stop_sims()
                self.sim("--fault", fault)
                r = self.run_tool("update", "--yes", "--json")
                self.assertEqual(r.returncode, 1, r.stderr)
                result = self.json_lines(r.stdout)[-1]
                self.assertEqual((result["result"], result["text"], result["reason"]), ("failed", text, reason))
                self.assertEqual(self.history()[-1]["text"], text)
                # Every text the user was shown is in the log as well.
                self.assertIn(text, self.last_log())

    def test_a_fleets_log_names_the_instrument_of_every_line(self):
        # Two instruments at once, the second refusing an erase: the lines of their engines, transfers and
        # ports can be told apart, and the refusal the user read is in the log.
        self.sim("--instruments", "2", "--fault", "2:refuse:IT.ReqErase:3")
        r = self.run_tool("update", "--all", "--yes")
        self.assertEqual(r.returncode, 1, r.stderr)
        log = self.last_log()
        for who in ("engine", "transfer", "display", "port"):
            for serial in ("VV-000001", "VV-000002"):
                self.assertRegex(log, r"\] %s %s(:| open:| closed:)" % (who, serial))
            self.assertNotRegex(log, r"\] %s(:| open:| closed:)" % who)
        self.assertIn("ERROR: Synth refused to erase block 2 (result 1).", log)

    # --- history ----------------------------------------------------------------------------------------

    def new_history(self):
        """Makes the state folder; returns where its history goes and a sound record's line (every field "x" or 1)."""
        folder = os.path.join(self.state, "velmar-update")
        os.makedirs(folder)
        path = os.path.join(folder, "history.jsonl")
        record = {k: ("x" if v is str else 1) for k, v in HISTORY_FIELDS.items()}
        return path, json.dumps(record) + "\n"

    def test_history_with_a_torn_line_and_unwritable(self):
        path, record = self.new_history()
        with open(path, "w") as f:
            f.write(record)
            f.write('{"start": "2026-12-15T10:00:00Z", "end": "20\n')  # torn by a crash
            f.write("something else\n")
        r = self.run_tool("history", "--json")
        self.assertEqual(r.returncode, 0)
        self.assertEqual(len(json.loads(r.stdout)), 1)
        self.assertEqual(r.stderr.count("skipped"), 2)

        # A history that cannot be written (here a folder where the file should be, which stops root too)
        # never stops an update; the tool says so once.
        os.rename(path, path + ".old")
        os.mkdir(path)
        self.sim()
        r = self.run_tool("update", "--yes")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stderr.count("not recorded in the history"), 1)
        if os.geteuid() != 0:
            os.rmdir(path)
            os.rename(path + ".old", path)
            os.chmod(path, 0o444)
            self.stop_sims()
            self.sim()
            r = self.run_tool("update", "--yes")
            os.chmod(path, 0o644)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(r.stderr.count("not recorded in the history"), 1)

    def test_history_that_is_torn_a_fifo_a_link_or_unreadable(self):
        path, record = self.new_history()
        # A last line torn by a full disk does not swallow the next record.
        with open(path, "w") as f:
            f.write(record + '{"start": "2026-12-15T10:00:00Z", "en')
        self.sim()
        r = self.run_tool("update", "--yes")
        self.assertEqual(r.returncode, 0, r.stderr)
        r = self.run_tool("history", "--json")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual([x["result"] for x in json.loads(r.stdout)], ["x", "done"])
        self.assertEqual(r.stderr.count("skipped"), 1)

        # A FIFO or a symbolic link at the history's path never blocks the update nor is followed; it is
        # reported, and `history` ends with an error.
        os.rename(path, path + ".old")
        other = os.path.join(self.state, "other.jsonl")
        with open(other, "w") as f:
            f.write("")
        for kind in ("fifo", "link"):
            with self.subTest(kind):
                if kind == "fifo":
                    os.mkfifo(path)
                else:
                    os.symlink(other, path)
                r = self.run_tool("update", "--yes")
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(r.stderr.count("not recorded in the history"), 1, r.stderr)
                r = self.run_tool("history")
                self.assertNotEqual(r.returncode, 0)
                self.assertNotIn("No update recorded.", r.stdout)
                self.assertIn("cannot be read", r.stderr)
                os.unlink(path)
        with open(other) as f:
            self.assertEqual(f.read(), "")
        if os.geteuid() != 0:
            os.rename(path + ".old", path)
            os.chmod(path, 0)
            r = self.run_tool("history")
            os.chmod(path, 0o644)
            self.assertNotEqual(r.returncode, 0)
            self.assertIn("cannot be read", r.stderr)

    def test_state_folder_from_an_unset_empty_or_relative_environment(self):
        # XDG_STATE_HOME unset, empty or relative: the log and the history both go to $HOME/.local/state, and
        # a relative one is never taken from the working folder.
        self.sim()
        home = os.path.join(self.state, "home")
        for value in (None, "", "relative/state"):
            with self.subTest(xdg=value):
                env = environment(self.port, self.state)
                env["HOME"] = home
                if value is None:
                    del env["XDG_STATE_HOME"]
                else:
                    env["XDG_STATE_HOME"] = value
                r = subprocess.run([TOOL, "update", "--yes"], stdin=subprocess.DEVNULL, capture_output=True,
                                   text=True, timeout=LIMIT, env=env, cwd=self.state)
                self.assertEqual(r.returncode, 0, r.stderr)
                folder = os.path.join(home, ".local", "state", "velmar-update")
                self.assertTrue(any(f.endswith(".log") for f in os.listdir(folder)))
                self.assertTrue(os.path.exists(os.path.join(folder, "history.jsonl")))
                self.assertFalse(os.path.exists(os.path.join(self.state, "relative")))


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v", *sys.argv[4:]])
