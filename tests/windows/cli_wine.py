#!/usr/bin/env python3
"""The Windows program's command line under Wine against velmar-sim of the Linux build on a free loopback
port: the same texts, JSON and exit codes as the Linux program gives against the same simulator. Every
simulator and every run of a program is bounded in time and stopped by its pid.

usage: cli_wine.py WINDOWS_TOOL LINUX_TOOL SIM WORKDIR   (WINEPREFIX and DISPLAY set by the caller)
"""
import glob
import json
import os
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "cli"))
import cli_support  # noqa: E402
from cli_support import HISTORY_FIELDS, LIMIT, LIST_FIELDS, CliCase  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from wine_support import wine_environment, wine_state_folder  # noqa: E402

WINDOWS_TOOL, LINUX_TOOL, SIM, WORK = sys.argv[1:5]
del sys.argv[1:5]
cli_support.configure(WINDOWS_TOOL, SIM, WORK)
WINE_LIMIT = 120  # seconds for any one run under Wine
SHELL_FOLDERS = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Explorer\User Shell Folders"


class WineCliTest(CliCase):
    def setUp(self):
        super().setUp()
        folder = wine_state_folder()
        if folder:
            shutil.rmtree(folder, ignore_errors=True)

    def run_tool(self, *args, stdin=subprocess.DEVNULL):
        # subprocess.run kills the process by its pid when the time is up; the program's logs are kept.
        try:
            return subprocess.run(["wine", WINDOWS_TOOL, *args], stdin=stdin, capture_output=True, text=True,
                                  timeout=WINE_LIMIT, env=wine_environment(self.port))
        except subprocess.TimeoutExpired:
            folder = wine_state_folder()
            if folder and os.path.isdir(folder):
                kept = os.path.join(self.state, "program-logs")
                shutil.copytree(folder, kept, dirs_exist_ok=True)
                print("the program's logs: " + kept, file=sys.stderr)
            raise

    def run_linux(self, *args):
        return subprocess.run([LINUX_TOOL, *args], stdin=subprocess.DEVNULL, capture_output=True, text=True,
                              timeout=LIMIT, env=cli_support.environment(self.port, self.state))

    def history(self):
        folder = wine_state_folder()
        path = os.path.join(folder, "history.jsonl") if folder else ""
        if not os.path.exists(path):
            return []
        with open(path) as f:
            return [json.loads(line) for line in f if line.strip()]

    def assertSameAsLinux(self, *args):
        windows, linux = self.run_tool(*args), self.run_linux(*args)
        self.assertEqual(windows.returncode, linux.returncode, windows.stderr)
        self.assertEqual(windows.stdout.replace("\r\n", "\n"), linux.stdout)
        return windows

    def test_version_and_image_info_as_on_linux(self):
        r = self.assertSameAsLinux("--version")
        self.assertIn("1.50", r.stdout)
        r = self.assertSameAsLinux("image-info", "--json")
        self.assertEqual(json.loads(r.stdout)["version"], "v1.50")
        self.assertSameAsLinux("image-info")

    def test_list_json_as_on_linux(self):
        self.assertEqual(self.list_json(), [])
        self.sim("--instruments", "2")
        r = self.assertSameAsLinux("list", "--json")
        items = json.loads(r.stdout)
        for item in items:
            self.assertFields(item, LIST_FIELDS)
        self.assertEqual(sorted((i["serial"], i["version"], i["image_newer"]) for i in items),
                         [("VV-000001", "v1.40", True), ("VV-000002", "v1.40", True)])
        self.assertTrue(items[0]["location"].startswith("usbip:127.0.0.1:%d/" % self.port))

    def test_whole_update_with_json_lines_and_history(self):
        sim = self.sim()
        r = self.run_tool("update", "--yes", "--json")
        self.assertEqual(r.returncode, 0, r.stderr)
        lines = self.json_lines(r.stdout)
        self.assertEqual((lines[0]["type"], lines[0]["from"], lines[0]["to"]), ("start", "v1.40", "v1.50"))
        messages = [line["text"] for line in lines if line["type"] == "message"]
        self.assertEqual(messages[-1], "Update completed successfully.")
        result = lines[-1]
        self.assertEqual((result["result"], result["exit_code"], result["serial"]), ("done", 0, "VV-000001"))
        self.assertIn("on the bus running the OS v1.50 build 720", sim.text())

        # The same course as the Linux program's on a simulator of its own.
        linux_sim = self.sim()
        linux = self.run_linux("update", "--yes", "--json")
        self.assertEqual(linux.returncode, 0, linux.stderr)
        linux_lines = self.json_lines(linux.stdout)
        course = [(line["type"], line.get("text")) for line in lines if line["type"] in ("status", "message")]
        linux_course = [(line["type"], line.get("text")) for line in linux_lines
                        if line["type"] in ("status", "message")]
        self.assertEqual(course, linux_course)
        self.assertEqual(sorted(lines[-1]), sorted(linux_lines[-1]))
        self.assertIn("on the bus running the OS v1.50 build 720", linux_sim.text())

        history = self.history()
        self.assertEqual(len(history), 1)
        self.assertFields(history[0], HISTORY_FIELDS)
        self.assertEqual((history[0]["version_before"], history[0]["version_after"], history[0]["result"]),
                         ("v1.40", "v1.50", "done"))
        r = self.run_tool("history", "--json")
        self.assertEqual(json.loads(r.stdout), history)

    def test_update_all_of_two(self):
        sim = self.sim("--instruments", "2")
        r = self.run_tool("update", "--all", "--yes", "--json")
        self.assertEqual(r.returncode, 0, r.stderr)
        lines = self.json_lines(r.stdout)
        summary = lines[-1]
        self.assertEqual((summary["type"], summary["result"], summary["exit_code"], summary["instruments"],
                          summary["updated"], summary["failed"]), ("summary", "done", 0, 2, 2, 0))
        results = sorted((line["serial"], line["result"]) for line in lines if line["type"] == "result")
        self.assertEqual(results, [("VV-000001", "done"), ("VV-000002", "done")])
        self.assertEqual(sim.text().count("running the OS v1.50 build 720"), 2)
        self.assertEqual(len(self.history()), 2)

    def test_no_instrument_and_usage_exit_codes_as_on_linux(self):
        r = self.assertSameAsLinux("update", "--yes")
        self.assertEqual(r.returncode, 3)
        self.assertIn("ERROR: No Velmar Varud connected.", r.stderr)
        self.sim()
        r = self.assertSameAsLinux("update")
        self.assertEqual(r.returncode, 2)
        r = self.assertSameAsLinux("update", "--all", "--serial", "VV-000001", "--yes")
        self.assertEqual(r.returncode, 2)

    def test_signed_image_files(self):
        # A key pair and signatures made now by minisign: a good file installed, an edited one refused.
        pub, key = os.path.join(self.state, "maker.pub"), os.path.join(self.state, "maker.key")
        subprocess.run(["minisign", "-G", "-W", "-p", pub, "-s", key], check=True, capture_output=True,
                       timeout=LIMIT)
        with open(pub) as f:
            key_id = f.readline().split()[-1]
        good, edited = os.path.join(self.state, "good.bin"), os.path.join(self.state, "edited.bin")
        for path in (good, edited):
            shutil.copyfile(os.environ["VELMAR_TEST_IMAGE"], path)
            subprocess.run(["minisign", "-S", "-W", "-s", key, "-m", path, "-t", "release 1.50"], check=True,
                           capture_output=True, timeout=LIMIT)
        with open(edited, "r+b") as f:
            f.seek(5_000_000)
            byte = f.read(1)
            f.seek(5_000_000)
            f.write(bytes([byte[0] ^ 1]))
        r = self.assertSameAsLinux("image-info", good, "--json", "--trusted-key", pub)
        signature = json.loads(r.stdout)["signature"]
        self.assertEqual((signature["state"], signature["key_id"], signature["trusted_comment"]),
                         ("signed", key_id, "release 1.50"))

        sim = self.sim()
        r = self.run_tool("update", "--yes", "--json", "--image", edited, "--trusted-key", pub)
        self.assertEqual(r.returncode, 4, r.stderr)
        result = json.loads(r.stdout)
        self.assertEqual((result["result"], result["reason"]), ("refused", "bad-signature"))
        self.assertIn("does not match", result["text"])
        self.assertNotIn("received Ctrl.ReqReboot", sim.text())
        r = self.run_tool("update", "--yes", "--json", "--image", good, "--trusted-key", pub)
        self.assertEqual(r.returncode, 0, r.stderr)
        lines = self.json_lines(r.stdout)
        self.assertEqual((lines[0]["signature"], lines[0]["key_id"]), ("signed", key_id))
        self.assertEqual(lines[-1]["result"], "done")
        self.assertEqual(self.history()[-1]["image_key_id"], key_id)
    def set_local_app_data(self, folder):
        r = subprocess.run(["wine", "reg", "add", SHELL_FOLDERS, "/v", "Local AppData", "/t", "REG_EXPAND_SZ",
                            "/d", folder, "/f"], capture_output=True, timeout=WINE_LIMIT, env=self.utf8_environment())
        self.assertEqual(r.returncode, 0, r.stderr)

    def utf8_environment(self):
        # Wine reads the arguments given to it in the locale's character set.
        return dict(wine_environment(self.port), LC_ALL="C.UTF-8")

    def test_image_under_a_non_ascii_folder_and_a_non_ascii_user(self):
        # An image in the downloads of a user whose name is outside the ANSI code page, and that user's
        # state folder: the argument, the image's path and the log's and history's file names all arrive.
        downloads = os.path.join(self.state, "José", "Загрузки")
        os.makedirs(downloads)
        image = os.path.join(os.path.dirname(WINDOWS_TOOL), "..", "resources", "os-image.bin")
        for part in glob.glob(image + "*"):
            shutil.copy(part, downloads)
        path = "Z:" + os.path.join(os.path.abspath(downloads), "os-image.bin").replace("/", "\\")
        local = r"C:\users\Пётр\AppData\Local"
        user = os.path.join(os.environ["WINEPREFIX"], "drive_c", "users", "Пётр")
        state = os.path.join(user, "AppData", "Local", "velmar-update")
        shutil.rmtree(user, ignore_errors=True)
        # Afterwards the prefix's own user and folder again, for the other tests (wine_state_folder).
        self.addCleanup(shutil.rmtree, user, ignore_errors=True)
        self.addCleanup(self.set_local_app_data, r"%USERPROFILE%\AppData\Local")
        self.set_local_app_data(local)

        sim = self.sim()
        r = subprocess.run(["wine", WINDOWS_TOOL, "update", "--yes", "--json", "--allow-unsigned", "--image", path],
                           stdin=subprocess.DEVNULL, capture_output=True, encoding="utf-8", timeout=WINE_LIMIT,
                           env=self.utf8_environment())
        self.assertEqual(r.returncode, 0, r.stderr)
        lines = self.json_lines(r.stdout)
        self.assertEqual((lines[0]["type"], lines[0]["image"]), ("start", path))
        self.assertEqual((lines[-1]["result"], lines[-1]["serial"]), ("done", "VV-000001"))
        self.assertIn("on the bus running the OS v1.50 build 720", sim.text())

        self.assertEqual(len(glob.glob(os.path.join(state, "velmar-update-*.log"))), 1, os.listdir(state))
        with open(os.path.join(state, "history.jsonl"), encoding="utf-8") as f:
            history = [json.loads(line) for line in f if line.strip()]
        self.assertEqual([(h["image_source"], h["result"]) for h in history], [(path, "done")])
        r = subprocess.run(["wine", WINDOWS_TOOL, "history", "--json"], stdin=subprocess.DEVNULL,
                           capture_output=True, encoding="utf-8", timeout=WINE_LIMIT, env=self.utf8_environment())
        self.assertEqual(json.loads(r.stdout), history)


if __name__ == "__main__":
    unittest.main(verbosity=2)
