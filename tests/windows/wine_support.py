"""What the Python tests of the Windows program under Wine share: its environment and its state folder."""
import glob
import os


def wine_environment(port):
    """The environment for the program under Wine, its virtual bus at 127.0.0.1:`port`."""
    env = {k: v for k, v in os.environ.items() if k not in ("WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS")}
    env["VELMAR_USBIP_PORT"] = str(port)
    env.setdefault("WINEDEBUG", "-all")
    env["WINEDLLOVERRIDES"] = "mscoree,mshtml="
    return env


def wine_state_folder():
    """The program's state folder in the Wine prefix: %LOCALAPPDATA%\\velmar-update."""
    users = glob.glob(os.path.join(os.environ["WINEPREFIX"], "drive_c", "users", "*", "AppData", "Local"))
    users = [u for u in users if "Public" not in u]
    return os.path.join(users[0], "velmar-update") if users else None
