"""What the command line's end-to-end tests share: a velmar-sim process on a free loopback port, stopped by its
pid, the environment of a run of the tool (no display, no session bus, no system bus, the test's own state
folder), and a test case that starts simulators and runs the tool bounded in time.

configure(TOOL, SIM, WORKDIR) first.
"""
import json
import os
import select
import shutil
import signal
import socket
import subprocess
import time
import unittest

TOOL = SIM = WORK = None
LIMIT = 60  # seconds for any one run of the tool

LIST_FIELDS = {"location": str, "serial": str, "product": str, "firmware": str, "version": str,
               "version_number": int, "build": int}
HISTORY_FIELDS = {"start": str, "end": str, "serial": str, "location": str, "version_before": str,
                  "version_after": str, "image_version": str, "image_build": int, "image_source": str,
                  "image_sha256": str, "result": str, "text": str, "duration_s": (int, float)}


def configure(tool, sim, work):
    global TOOL, SIM, WORK
    TOOL, SIM, WORK = tool, sim, work
    os.makedirs(WORK, exist_ok=True)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Sim:
    """One velmar-sim process on a free port of its own choosing."""

    def __init__(self, *args):
        self.log_path = os.path.join(WORK, "sim-%d.log" % time.monotonic_ns())
        self.log = open(self.log_path, "w")
        self.proc = subprocess.Popen([SIM, "--port", "0", "--timing", "high", "--reboot-delay-ms", "200", *args],
                                     stdout=self.log, stderr=subprocess.STDOUT)
        self.port = None
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and self.proc.poll() is None:
            for line in self.text().splitlines():
                if "listening on 127.0.0.1:" in line:
                    self.port = int(line.rsplit(":", 1)[1])
                    return
            time.sleep(0.02)
        self.stop()
        raise RuntimeError("velmar-sim did not start: " + self.text())

    def text(self):
        with open(self.log_path) as f:
            return f.read()

    def stop(self):
        stop_process(self.proc, lambda proc: proc.send_signal(signal.SIGTERM))
        self.log.close()


def stop_process(proc, ask):
    """Asks a running process to end (`ask(proc)`), and kills it by its pid if it has not within 10 s."""
    if proc.poll() is None:
        ask(proc)
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def read_until(stream, text, limit=LIMIT):
    """Reads a pipe of a running tool from its descriptor (as communicate() goes on reading it) until `text` has
    come, the pipe ends or `limit` seconds have passed; returns what was read."""
    fd = stream.fileno()
    got = b""
    deadline = time.monotonic() + limit
    while text.encode() not in got:
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([fd], [], [], left)[0]:
            break
        chunk = os.read(fd, 4096)
        if not chunk:
            break
        got += chunk
    return got.decode(errors="replace")


def interrupt_twice(proc):
    """Presses Ctrl-C, and again once the tool has taken the first (it warns): two presses that come before its
    event loop looks count as one. Returns what the tool wrote on stderr up to the warning."""
    proc.send_signal(signal.SIGINT)
    early = read_until(proc.stderr, "Press Ctrl-C again")
    proc.send_signal(signal.SIGINT)
    return early


def interrupt_twice_and_wait(proc):
    """interrupt_twice, then waits for the tool's end; returns its stdout and all it wrote on stderr."""
    early = interrupt_twice(proc)
    out, err = proc.communicate(timeout=LIMIT)
    return out, early + err


def environment(port, state):
    env = {k: v for k, v in os.environ.items()
           if k not in ("DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS")}
    env["VELMAR_USBIP_PORT"] = str(port)
    env["XDG_STATE_HOME"] = state
    # No system bus: the keep-awake request must not reach the machine running the test.
    env["DBUS_SYSTEM_BUS_ADDRESS"] = "unix:path=/nonexistent/velmar-test-bus"
    return env


class CliCase(unittest.TestCase):
    """Each test with a state folder of its own and the simulators it starts, stopped by pid at its end."""

    def setUp(self):
        self.sims = []
        self.state = os.path.join(WORK, self.id().rsplit(".", 1)[1])
        shutil.rmtree(self.state, ignore_errors=True)
        os.makedirs(self.state)
        self.port = free_port()  # no simulator there unless a test starts one

    def tearDown(self):
        self.stop_sims()

    def stop_sims(self):
        for sim in self.sims:
            sim.stop()
        self.sims.clear()

    def sim(self, *args):
        sim = Sim(*args)
        self.sims.append(sim)
        self.port = sim.port
        return sim

    def run_tool(self, *args, stdin=subprocess.DEVNULL):
        return subprocess.run([TOOL, *args], stdin=stdin, capture_output=True, text=True, timeout=LIMIT,
                              env=environment(self.port, self.state))

    def list_json(self):
        r = self.run_tool("list", "--json")
        self.assertEqual(r.returncode, 0, r.stderr)
        items = json.loads(r.stdout)
        for item in items:
            self.assertFields(item, LIST_FIELDS)
        return items

    def json_lines(self, text):
        lines = [json.loads(line) for line in text.splitlines() if line.strip()]
        self.assertTrue(lines)
        return lines

    def assertFields(self, obj, fields):
        for name, kind in fields.items():
            self.assertIn(name, obj)
            self.assertIsInstance(obj[name], kind, name)

    def history(self):
        path = os.path.join(self.state, "velmar-update", "history.jsonl")
        if not os.path.exists(path):
            return []
        with open(path) as f:
            return [json.loads(line) for line in f if line.strip()]
