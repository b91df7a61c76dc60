"""One `update --yes --json` of a program, timed from outside by the moments its JSON lines arrive."""
import json
import subprocess
import time


def timed_update(command, env, limit):
    """Runs `command update --yes --json` (killed by its pid after `limit` seconds) and returns the
    milliseconds from the program's start to its first line ("program"), of the whole update ("whole") and
    from erasing to the restart into the new OS ("transfer"), and the count of its progress lines ("steps").
    Raises when the update does not end done."""
    begin = time.monotonic()
    proc = subprocess.Popen(command + ["update", "--yes", "--json"], stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, env=env)
    marks, steps, result = {}, 0, None
    try:
        for line in proc.stdout:
            now = time.monotonic()
            item = json.loads(line)
            if item["type"] == "start":
                marks["start"] = now
            elif item["type"] == "message":
                marks.setdefault(item["text"], now)
            elif item["type"] == "progress":
                steps += 1
            elif item["type"] == "result":
                result = item
                marks["end"] = now
        proc.wait(limit)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
    if not result or result["result"] != "done":
        raise RuntimeError("the update failed: %s" % (result or {}).get("text"))
    ms = lambda a, b: (marks[b] - marks[a]) * 1000  # noqa: E731
    return {"program": (marks["start"] - begin) * 1000, "whole": ms("start", "end"),
            "transfer": ms("Freeing space for update...", "Restarting..."), "steps": steps}
