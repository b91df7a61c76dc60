"""A Wine prefix of a benchmark's own: made for the run, its wineserver kept running so that no timed run
pays for starting it, ended and removed afterwards."""
import contextlib
import os
import shutil
import subprocess
import tempfile


@contextlib.contextmanager
def wine_prefix():
    """Yields the environment for Wine programs in a new prefix."""
    prefix = tempfile.mkdtemp(prefix="velmar-bench-wine.")
    env = dict(os.environ, WINEPREFIX=prefix, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")
    try:
        subprocess.run(["wineboot", "-i"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       timeout=120, check=True)
        # The prefix's first start ends (its services are up) before the server is kept running.
        subprocess.run(["wineserver", "-w"], env=env, timeout=30)
        subprocess.run(["wineserver", "-p"], env=env, timeout=20)
        yield env
    finally:
        subprocess.run(["wineserver", "-k"], env=env, timeout=20)
        shutil.rmtree(prefix, ignore_errors=True)
