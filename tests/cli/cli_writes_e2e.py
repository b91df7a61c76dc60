#!/usr/bin/env python3
"""What the tool writes never costs an update: with a file-size limit, on a small full file system and with a
read-only state folder, an update ends on its own text, the history line is written where it can be, and a
log that stops is told once, in a warning of the tool's own that names the real cause.

The small file system is a tmpfs mounted in a mount namespace of the run's own (unshare), so nothing is left
mounted; without unshare the test is skipped.

usage: cli_writes_e2e.py TOOL SIM WORKDIR
"""
import json
import os
import resource
import shutil
import subprocess
import sys
import tempfile
import unittest

import cli_support
from cli_support import LIMIT, CliCase, environment

cli_support.configure(*sys.argv[1:4])
TOOL = cli_support.TOOL
DONE = "Update completed successfully."


def unshare_prefix():
    """The command that runs a shell in a mount namespace of its own, or None when there is none to have."""
    unshare = shutil.which("unshare")
    if unshare is None:
        return None
    prefix = [unshare, "-m"] if os.geteuid() == 0 else [unshare, "-r", "-m"]
    if subprocess.run(prefix + ["true"], capture_output=True).returncode != 0:
        return None
    return prefix


class WritesTest(CliCase):
    def assertEndedOnItsOwn(self, r, history):
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertEqual(r.stdout.splitlines()[-1], DONE)
        self.assertNotIn("LOG ERROR", r.stdout + r.stderr)
        if history is not None:
            self.assertEqual([line["text"] for line in history], [DONE])

    def test_a_file_size_limit_stops_the_log_not_the_update(self):
        self.sim()
        limit = 100 * 1024

        def limited():
            resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))

        r = subprocess.run([TOOL, "update", "--yes"], capture_output=True, text=True, timeout=LIMIT,
                           env=environment(self.port, self.state), preexec_fn=limited)
        self.assertEndedOnItsOwn(r, self.history())
        self.assertEqual(r.stderr.count("velmar-update: warning: the log"), 1, r.stderr)
        self.assertIn("stopped: File too large (the file-size limit of this process)", r.stderr)
        folder = os.path.join(self.state, "velmar-update")
        for name in os.listdir(folder):
            self.assertLessEqual(os.path.getsize(os.path.join(folder, name)), limit, name)

    def run_in_namespace(self, script, *args):
        prefix = unshare_prefix()
        if prefix is None:
            self.skipTest("no mount namespace to be had (unshare)")
        return subprocess.run(prefix + ["sh", "-c", script, "sh", TOOL, *args], capture_output=True, text=True,
                              timeout=LIMIT, env=environment(self.port, self.state))

    def test_a_small_full_disk_keeps_room_for_the_history(self):
        # 2 MiB, of which 1.25 MiB are taken; the verbose log (every frame's bytes) would take the rest.
        self.sim()
        disk = os.path.join(self.state, "disk")
        saved = os.path.join(self.state, "saved")
        os.makedirs(disk)
        os.makedirs(saved)
        script = ('mount -t tmpfs -o size=2m velmar-test "$2" && head -c 1310720 /dev/zero > "$2/filler" && '
                  'XDG_STATE_HOME="$2" timeout 50 "$1" update --yes --verbose 2>"$3/stderr"; rc=$?; '
                  'cp "$2"/velmar-update/* "$3"; exit $rc')
        r = self.run_in_namespace(script, disk, saved)
        with open(os.path.join(saved, "stderr")) as f:
            r.stderr = f.read()
        with open(os.path.join(saved, "history.jsonl")) as f:
            history = [json.loads(line) for line in f if line.strip()]
        self.assertEndedOnItsOwn(r, history)
        self.assertEqual(r.stderr.count("velmar-update: warning: the log"), 1)
        self.assertIn("stopped: less than 512 KiB is free on its disk", r.stderr)
        logs = [name for name in os.listdir(saved) if name.endswith(".log")]
        with open(os.path.join(saved, logs[0])) as f:
            self.assertIn("--- the log stops here: less than 512 KiB is free on its disk", f.read())

    def test_a_read_only_state_folder_is_named_as_such(self):
        # A read-only mount, and a folder its user may not write to (as root: run as nobody).
        folder = os.path.join(self.state, "velmar-update")
        os.makedirs(folder)
        os.chmod(self.state, 0o755)
        cases = [("read-only mount", "Read-only file system")]
        setpriv = shutil.which("setpriv")
        if os.geteuid() != 0 or setpriv:
            cases.append(("no write permission", "Permission denied"))
        for name, cause in cases:
            with self.subTest(name):
                for sim in self.sims:
                    sim.stop()
                self.sims.clear()
                self.sim()
                if name == "read-only mount":
                    script = 'mount --bind "$2" "$2" && mount -o remount,ro,bind "$2" && exec "$1" update --yes'
                    r = self.run_in_namespace(script, folder)
                else:
                    state = self.state
                    if os.geteuid() == 0:
                        # nobody must reach the folder, wherever the tests' own folder lies.
                        state = self.reachable_state()
                        folder = os.path.join(state, "velmar-update")
                        os.makedirs(folder)
                    os.chmod(folder, 0o555)
                    r = self.run_as_user(state)
                    os.chmod(folder, 0o755)
                self.assertEndedOnItsOwn(r, None)
                self.assertIn("velmar-update: no log file: %s/velmar-update-" % folder, r.stderr)
                self.assertIn("velmar-update: warning: the update is not recorded in the history: "
                              "%s/history.jsonl: %s\n" % (folder, cause), r.stderr)
                self.assertEqual(r.stderr.count(cause), 2, r.stderr)
                self.assertEqual(os.listdir(folder), [])

    def test_a_state_folder_its_user_may_not_reach_is_named_as_such(self):
        # A folder on the way to the state folder that the user may not enter: the update still ends on its
        # own text, and the log's warning names the cause.
        if os.geteuid() == 0 and not shutil.which("setpriv"):
            self.skipTest("needs setpriv to run as another user")
        closed = tempfile.mkdtemp(prefix="velmar-closed-")
        self.addCleanup(shutil.rmtree, closed, ignore_errors=True)
        state = os.path.join(closed, "state")
        os.makedirs(os.path.join(state, "velmar-update"))
        os.chmod(closed, 0o700 if os.geteuid() == 0 else 0o000)
        self.addCleanup(os.chmod, closed, 0o700)
        self.sim()
        r = self.run_as_user(state)
        self.assertEndedOnItsOwn(r, None)
        self.assertIn("velmar-update: no log file: ", r.stderr)
        self.assertIn("Permission denied", r.stderr)

    def reachable_state(self):
        state = tempfile.mkdtemp(prefix="velmar-writes-")
        self.addCleanup(shutil.rmtree, state, ignore_errors=True)
        os.chmod(state, 0o755)
        return state

    def run_as_user(self, state):
        # As root the tool runs as nobody, for whom permissions hold.
        command = [TOOL, "update", "--yes"]
        if os.geteuid() == 0:
            command = [shutil.which("setpriv"), "--reuid=nobody", "--regid=nogroup", "--clear-groups"] + command
        return subprocess.run(command, capture_output=True, text=True, timeout=LIMIT,
                              env=environment(self.port, state), cwd="/")


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], *sys.argv[4:]], verbosity=2)
