"""A private desktop for driving tolva-gtk: an Xvfb display, a session bus
(which the accessibility bus starts from), and helpers that find the
wizard's objects in the accessibility tree by role and name, press them,
type into them, send keys and take screenshots.

Everything is started by Desktop() and stopped by close(); nothing of the
caller's own session is used.
"""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

SKIP = 77  # ctest's SKIP_RETURN_CODE


def skip(reason):
    print("SKIPPED: " + reason)
    sys.exit(SKIP)


class Desktop:
    def __init__(self, width=1024, height=768):
        self.procs = []
        self.tmp = tempfile.mkdtemp(prefix="tolva_gtk_desktop.")
        xvfb = shutil.which("Xvfb")
        if xvfb is None:
            skip("Xvfb is not installed (scripts/install-deps.sh installs xvfb)")
        # -displayfd picks a free display and writes its number.
        rfd, wfd = os.pipe()
        x = subprocess.Popen([xvfb, "-displayfd", str(wfd), "-screen", "0",
                              "%dx%dx24" % (width, height), "-nolisten", "tcp"],
                             pass_fds=(wfd,), stdout=subprocess.DEVNULL,
                             stderr=open(os.path.join(self.tmp, "xvfb.log"), "w"))
        os.close(wfd)
        self.procs.append(x)
        number = b""
        deadline = time.time() + 20
        os.set_blocking(rfd, False)
        while time.time() < deadline and not number.endswith(b"\n"):
            try:
                chunk = os.read(rfd, 16)
                if chunk == b"":
                    break
                number += chunk
            except BlockingIOError:
                if x.poll() is not None:
                    break
                time.sleep(0.02)
        os.close(rfd)
        if not number.strip():
            log = open(os.path.join(self.tmp, "xvfb.log")).read()
            self.close()
            skip("the display server (Xvfb) could not start: " + log.strip()[-300:])
        self.display = ":" + number.decode().strip()
        os.environ["DISPLAY"] = self.display
        os.environ.pop("WAYLAND_DISPLAY", None)
        os.environ.pop("NO_AT_BRIDGE", None)
        os.environ["GTK_THEME"] = "Adwaita"
        os.environ["GDK_BACKEND"] = "x11"
        # A session bus of our own; GTK and the driver find the
        # accessibility bus through it.
        out = subprocess.run(["dbus-daemon", "--session", "--fork", "--print-address=1",
                              "--print-pid=1", "--nosyslog"],
                             capture_output=True, text=True, timeout=20)
        if out.returncode != 0:
            self.close()
            raise RuntimeError("dbus-daemon failed: " + out.stderr)
        lines = out.stdout.split()
        os.environ["DBUS_SESSION_BUS_ADDRESS"] = lines[0]
        self.dbus_pid = int(lines[1])
        os.environ["XDG_RUNTIME_DIR"] = self.tmp
        os.chmod(self.tmp, 0o700)
        import gi
        gi.require_version("Atspi", "2.0")
        import pyatspi  # noqa: imported once the bus exists
        self.atspi = pyatspi

    def close(self):
        if getattr(self, "dbus_pid", None):
            try:
                os.kill(self.dbus_pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
        for p in reversed(self.procs):
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(5)
                except subprocess.TimeoutExpired:
                    p.kill()
        shutil.rmtree(self.tmp, ignore_errors=True)

    # ---- the accessibility tree ----

    def apps(self, name="tolva-gtk"):
        """The running programs called name; one that just ended may still
        be listed for a moment, so callers look at all of them."""
        desktop = self.atspi.Registry.getDesktop(0)
        found = []
        for i in range(desktop.childCount):
            a = desktop.getChildAtIndex(i)
            try:
                if a is not None and a.name == name:
                    found.append(a)
            except Exception:
                continue
        return found

    def app(self, name="tolva-gtk"):
        """The newest program called name that has a window showing."""
        candidates = self.apps(name)
        for a in reversed(candidates):
            try:
                if a.childCount > 0:
                    return a
            except Exception:
                continue
        return candidates[-1] if candidates else None

    def walk(self, node, showing_only=True):
        if node is None:
            return
        try:
            states = node.getState()
            if showing_only and node.getRole() != self.atspi.ROLE_APPLICATION and \
                    not states.contains(self.atspi.STATE_SHOWING):
                return
            yield node
            # The rows of a list are many and never what a test looks for.
            if node.getRole() in (self.atspi.ROLE_TREE_TABLE, self.atspi.ROLE_TABLE):
                return
            for i in range(node.childCount):
                yield from self.walk(node.getChildAtIndex(i), showing_only)
        except Exception:
            return

    def find_all(self, role=None, name=None, root=None):
        root = root or self.app()
        found = []
        for n in self.walk(root):
            try:
                if (role is None or n.getRole() == role) and (name is None or n.name == name):
                    found.append(n)
            except Exception:
                continue
        return found

    def wait_for(self, what, timeout=30.0, step=0.05):
        """Polls what() until it gives something truthy; raises on timeout."""
        deadline = time.time() + timeout
        last = None
        while time.time() < deadline:
            try:
                last = what()
            except Exception as e:  # the tree changes while it is read
                last = None
                err = e
            if last:
                return last
            time.sleep(step)
        raise TimeoutError("timed out waiting for %s" % getattr(what, "__doc__", what))

    def find(self, role, name, timeout=30.0):
        def look():
            hits = self.find_all(role, name)
            return hits[0] if hits else None
        look.__doc__ = "%s %r" % (role, name)
        return self.wait_for(look, timeout)

    def button(self, name, timeout=30.0):
        return self.find(self.atspi.ROLE_PUSH_BUTTON, name, timeout)

    def sensitive(self, node):
        return node.getState().contains(self.atspi.STATE_SENSITIVE)

    def press(self, name, timeout=30.0):
        """Presses the button called name once it can be pressed."""
        b = self.wait_for(lambda: next((x for x in self.find_all(self.atspi.ROLE_PUSH_BUTTON, name)
                                        if self.sensitive(x)), None), timeout)
        b.queryAction().doAction(0)
        return b

    def toggle(self, name):
        box = self.find(self.atspi.ROLE_CHECK_BOX, name)
        box.queryAction().doAction(0)
        return box

    def checked(self, name):
        box = self.find(self.atspi.ROLE_CHECK_BOX, name)
        return box.getState().contains(self.atspi.STATE_CHECKED)

    def type_into(self, name, text):
        entry = self.find(self.atspi.ROLE_TEXT, name)
        entry.queryEditableText().setTextContents(text)
        return entry

    def text_of(self, node):
        t = node.queryText()
        return t.getText(0, t.characterCount)

    def page(self, title, timeout=30.0):
        """Waits until the page whose title label reads title is shown."""
        return self.find(self.atspi.ROLE_LABEL, title, timeout)

    def labels(self):
        return [n.name for n in self.find_all(self.atspi.ROLE_LABEL)]

    def focused(self):
        for n in self.walk(self.app()):
            if n.getState().contains(self.atspi.STATE_FOCUSED):
                return n
        return None

    # ---- keyboard and pointer ----

    def key(self, keysym_name, with_alt=False):
        import gi
        gi.require_version("Gdk", "3.0")
        from gi.repository import Gdk
        reg = self.atspi.Registry
        alt = 64  # Alt_L's key code in the X server's default map
        if with_alt:
            reg.generateKeyboardEvent(alt, None, self.atspi.KEY_PRESS)
        reg.generateKeyboardEvent(Gdk.keyval_from_name(keysym_name), None, self.atspi.KEY_SYM)
        if with_alt:
            reg.generateKeyboardEvent(alt, None, self.atspi.KEY_RELEASE)
        time.sleep(0.05)

    def point_at(self, node):
        """Moves the pointer over node (without a window manager the window
        under the pointer gets the keyboard)."""
        c = node.queryComponent()
        x, y = c.getPosition(self.atspi.DESKTOP_COORDS)
        w, h = c.getSize()
        self.atspi.Registry.generateMouseEvent(x + w // 2, y + h // 2, "abs")
        time.sleep(0.1)

    # ---- screenshots ----

    def screenshot(self, path):
        subprocess.run(["import", "-display", self.display, "-window", "root", path],
                       check=True, timeout=30)
        return path


def pixels(path):
    """The colours of a PNG: a dict from (r, g, b) to its pixel count."""
    import gi
    gi.require_version("GdkPixbuf", "2.0")
    from gi.repository import GdkPixbuf
    pb = GdkPixbuf.Pixbuf.new_from_file(path)
    data = pb.get_pixels()
    n, stride = pb.get_n_channels(), pb.get_rowstride()
    counts = {}
    for y in range(0, pb.get_height(), 2):
        row = y * stride
        for x in range(0, pb.get_width(), 2):
            i = row + x * n
            key = (data[i], data[i + 1], data[i + 2])
            counts[key] = counts.get(key, 0) + 1
    return counts
