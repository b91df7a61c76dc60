"""velmar-sim as a process for the benchmarks that time the command line from outside."""
import subprocess
import time


def start_sim(sim, options, log):
    """Starts velmar-sim on a free loopback port with `options`, its output in the open file `log`; returns
    the process and the port it listens on."""
    proc = subprocess.Popen([sim, "--port", "0", *options], stdout=log, stderr=subprocess.STDOUT)
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        with open(log.name) as f:
            for line in f:
                if "listening on 127.0.0.1:" in line:
                    return proc, int(line.rsplit(":", 1)[1])
        time.sleep(0.02)
    proc.kill()
    proc.wait()
    raise RuntimeError("velmar-sim did not start")
