"""What the drivers of the running window share: whether the tool still runs, the status texts in the order
they appeared, and the verdict they end with."""

# The status texts of a whole update, in their order.
COURSE = [
    "Rebooting to update mode...",
    "Freeing space for update...",
    "Sending update...",
    "Restarting...",
    "Waiting for reboot to complete...",
    "Update completed successfully.",
]


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as stat:
            return stat.read().split(") ")[1][0] != "Z"
    except OSError:
        return False


def note_status(seen, text):
    """Adds `text` to the status texts seen, unless it is the last one already, and prints it."""
    if text and (not seen or seen[-1] != text):
        seen.append(text)
        print(f"status: {text}", flush=True)


def verdict(failures):
    """Prints each failure; the exit status: 1 when there were any, 0 otherwise."""
    for failure in failures:
        print(f"FAILED: {failure}", flush=True)
    return 1 if failures else 0
