#!/usr/bin/python3
"""The real application as a screen reader meets it: Kestrune under Xvfb with
a private session bus and the accessibility bus, its tree read with pyatspi
and its keys typed with xdotool. Fails on a password field whose typed text
reads back through the bus, a control without a name, a focus stop without a
name in the keyboard flows (register, add, copy, lock, unlock) and a notice or
error that raises no event.

Usage: accessibility_bus.py <kestrune executable>
The script sets up its own X server and session bus, then runs again inside
them (--inside)."""
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import time

TIMEOUT = 60.0           # seconds any one awaited state may take (key derivations on a loaded machine)
PROBE = "Pr0be-Typed-7q"  # typed into every password field, must never read back
MASTER = "Vq8#tLp2!zR6@wXe-Kestrune"


def fail(message):
    raise AssertionError(message)


# ---------------------------------------------------------------- set-up ----

def outside(executable):
    """Xvfb on a free display, then this script again inside dbus-run-session."""
    for tool in ("Xvfb", "dbus-run-session", "xdotool"):
        if not shutil.which(tool):
            print(f"{tool} is missing (scripts/debian-test-packages.txt lists it)")
            return 1
    read_fd, write_fd = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1280x800x24", "-nolisten", "tcp"],
                            pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_fd)
    with os.fdopen(read_fd) as displayfd:
        display = displayfd.readline().strip()
    try:
        if not display:
            print("Xvfb did not start")
            return 1
        env = dict(os.environ, DISPLAY=":" + display)
        env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        env.pop("AT_SPI_BUS_ADDRESS", None)
        return subprocess.run(["dbus-run-session", "--", sys.executable, os.path.abspath(sys.argv[0]),
                               "--inside", executable], env=env).returncode
    finally:
        xvfb.terminate()
        xvfb.wait()


def inside(executable):
    launcher_path = next((p for p in ("/usr/libexec/at-spi-bus-launcher", "/usr/lib/at-spi2-core/at-spi-bus-launcher")
                          if os.path.exists(p)), None)
    if not launcher_path:
        print("at-spi-bus-launcher is missing (at-spi2-core)")
        return 1
    home = tempfile.mkdtemp(prefix="kestrune-a11y-")
    launcher = subprocess.Popen([launcher_path, "--launch-immediately"],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    app = None
    try:
        wait_for_bus_name("org.a11y.Bus")
        env = dict(os.environ, HOME=home, XDG_RUNTIME_DIR=home, XDG_DATA_HOME=home + "/data",
                   XDG_CONFIG_HOME=home + "/config", XDG_CACHE_HOME=home + "/cache",
                   KESTRUNE_DB_NAME=home + "/vault.db", QT_QPA_PLATFORM="xcb",
                   QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_ACCESSIBILITY="1",
                   KESTRUNE_LOGO_HOSTS="127.0.0.1:9,127.0.0.1:9,127.0.0.1:9")
        os.chmod(home, 0o700)
        log = open(os.path.join(home, "app.log"), "w")
        app = subprocess.Popen([executable], env=env, stdout=log, stderr=subprocess.STDOUT)
        Checks(app).run()
        print("accessibility checks passed")
        return 0
    except Exception as e:
        print("FAIL:", e)
        if app:
            print(pathlib.Path(home, "app.log").read_text(errors="replace")[-4000:])
        return 1
    finally:
        if app:
            app.terminate()
            app.wait(30)
        launcher.terminate()
        launcher.wait(30)
        shutil.rmtree(home, ignore_errors=True)


def wait_for_bus_name(name):
    from gi.repository import Gio, GLib
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    deadline = time.monotonic() + TIMEOUT
    while time.monotonic() < deadline:
        reply = bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                              "NameHasOwner", GLib.Variant("(s)", (name,)), None, 0, -1, None)
        if reply.unpack()[0]:
            return
        time.sleep(0.05)
    fail(f"{name} never appeared on the session bus")


# ---------------------------------------------------------------- checks ----

class Checks:
    def __init__(self, app):
        import pyatspi
        from gi.repository import GLib
        self.pyatspi = pyatspi
        self.context = GLib.MainContext.default()
        self.app = app
        self.events = []
        for kind in ("object:text-changed", "object:property-change", "object:state-changed",
                     "object:text-selection-changed", "object:children-changed", "focus:"):
            pyatspi.Registry.registerEventListener(self.record, kind)

    def record(self, event):
        try:
            source = event.source
            self.events.append((event.type, source.getRoleName(), source.name or "", str(event.any_data or ""),
                                event.detail1, source))
        except Exception:  # the source may be gone already
            pass

    # Waiting: the bus's events are taken while the state is not reached yet.
    def pump(self):
        while self.context.pending():
            self.context.iteration(False)

    def wait(self, what, condition, timeout=TIMEOUT):
        deadline = time.monotonic() + timeout
        while True:
            self.pump()
            if self.app.poll() is not None:
                fail(f"the application ended ({self.app.returncode}) while waiting for {what}")
            try:
                result = condition()
            except Exception:  # a node that went away while it was read
                result = None
            if result:
                return result
            if time.monotonic() > deadline:
                fail(f"timed out waiting for {what}; on the screen:\n{self.screen_text()}")
            time.sleep(0.03)

    def key(self, *keys):
        subprocess.run(["xdotool", "key", "--clearmodifiers", *keys], check=True)

    def type(self, text):
        subprocess.run(["xdotool", "type", "--delay", "15", text], check=True)

    # The tree.
    def application(self):
        desktop = self.pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            child = desktop.getChildAtIndex(i)
            if child is not None and child.name == "Kestrune":
                return child
        return None

    def showing(self, node=None):
        """Every node that is on the screen, depth first."""
        node = node or self.application()
        if node is None:
            return
        states = node.getState()
        if node.getRole() != self.pyatspi.ROLE_APPLICATION and not states.contains(self.pyatspi.STATE_SHOWING):
            return
        yield node
        for i in range(node.childCount):
            child = node.getChildAtIndex(i)
            if child is not None:
                yield from self.showing(child)

    def screen_text(self):
        try:
            return "\n".join(f"  {describe(n)} {n.description or ''!r}"
                             + (" focused" if n.getState().contains(self.pyatspi.STATE_FOCUSED) else "")
                             for n in self.showing())
        except Exception as e:
            return f"  (unreadable: {e})"

    def password_fields(self):
        return [n for n in self.showing() if n.getRole() == self.pyatspi.ROLE_PASSWORD_TEXT]

    def focused(self):
        found = None
        for n in self.showing():
            if n.getState().contains(self.pyatspi.STATE_FOCUSED):
                found = n   # the deepest: focus scopes above it are focused too
        return found

    def focus_on(self, node):
        action = node.queryAction()
        for i in range(action.nActions):
            if action.getName(i) == "SetFocus":
                action.doAction(i)
                break
        else:
            fail(f"{describe(node)} cannot be given the focus")
        self.wait(f"the focus on {describe(node)}", lambda: node.getState().contains(self.pyatspi.STATE_FOCUSED))

    # A password field gives out neither the probe nor a part of it, through
    # its text, value, name, description or any event.
    def check_password_fields(self, screen, expected):
        fields = self.wait(f"{expected} password fields on {screen}",
                           lambda: (lambda f: f if len(f) >= expected else None)(self.password_fields()))
        for index in range(len(fields)):
            field = self.password_fields()[index]
            self.focus_on(field)
            self.events.clear()
            self.type(PROBE)
            self.wait(f"{len(PROBE)} characters in {describe(field)}",
                      lambda: field.queryText().characterCount == len(PROBE))
            self.pump()
            readings = {"text": field.queryText().getText(0, -1), "name": field.name or "",
                        "description": field.description or ""}
            try:
                readings["value"] = str(field.queryValue().currentValue)
            except NotImplementedError:
                pass
            text = field.queryText()
            readings["words"] = " ".join(text.getTextAtOffset(i, self.pyatspi.TEXT_BOUNDARY_WORD_START)[0]
                                        for i in range(0, len(PROBE), 4))
            for where, value in readings.items():
                if leaks(value):
                    fail(f"{screen}: password field {index} gives out what was typed through its {where}: {value!r}")
            for event in self.events:
                if any(leaks(part) for part in map(str, event[:4])):
                    fail(f"{screen}: password field {index} gives out what was typed in the event {event[:4]}")
            self.key("ctrl+a", "BackSpace")
            self.wait(f"{describe(field)} emptied", lambda: field.queryText().characterCount == 0)

    def focus_window(self):
        """Without a window manager nobody gives the window the input focus
        (shortcuts need an active window): the test does."""
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(self.app.pid)],
                               capture_output=True, text=True).stdout.split()
        if not found:
            return False
        subprocess.run(["xdotool", "windowfocus", "--sync", found[0]], check=True)
        return True

    # Names: every control a user can reach on the screen says what it is.
    def check_named(self, screen):
        unnamed = [describe(n) + f" (description {n.description or ''!r})" for n in self.showing()
                   if is_interactive(self.pyatspi, n) and not (n.name or "").strip()]
        if unnamed:
            fail(f"{screen}: controls without a name: " + "; ".join(unnamed))

    # Focus: after a key, the focus is on an element with a name.
    def press(self, keys, after):
        self.events.clear()
        self.key(*keys.split())
        event = self.wait(f"the focus to land somewhere after {after}", lambda: next(
            (e for e in reversed(self.events) if e[0] in ("object:state-changed:focused", "focus:") and e[4] == 1
             or e[0] == "focus:"), None), timeout=20)
        node = event[5]
        self.wait(f"the focused element after {after} to have a name (it is {describe(node)})",
                  lambda: (node.name or "").strip() and node.getState().contains(self.pyatspi.STATE_FOCUSED),
                  timeout=5)
        return node

    # Tab goes round the window's controls, each with a name, and comes back.
    def check_tab_cycle(self, screen, limit=80):
        start = self.press("Tab", f"Tab on {screen}")
        seen = [describe(start)]
        for _ in range(limit):
            node = self.press("Tab", f"Tab on {screen} after {seen[-1]}")
            if node == start:
                return
            seen.append(describe(node))
        fail(f"{screen}: Tab never came back to {seen[0]}: " + ", ".join(seen))

    # Notices: each message raises its own event (an alert shown anew).
    def expect_alerts(self, keys, *parts):
        self.events.clear()
        self.key(*keys.split())
        def heard():
            shown = [e for e in self.events if e[0] == "object:state-changed:showing" and e[4] == 1
                     and e[1] in ("alert", "notification")]
            names = [alert_name(e) for e in shown]
            return all(any(p.lower() in n.lower() for n in names) for p in parts) and len(shown) >= len(parts)
        self.wait(f"an announcement of {parts} after {keys}", heard, timeout=30)

    def run(self):
        self.wait("the application on the accessibility bus", self.application)
        self.wait("the application's window", self.focus_window)
        # Registration.
        self.check_password_fields("registration", 2)
        self.check_named("registration")
        full_name = self.wait("the full name field", lambda: next(
            (n for n in self.showing() if n.getRole() == self.pyatspi.ROLE_TEXT), None))
        self.focus_on(full_name)
        self.expect_alerts("Return Tab Tab Return", "Choose a master password")
        self.focus_on(full_name)
        self.check_tab_cycle("registration")
        self.focus_on(full_name)
        self.type("Ada Lovelace")
        self.press("Tab", "Tab from the full name")
        self.type("ada@example.org")
        self.press("Tab", "Tab from the e-mail address")
        self.type(MASTER)
        field = self.press("Tab", "Tab from the master password")
        if field.getRole() != self.pyatspi.ROLE_PASSWORD_TEXT:
            fail(f"Tab from the master password went to {describe(field)}, not to its repetition")
        self.type(MASTER)
        self.press("Return", "registration")
        self.wait("the vault", lambda: any((n.name or "").startswith("Lock") for n in self.showing()))
        self.check_named("the vault")
        # A credential, added and copied with the keyboard.
        self.press("ctrl+n", "Ctrl+N")
        self.wait("the credential form", lambda: any(n.name == "Save" for n in self.showing()))
        self.check_password_fields("the credential form", 1)
        self.check_named("the credential form")
        self.press("Escape", "Escape out of the form")
        self.wait("the form closed", lambda: not any(n.name == "Save" for n in self.showing()))
        self.press("ctrl+n", "Ctrl+N")
        self.wait("the credential form", lambda: any(n.name == "Save" for n in self.showing()))
        self.type("Example")
        self.press("Tab", "Tab from the service")
        self.type("ada")
        self.press("Tab", "Tab from the user name")
        self.press("Tab", "Tab from the e-mail address")
        self.type("not-a-secret-1")
        self.press("Return", "Return in the form")
        self.wait("the form closed", lambda: not any(n.name == "Save" for n in self.showing()))
        # A second and a third notice while the first still shows.
        self.expect_alerts("ctrl+b", "user name copied")
        self.expect_alerts("ctrl+c", "password copied")
        self.expect_alerts("ctrl+c", "password copied")
        # The sort menu, and back to the button that opened it.
        sort = self.wait("the sort button", lambda: next(
            (n for n in self.showing() if (n.name or "").startswith("Sorted")), None))
        self.focus_on(sort)
        self.press("space", "opening the sort menu")
        self.check_named("the sort menu")
        if self.press("Escape", "closing the sort menu") != sort:
            fail(f"closing the sort menu left the focus on {describe(self.focused())}, not on its button")
        # Settings.
        settings = self.wait("the settings button", lambda: next(
            (n for n in self.showing() if n.name == "Settings"), None))
        self.focus_on(settings)
        self.press("space", "opening the settings")
        self.wait("the settings", lambda: any(n.name == "Back to vault" for n in self.showing()))
        self.check_named("the settings")
        self.check_password_fields("the settings", 1)
        self.focus_on(self.wait("the settings' back button", lambda: next(
            (n for n in self.showing() if n.name == "Back to vault"), None)))
        self.press("Escape", "leaving the settings")
        self.wait("the vault", lambda: any((n.name or "").startswith("Lock") for n in self.showing()))
        # The health report, opened from the sidebar with the keyboard.
        health = self.wait("the health entry", lambda: next(
            (n for n in self.showing() if n.name == "Health"), None))
        self.focus_on(health)
        self.press("Return", "opening the health report")
        self.check_named("the health report")
        self.press("Escape", "closing the health report")
        # Tab goes round the vault.
        self.check_tab_cycle("the vault")
        # Lock, and the unlock screen.
        self.press("ctrl+l", "Ctrl+L")
        self.check_password_fields("the unlock screen", 1)
        self.check_named("the unlock screen")
        self.type("not the password")
        self.expect_alerts("Return", "wrong master password")
        self.type(MASTER)
        self.press("Return", "unlocking")
        self.wait("the vault", lambda: any((n.name or "").startswith("Lock") for n in self.showing()))


# Roles a user acts on (scroll bars are reached by the pointer only).
INTERACTIVE = ("ROLE_PUSH_BUTTON", "ROLE_TOGGLE_BUTTON", "ROLE_CHECK_BOX", "ROLE_RADIO_BUTTON", "ROLE_TEXT",
               "ROLE_PASSWORD_TEXT", "ROLE_ENTRY", "ROLE_COMBO_BOX", "ROLE_SLIDER", "ROLE_SPIN_BUTTON",
               "ROLE_MENU_ITEM", "ROLE_CHECK_MENU_ITEM", "ROLE_RADIO_MENU_ITEM", "ROLE_PAGE_TAB", "ROLE_LIST_ITEM",
               "ROLE_LINK", "ROLE_MENU", "ROLE_POPUP_MENU", "ROLE_LIST", "ROLE_TABLE_CELL", "ROLE_TREE_ITEM")


def is_interactive(pyatspi, node):
    role = node.getRole()
    if role == pyatspi.ROLE_SCROLL_BAR:
        return False
    return any(role == getattr(pyatspi, r) for r in INTERACTIVE) \
        or node.getState().contains(pyatspi.STATE_FOCUSABLE)


def alert_name(event):
    try:
        return event[5].name or event[2]
    except Exception:
        return event[2]


def leaks(value):
    value = value or ""
    return PROBE in value or PROBE[:5] in value or PROBE[-5:] in value


def describe(node):
    try:
        return f"{node.getRoleName()} {node.name!r}"
    except Exception:
        return "a node that went away"


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "--inside":
        sys.exit(inside(sys.argv[2]))
    if len(sys.argv) != 2:
        print(__doc__)
        sys.exit(2)
    sys.exit(outside(sys.argv[1]))
