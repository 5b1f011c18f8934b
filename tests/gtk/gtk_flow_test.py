#!/usr/bin/python3
"""End-to-end tests of tolva-gtk: the real hello packages under Xvfb,
driven as a user drives them, through the accessibility tree.

  gtk_flow_test.py SCENARIO --bin DIR --dist DIR --hello-build DIR --shots DIR

Scenarios: install (console and window give the same tree, then upgrade
and uninstall), keyboard, cancel, testrun, elevation. Screenshots of the
pages go to --shots/SCENARIO/. Exit 0 passed, 77 skipped (no display
server), anything else failed.
"""

import argparse
import hashlib
import os
import shlex
import shutil
import stat
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import desktop as desk  # noqa: E402

# The template's themed colours (DialogBackground, ButtonsBackground).
THEMED_BACKGROUND = (0xF2, 0xED, 0xE3)
THEMED_BUTTONS = (0x2F, 0x6F, 0x9F)

failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAILED: " + what, flush=True)
    return ok


def snapshot(root):
    """Every entry below root: relative path -> type, mode and content digest."""
    out = {}
    for dirpath, dirnames, filenames in os.walk(root):
        for name in dirnames + filenames:
            full = os.path.join(dirpath, name)
            rel = os.path.relpath(full, root)
            st = os.lstat(full)
            if stat.S_ISLNK(st.st_mode):
                out[rel] = "l:" + os.readlink(full)
            elif stat.S_ISDIR(st.st_mode):
                out[rel] = "d"
            else:
                with open(full, "rb") as f:
                    out[rel] = "f:%o:%s" % (st.st_mode & 0o777, hashlib.sha256(f.read()).hexdigest())
    return out


def product_tree(root):
    """The product as installed, without the action log and backup archive,
    whose contents hold temporary names."""
    t = snapshot(root)
    check("uninstall/install.log" in t, "an action log at " + root)
    t.pop("uninstall/install.log", None)
    t.pop("uninstall/backup.dat", None)
    return t


def diff(a, b):
    lines = []
    for k in sorted(set(a) | set(b)):
        if a.get(k) != b.get(k):
            lines.append("  %s: %s | %s" % (k, a.get(k), b.get(k)))
    return "\n".join(lines)


class Flow:
    def __init__(self, args, scenario):
        self.args = args
        self.tmp = tempfile.mkdtemp(prefix="tolva_gtk_flow.")
        os.chmod(self.tmp, 0o755)
        self.stage = os.path.join(self.tmp, "stage")
        self.dl = os.path.join(self.tmp, "dl")
        os.makedirs(self.stage)
        os.makedirs(self.dl)
        for v in ("1.0", "2.0"):
            shutil.copy(os.path.join(args.dist, "hello-%s.run" % v), self.dl)
        self.shots = os.path.join(args.shots, scenario)
        shutil.rmtree(self.shots, ignore_errors=True)
        os.makedirs(self.shots)
        self.shot_count = 0
        self.d = None
        self.procs = []

    def close(self):
        for p in self.procs:
            if p.poll() is None:
                out, err = self.output(p)
                print("a run still going at the end; its output:\n%s\n%s" % (out, err))
                p.kill()
                p.wait()
            elif failures:
                out, err = self.output(p)
                print("a run that ended with %d; its output:\n%s\n%s" % (p.returncode, out, err))
        if self.d is not None:
            self.d.close()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def run_path(self, version):
        return os.path.join(self.dl, "hello-%s.run" % version)

    def start(self, argv, env=None):
        e = dict(os.environ)
        e.update(env or {})
        # Output goes to files: a pipe nobody reads would stall the program.
        self.out_path = os.path.join(self.tmp, "out.%d" % len(self.procs))
        out = open(self.out_path, "w+")
        err = open(self.out_path + ".err", "w+")
        p = subprocess.Popen(argv, cwd=self.dl, env=e, stdin=subprocess.DEVNULL, stdout=out, stderr=err)
        p.out_file, p.err_file = out, err
        self.procs.append(p)
        return p

    def finish(self, proc, timeout=120):
        if not hasattr(proc, "out_file"):
            try:
                out, err = proc.communicate(timeout=timeout)
            except subprocess.TimeoutExpired:
                proc.kill()
                out, err = proc.communicate()
                check(False, "the program did not end")
            return proc.returncode, out, err
        try:
            proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
            check(False, "the program did not end")
        return proc.returncode, self.output(proc)[0], self.output(proc)[1]

    def output(self, proc):
        if not hasattr(proc, "out_file"):
            return "", ""
        texts = []
        for f in (proc.out_file, proc.err_file):
            f.flush()
            f.seek(0)
            texts.append(f.read())
        return texts[0], texts[1]

    def console(self, argv, answers="", env=None):
        """Runs argv without a display; with answers, on a terminal of 80 x 24
        with the answers typed ahead, as a user at a terminal would."""
        e = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        e["COLUMNS"] = "80"
        e.update(env or {})
        if not answers:
            p = subprocess.run(argv, cwd=self.dl, env=e, stdin=subprocess.DEVNULL, capture_output=True,
                               text=True, timeout=120)
            return p.returncode, p.stdout, p.stderr
        import fcntl
        import pty
        import struct
        import termios
        pid, fd = pty.fork()
        if pid == 0:
            os.chdir(self.dl)
            os.execve(argv[0], argv, e)
        fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", 24, 80, 0, 0))
        os.write(fd, answers.replace("\n", "\r").encode() + b"\x04")
        screen = b""
        deadline = time.time() + 120
        while time.time() < deadline:
            try:
                chunk = os.read(fd, 65536)
            except OSError:
                break
            if not chunk:
                break
            screen += chunk
        os.close(fd)
        _, st = os.waitpid(pid, 0)
        code = os.WEXITSTATUS(st) if os.WIFEXITED(st) else 128 + os.WTERMSIG(st)
        return code, screen.decode(errors="replace"), ""

    def registry(self):
        path = os.path.join(self.stage, "var/log/quarn_installs")
        return open(path).read() if os.path.exists(path) else ""

    def uninstall_registered(self):
        """Runs the uninstall command the installation registered, with -auto."""
        commands = [l.split("=[UN]", 1)[1] for l in self.registry().splitlines() if l.startswith("Hello=[UN]")]
        if not check(len(commands) == 1, "one registered uninstall command: " + self.registry()):
            return None
        return self.console(shlex.split(commands[0]) + ["-auto"])

    # ---- pages ----

    def shoot(self, name):
        """A screenshot of the page on screen, checked not blank and themed."""
        time.sleep(0.4)  # let the page paint
        self.shot_count += 1
        path = os.path.join(self.shots, "%02d-%s.png" % (self.shot_count, name))
        self.d.screenshot(path)
        colours = desk.pixels(path)
        total = sum(colours.values())
        busy = [c for c, n in colours.items() if n * 1000 >= total]
        check(len(colours) >= 8 and len(busy) >= 2, "screenshot %s is not blank (%d colours)" % (name, len(colours)))
        check(colours.get(THEMED_BACKGROUND, 0) * 20 >= total,
              "screenshot %s shows the themed background #f2ede3" % name)
        return path, colours

    def check_names(self, page):
        """Every control has an accessible name, without mnemonic underscores."""
        a = self.d.atspi
        for role in (a.ROLE_PUSH_BUTTON, a.ROLE_CHECK_BOX, a.ROLE_RADIO_BUTTON, a.ROLE_TEXT):
            for n in self.d.find_all(role):
                if role == a.ROLE_TEXT and n.getState().contains(a.STATE_EDITABLE) is False:
                    continue
                check(n.name != "" and "_" not in n.name,
                      "page %s: %s named %r" % (page, n.getRoleName(), n.name))

    def no_button(self, name):
        return not any(self.d.sensitive(b) for b in self.d.find_all(self.d.atspi.ROLE_PUSH_BUTTON, name))


# ---- scenarios ----

def install_answers(custom):
    # Welcome; accept the licence; the folder; customise; untick extras;
    # then Next until the end.
    return "\n1\n\n" + custom + "\n1\n\n1\n\n\n\n\n\n"


def drive_install(f, version, custom=None, customise=False, extras_off=False, shots=True, upgrade=False):
    d = f.d
    prefix = "upgrade-" if upgrade else ""
    d.page("Welcome")
    if upgrade:
        d.wait_for(lambda: any("already installed" in l for l in d.labels()))
    if shots:
        f.shoot(prefix + "welcome")
    f.check_names("Welcome")
    d.press("Next")
    d.page("Licence Agreement")
    check(f.no_button("Next"), "Next waits for the licence to be accepted")
    check(any(n.name.endswith("text") for n in d.find_all(d.atspi.ROLE_TEXT)), "the licence is shown")
    if shots:
        f.shoot(prefix + "licence")
    f.check_names("Licence Agreement")
    d.toggle("I accept the licence")
    d.press("Next")
    d.page("Install Options")
    if custom is not None:
        # A folder that is no full path is refused with a message, and the
        # page stays.
        entry = d.type_into("Install directory", "relative/hello")
        d.press("Next")
        alert = d.wait_for(lambda: d.find_all(d.atspi.ROLE_ALERT))[0]
        check(any("full path" in n.name for n in d.find_all(d.atspi.ROLE_LABEL, root=alert)),
              "the message asks for a full path")
        d.press("OK")
        d.page("Install Options")
        check(entry.getState().contains(d.atspi.STATE_SHOWING), "still on the page")
        d.type_into("Install directory", custom)
    if customise:
        d.toggle("Choose the parts to install")
    if shots:
        f.shoot(prefix + "install-options")
    f.check_names("Install Options")
    d.press("Next")
    if customise:
        d.page("Parts")
        if extras_off:
            d.toggle("Sample greetings (extras)")
        if shots:
            f.shoot(prefix + "parts")
        f.check_names("Parts")
        d.press("Next")
    # The copy's page goes by (the cancel scenario looks at it, held in
    # the middle); a self-test that passed leads on to Finish by itself.
    d.page("Finish", timeout=120)
    if shots:
        f.shoot(prefix + "finish")
    f.check_names("Finish")
    d.press("Finish")


def scenario_install(f, args):
    custom = os.path.join(f.stage, "srv/hello")
    # The console with a set of answers...
    status, out, err = f.console([f.run_path("1.0"), "-quiet", "-sysroot=" + f.stage],
                                 install_answers(custom))
    if not check(status == 0, "console install: %d\n%s\n%s" % (status, out, err)):
        return
    by_console = product_tree(custom)
    check("share/hello/extras.txt" not in by_console, "the console left the extras out")
    r = f.uninstall_registered()
    check(r is not None and r[0] == 0 and not os.path.exists(custom), "console's installation removed: %s" % (r,))

    # ...and the window with the same answers give the same tree.
    f.d = desk.Desktop()
    p = f.start([f.run_path("1.0"), "-quiet", "-sysroot=" + f.stage])
    drive_install(f, "1.0", custom=custom, customise=True, extras_off=True)
    status, out, err = f.finish(p)
    if not check(status == 0, "window install: %d\n%s\n%s" % (status, out, err)):
        return
    by_window = product_tree(custom)
    check(by_window == by_console, "the console and the window install the same tree:\n" + diff(by_console, by_window))

    # Upgrade in the window: the earlier version goes, 2.0 takes its place.
    p = f.start([f.run_path("2.0"), "-quiet", "-sysroot=" + f.stage])
    drive_install(f, "2.0", upgrade=True)
    status, out, err = f.finish(p)
    check(status == 0, "window upgrade: %d\n%s\n%s" % (status, out, err))
    upgraded = product_tree(custom)
    with open(os.path.join(args.hello_build, "hello-2.0"), "rb") as h:
        check(upgraded.get("bin/hello", "").endswith(hashlib.sha256(h.read()).hexdigest()), "2.0's program installed")
    check(f.registry().count("Hello=[UN]") == 1, "one registration after the upgrade:\n" + f.registry())

    # The registered uninstall command, unattended.
    r = f.uninstall_registered()
    check(r is not None and r[0] == 0, "uninstall: %s" % (r,))
    check(not os.path.exists(custom), "nothing of the product is left: %s" % (snapshot(f.stage),))
    check("Hello=" not in f.registry(), "the registration is gone")


def scenario_keyboard(f, args):
    """The whole wizard with keys alone: Enter, Tab, Space and mnemonics."""
    f.d = desk.Desktop()
    d = f.d
    p = f.start([f.run_path("1.0"), "-quiet", "-sysroot=" + f.stage])
    d.page("Welcome")
    frame = d.wait_for(lambda: d.find_all(d.atspi.ROLE_FRAME))[0]

    def focus_on(name, role=None):
        """Waits until the keyboard is on the control called name (the
        window has the keyboard, and the page put it there)."""
        def there():
            n = d.focused()
            return n is not None and n.name == name and (role is None or n.getRole() == role)
        there.__doc__ = "the keyboard on %r" % name
        return d.wait_for(there, timeout=20)

    # Without a window manager the window under the pointer has the keyboard.
    d.point_at(frame)
    focus_on("Next")
    d.key("Return")  # the default button: Next
    d.page("Licence Agreement")
    accept = d.find(d.atspi.ROLE_CHECK_BOX, "I accept the licence")
    focus_on("I accept the licence")
    d.key("space")
    d.wait_for(lambda: accept.getState().contains(d.atspi.STATE_CHECKED))
    d.key("n", with_alt=True)  # _Next
    d.page("Install Options")
    focus_on("Install directory", d.atspi.ROLE_TEXT)
    d.key("Return")  # the entry hands Enter to the default button
    d.page("Finish", timeout=120)
    focus_on("Finish")
    d.key("Return")
    status, out, err = f.finish(p)
    check(status == 0, "keyboard install: %d\n%s\n%s" % (status, out, err))
    check(os.path.exists(os.path.join(f.stage, "opt/hello/bin/hello")), "installed in the default place")


def scenario_cancel(f, args):
    """Cancel during the copy: answered No the install goes on to its end;
    answered Yes in the middle, the file being copied is finished, then the
    run is undone and the root is as it was; answered Yes once every file
    is copied, the work is done and the run ends as done."""
    f.d = desk.Desktop()
    d = f.d
    for answer, hold in (("No", "50"), ("Yes", "50"), ("Yes", "100")):
        done = answer == "No" or hold == "100"
        shutil.rmtree(f.stage)
        # A root as a system has it: the folders the product adds to, with
        # a file of someone else's.
        os.makedirs(os.path.join(f.stage, "etc/profile.d"))
        os.makedirs(os.path.join(f.stage, "var/log"))
        with open(os.path.join(f.stage, "etc/profile.d/other.sh"), "w") as o:
            o.write("export OTHER=1\n")
        before = snapshot(f.stage)
        # The window waits at that point of the copy until the question is
        # answered.
        p = f.start([f.run_path("1.0"), "-quiet", "-sysroot=" + f.stage], {"TOLVA_GTK_HOLD_AT": hold})
        d.page("Welcome")
        d.press("Next")
        d.page("Licence Agreement")
        d.toggle("I accept the licence")
        d.press("Next")
        d.page("Install Options")
        d.press("Next")
        d.wait_for(lambda: any(n.name == "Progress" for n in d.find_all(d.atspi.ROLE_PROGRESS_BAR)))
        check(f.no_button("Next"), "Next waits while the copy runs")
        if answer == "No":
            f.shoot("installing")
            f.check_names("Installing")
            check(any("Copying files" in l for l in d.labels()), "the task list shows the copy: %s" % d.labels())
        d.press("Cancel")
        question = d.wait_for(lambda: d.find_all(d.atspi.ROLE_ALERT))
        if answer == "No":
            f.shoot("cancel-question")
        lines = [n.name for n in d.find_all(d.atspi.ROLE_LABEL, root=question[0])]
        check(any("cancel the installation" in l for l in lines), "the question asks about cancelling")
        # Its second line says what a Yes does: in the middle of the copy
        # the run is undone; once every file is copied it is completed.
        says = "the installation is completed" if hold == "100" else "what was installed is undone"
        check(any(says in l for l in lines), "at %s%% the question says %r: %s" % (hold, says, lines))
        d.press(answer)
        if answer == "No":
            d.page("Finish", timeout=120)
            d.press("Finish")
        status, out, err = f.finish(p)
        root = os.path.join(f.stage, "opt/hello")
        if done:
            what = "%s at %s%%" % (answer, hold)
            check(status == 0, "a cancel answered %s ends as done: %d\n%s\n%s" % (what, status, out, err))
            check("cancelled" not in out, "no cancel reported (%s): %s" % (what, out))
            check(os.path.exists(os.path.join(root, "bin/hello")), "the copy went on to its end (%s)" % what)
            check(f.registry().count("Hello=[UN]") == 1, "registered once (%s)" % what)
            r = f.uninstall_registered()
            check(r is not None and r[0] == 0 and not os.path.exists(root), "uninstalled afterwards: %s" % (r,))
        else:
            # As the console does with an interrupt: the file being copied
            # is finished, the run stops there and is undone.
            check(status == 3, "a cancel answered Yes ends with 3: %d\n%s\n%s" % (status, out, err))
            check("Installation cancelled." in out, "says it was cancelled: " + out)
            check("the system is as it was before" in out, "says the system is as before: " + out)
            check("Hello=" not in f.registry(), "nothing registered: " + f.registry())
            # The product's run lock stays, empty, as after every run.
            after = {k: v for k, v in snapshot(f.stage).items()
                     if not (k.startswith("var/log/tolva-run.Hello.") and k.endswith(".lock"))}
            check(after == before, "the root is as before the run:\n" + diff(before, after))


def scenario_testrun(f, args):
    gtk = os.path.join(args.bin, "tolva-gtk")
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    r = subprocess.run([gtk, "-testRun"], env=env, capture_output=True, text=True, timeout=30)
    check(r.returncode != 0, "-testRun without a display fails: %d" % r.returncode)
    r = subprocess.run([f.run_path("1.0"), "-sysroot=" + f.stage, "-auto"], env=env, cwd=f.dl,
                       capture_output=True, text=True, timeout=120)
    check(r.returncode == 0, "the package installs on a terminal: %d\n%s\n%s" % (r.returncode, r.stdout, r.stderr))
    check("tolva-gtk could not be run. Trying other installer..." in r.stdout, "the window was tried first:\n" + r.stdout)
    check("tolva-console is a suitable installer" in r.stdout, "then the console ran:\n" + r.stdout)
    f.d = desk.Desktop()
    start = time.time()
    r = subprocess.run([gtk, "-testRun"], capture_output=True, text=True, timeout=30)
    check(r.returncode == 0, "-testRun with a display: %d %s" % (r.returncode, r.stderr))
    check(f.d.app() is None, "-testRun shows no window")
    print("-testRun with a display took %.0f ms" % ((time.time() - start) * 1000))
    # With a display, -auto still runs without a window, as the console's.
    p = f.start([f.run_path("1.0"), "-sysroot=" + f.stage, "-auto"])
    windows = 0
    while p.poll() is None:
        windows += len(f.d.apps())
        time.sleep(0.02)
    status, out, err = f.finish(p)
    check(status == 0 and windows == 0, "-auto on a desktop: %d, %d windows\n%s\n%s" % (status, windows, out, err))
    check("tolva-gtk is a suitable installer" in out, "the window's front-end ran it:\n" + out)


def scenario_elevation(f, args):
    """Not root, no -sysroot=: the run goes through pkexec (a fake one)."""
    if os.geteuid() != 0:
        desk.skip("needs root to run the front-end as another user")
    f.d = desk.Desktop()
    work = os.path.join(f.tmp, "work")
    os.makedirs(work)
    # -unpack= extracts beside the package.
    subprocess.run([f.run_path("1.0"), "-quiet", "-unpack=binary"], cwd=work, check=True,
                   capture_output=True, timeout=60)
    unpacked = os.path.join(f.dl, "install_files/binary")
    package = os.path.join(unpacked, (os.listdir(unpacked) + [""])[0]) if os.path.isdir(unpacked) else ""
    check(package.endswith(".bin") and os.path.exists(package), "the product package unpacked: " + package)
    gtk = os.path.join(work, "tolva-gtk")
    shutil.copy(os.path.join(args.bin, "tolva-gtk"), gtk)
    fake = os.path.join(f.tmp, "fakebin")
    os.makedirs(fake)
    log = os.path.join(fake, "pkexec.args")
    with open(os.path.join(fake, "pkexec"), "w") as s:
        s.write('#!/bin/sh\nfor a in "$@"; do printf "%%s\\n" "$a"; done > %s\nexit "$FAKE_PKEXEC_STATUS"\n' % log)
    os.chmod(os.path.join(fake, "pkexec"), 0o755)
    for root, dirs, files in os.walk(f.tmp):
        for n in dirs:
            os.chmod(os.path.join(root, n), 0o777)
        for n in files:
            os.chmod(os.path.join(root, n), 0o777 if os.access(os.path.join(root, n), os.X_OK) else 0o666)
    nobody = 65534
    home = os.path.join(f.tmp, "home")
    os.makedirs(home)
    os.chown(home, nobody, nobody)
    for status in (0, 126):
        env = dict(os.environ, PATH=fake + ":" + os.environ["PATH"], HOME=home,
                   FAKE_PKEXEC_STATUS=str(status))
        env.pop("XDG_RUNTIME_DIR", None)
        env.pop("DBUS_SESSION_BUS_ADDRESS", None)

        def drop():
            os.setgid(nobody)
            os.setuid(nobody)
        p = subprocess.Popen([gtk, "-bin=" + package], env=env, cwd=work, preexec_fn=drop,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        if status == 126:
            # The dialog saying what to do; its program cannot reach our
            # accessibility bus, so it is seen in a screenshot and closed
            # with Escape.
            time.sleep(2.0)
            path, colours = f.shoot_plain("refused")
            check(len(colours) > 8, "a dialog is shown when the rights are refused")
            w, h = 1024, 768
            f.d.atspi.Registry.generateMouseEvent(w // 2, h // 2, "abs")
            time.sleep(0.2)
            f.d.key("Escape")
        code, out, err = f.finish(p, 60)
        words = open(log).read().splitlines() if os.path.exists(log) else []
        check(words[:1] == ["env"], "pkexec runs env with the kept environment: %s\n%d %s %s" % (words, code, out, err))
        check("DISPLAY=" + f.d.display in words, "the display is handed over: %s" % words)
        check("QUARN_INSTALL_ORIGINAL_UID=%d" % nobody in words, "the invoking user is saved: %s" % words)
        check(words[-2:] == [gtk, "-bin=" + package], "then the program with its arguments: %s" % words)
        if status == 0:
            check(code == 0, "the elevated copy's status is the result: %d %s" % (code, err))
        else:
            check(code == 1, "refused rights end with 1: %d" % code)
            check("root rights" in err, "and say what to do: " + err)
        if os.path.exists(log):
            os.remove(log)


TINY_TEMPLATE = """<QuarnGroupInstallation>
 <ProductDesc>
  <Fullname>Tiny</Fullname>
  <MajorVersion>1</MajorVersion><MinorVersion>0</MinorVersion><MinestVersion>0</MinestVersion>
 </ProductDesc>
 <InstallerControlVariables>
  <InstallError>INSTALL_ERROR</InstallError>
  <UninstallError>UNINSTALL_ERROR</UninstallError>
  <DlgCondition>DLG_CONDITION</DlgCondition>
 </InstallerControlVariables>
 <Installation>
  <Uninstall>
   <InstallLogFile>[STDROOT]/uninstall/install.log</InstallLogFile>
   <InstallBackupFile>[STDROOT]/uninstall/backup.dat</InstallBackupFile>
   <UninstallCmd>[STDROOT]/uninstall/tiny-uninstall</UninstallCmd>
   <UninstallXmlFile>[STDROOT]/uninstall/install.xml</UninstallXmlFile>
  </Uninstall>
  <DefValues>
   <Value Name="SYSROOT" DataType="value" UseOld="1"></Value>
   <Value Name="STDROOT" DataType="value" UseOld="1">$SYSROOT/opt/tiny</Value>
   <Value Name="INSTALL_ERROR" DataType="value">0</Value>
   <Value Name="UNINSTALL_ERROR" DataType="value">0</Value>
  </DefValues>
 </Installation>
 <FileSet Name="Program">
  <FN Dest="[STDROOT]/bin" Executable="1">bin/tiny</FN>
  <FN Dest="[STDROOT]/uninstall" Executable="1">uninstall/tiny-uninstall</FN>
  <FN Dest="[STDROOT]/uninstall" Alias="install.xml">install.xml</FN>
 </FileSet>
 <Dialogs>
  <Checks Special="HasSubDialogs">
   <TaskList><RunningApps CurrentLabel="Closing programs" FinishLabel="Nothing in the way"/></TaskList>
   <SubDialogs>
    <RunningApps>
     <Text x="10" y="10">Close these programs to go on:</Text>
     <List x="10" y="40"/>
     <TestApp Directory="/usr/bin">PROGRAM</TestApp>
     <Button Name="Next" x="100" y="50">&amp;Next</Button>
     <Button Name="Cancel" x="20" y="50">&amp;Cancel</Button>
    </RunningApps>
   </SubDialogs>
  </Checks>
  <CopyProgress Special="AutoNext"/>
  <RegisterApplication Special="AutoNext" Condition="[INSTALL_ERROR]==0"/>
  <Finish Special="Finish">
   <Text x="10" y="10">Tiny is installed.</Text>
   <Button Name="Next" x="100" y="50">&amp;Finish</Button>
  </Finish>
 </Dialogs>
 <UninstallWildcards>
  <Records Dest="[STDROOT]/uninstall">install.log</Records>
  <Records Dest="[STDROOT]/uninstall">backup.dat</Records>
 </UninstallWildcards>
 <UninstallDialogs>
  <CopyProgress Special="AutoNext"/>
  <UnregisterApplication Special="AutoNext"/>
  <Finish Special="Finish"><Button Name="Next" x="100" y="50">&amp;Finish</Button></Finish>
 </UninstallDialogs>
</QuarnGroupInstallation>
"""


def scenario_running_apps(f, args):
    """A page that waits for a program to close lists it and keeps Next
    off until it has gone."""
    program = "tolvabusy%d" % (os.getpid() % 100000)
    product = os.path.join(f.tmp, "tiny")
    os.makedirs(os.path.join(product, "bin"))
    with open(os.path.join(product, "install.xml"), "w") as t:
        t.write(TINY_TEMPLATE.replace("PROGRAM", program))
    with open(os.path.join(product, "bin/tiny"), "w") as t:
        t.write("#!/bin/sh\necho tiny\n")
    os.chmod(os.path.join(product, "bin/tiny"), 0o755)
    run = os.path.join(f.dl, "tiny.run")
    packed = subprocess.run([os.path.join(args.bin, "tolva-pack"), "-o", run, "--product",
                             os.path.join(product, "install.xml"),
                             "--launcher", os.path.join(args.bin, "tolva-launcher"),
                             "--frontend", "installer_gtk2=" + os.path.join(args.bin, "tolva-gtk"),
                             "--frontend", "installer_console=" + os.path.join(args.bin, "tolva-console")],
                            capture_output=True, text=True, timeout=120)
    if not check(packed.returncode == 0, "tolva-pack: " + packed.stdout + packed.stderr):
        return
    busy_path = os.path.join(f.tmp, program)
    shutil.copy(shutil.which("sleep"), busy_path)
    busy = subprocess.Popen([busy_path, "600"])
    f.d = desk.Desktop()
    d = f.d
    try:
        p = f.start([run, "-quiet", "-sysroot=" + f.stage])
        # The page is headed by its task's label, as the template gives it.
        d.page("Closing programs")
        def listed():
            names = []
            for t in d.find_all(d.atspi.ROLE_TABLE, "Messages"):
                names += [t.getChildAtIndex(i).name for i in range(t.childCount)
                          if t.getChildAtIndex(i).getRole() == d.atspi.ROLE_TABLE_CELL]
            return [n for n in names if n == program]
        rows = d.wait_for(listed)
        check(rows == [program], "the running program is listed once: %s" % rows)
        time.sleep(0.4)
        path, colours = f.shoot_plain("running-apps")  # an unthemed template: the desktop's colours
        check(len(colours) >= 8, "screenshot running-apps is not blank")
        time.sleep(1.5)  # a poll or two
        check(f.no_button("Next"), "Next waits while the program runs")
    finally:
        busy.kill()
        busy.wait()
    d.press("Next", timeout=20)
    d.page("Finish", timeout=60)
    d.press("Finish")
    status, out, err = f.finish(p)
    check(status == 0, "installed once the program closed: %d\n%s\n%s" % (status, out, err))
    check(os.path.exists(os.path.join(f.stage, "opt/tiny/bin/tiny")), "the product is there")


def scenario_install_types(f, args):
    """The product of tests/install_types: its install types are a radio
    list on the options page, the default chosen; the other type installs
    the manual too, as the console's choice of it does. The window's
    template sees GUI_INSTALL as 1, the console's as 0."""
    source = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "install_types")
    run = os.path.join(f.dl, "typed.run")
    packed = subprocess.run([os.path.join(args.bin, "tolva-pack"), "-o", run, "--product",
                             os.path.join(source, "install.xml"),
                             "--launcher", os.path.join(args.bin, "tolva-launcher"),
                             "--frontend", "installer_gtk2=" + os.path.join(args.bin, "tolva-gtk"),
                             "--frontend", "installer_console=" + os.path.join(args.bin, "tolva-console")],
                            capture_output=True, text=True, timeout=120)
    if not check(packed.returncode == 0, "tolva-pack: " + packed.stdout + packed.stderr):
        return
    root = os.path.join(f.stage, "opt/typed")

    def product():
        t = product_tree(root)
        about = t.pop("share/about.txt", None)
        with open(os.path.join(root, "share/about.txt")) as a:
            return t, about, a.read()

    def uninstall():
        r = f.console([os.path.join(root, "uninstall/typed-uninstall"), "-uninstallApp=Typed",
                       "-log=" + os.path.join(root, "uninstall/install.log"), "-sysroot=" + f.stage, "-auto"])
        check(r[0] == 0 and not os.path.exists(root), "uninstalled: %s" % (r,))

    # The console on a terminal: Welcome; the folder kept; the second type;
    # Next; Finish.
    status, screen, _ = f.console([run, "-quiet", "-sysroot=" + f.stage], "\n\n2\n\n\n")
    if not check(status == 0, "console install: %d\n%s" % (status, screen)):
        return
    check("Graphical wizard: 0" in screen, "the console's template sees GUI_INSTALL 0:\n" + screen)
    check("1) (*) Minimal: The program alone." in screen and "2) (*) Full" in screen,
          "the console lists the types and takes the choice:\n" + screen)
    by_console, about_console, text = product()
    check(text == "install type: Full\ngraphical: 0\n", "the console's run installed: %r" % text)
    check("doc/manual.txt" in by_console, "the console's Full installs the manual")
    uninstall()

    f.d = desk.Desktop()
    d = f.d
    p = f.start([run, "-quiet", "-sysroot=" + f.stage])
    d.page("Welcome")
    # The window's template sees GUI_INSTALL as 1.
    d.wait_for(lambda: "Graphical wizard: 1" in d.labels())
    f.shoot("welcome")
    d.press("Next")
    d.page("Install Options")
    radio = {n: d.find(d.atspi.ROLE_RADIO_BUTTON, n) for n in ("Minimal", "Full")}
    checked = lambda n: radio[n].getState().contains(d.atspi.STATE_CHECKED)
    check(checked("Minimal") and not checked("Full"), "the default type is preselected")
    check(radio["Full"].description == "The program and its manual.",
          "a type's description: %r" % radio["Full"].description)
    d.wait_for(lambda: "The program alone." in d.labels())  # the descriptions are shown
    f.shoot("install-types")
    f.check_names("Install Options")
    radio["Full"].queryAction().doAction(0)
    d.wait_for(lambda: checked("Full") and not checked("Minimal"))
    d.press("Next")
    d.page("Finish", timeout=120)
    d.wait_for(lambda: "Typed (Full) is installed." in d.labels())
    d.press("Finish")
    status, out, err = f.finish(p)
    if not check(status == 0, "window install: %d\n%s\n%s" % (status, out, err)):
        return
    by_window, about_window, text = product()
    check(text == "install type: Full\ngraphical: 1\n", "the window's run installed: %r" % text)
    check(by_window == by_console, "the console and the window install the same tree:\n" + diff(by_console, by_window))
    uninstall()

    # Left at the default, the window installs no manual.
    p = f.start([run, "-quiet", "-sysroot=" + f.stage])
    d.page("Welcome")
    d.press("Next")
    d.page("Install Options")
    d.press("Next")
    d.page("Finish", timeout=120)
    d.press("Finish")
    status, out, err = f.finish(p)
    if check(status == 0, "window install with the default: %d\n%s\n%s" % (status, out, err)):
        by_default, _, text = product()
        check(text == "install type: Minimal\ngraphical: 1\n", "the default run installed: %r" % text)
        check("doc/manual.txt" not in by_default and "doc/manual.txt" in by_window,
              "the chosen type changes what is installed")
        uninstall()


def main():
    # In the sanitizer build: what GTK and its libraries keep to the end is
    # not ours to report.
    os.environ["LSAN_OPTIONS"] = "suppressions=%s:print_suppressions=0" % os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "lsan.supp")
    ap = argparse.ArgumentParser()
    ap.add_argument("scenario")
    ap.add_argument("--bin", required=True)
    ap.add_argument("--dist", required=True)
    ap.add_argument("--hello-build", required=True)
    ap.add_argument("--shots", required=True)
    args = ap.parse_args()
    scenarios = {"install": scenario_install, "keyboard": scenario_keyboard, "cancel": scenario_cancel,
                 "testrun": scenario_testrun, "elevation": scenario_elevation,
                 "running-apps": scenario_running_apps, "install-types": scenario_install_types}
    f = Flow(args, args.scenario)

    def shoot_plain(name):
        f.shot_count += 1
        path = os.path.join(f.shots, "%02d-%s.png" % (f.shot_count, name))
        f.d.screenshot(path)
        return path, desk.pixels(path)
    f.shoot_plain = shoot_plain
    try:
        scenarios[args.scenario](f, args)
    except TimeoutError as e:
        check(False, str(e))
        if f.d is not None:
            try:
                f.shoot_plain("timeout")
                print("labels on screen: %s" % f.d.labels())
            except Exception:
                pass
    finally:
        f.close()
    print("screenshots: " + f.shots)
    if failures:
        print("%d check(s) failed" % len(failures))
        return 1
    print("passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
