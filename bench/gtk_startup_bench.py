#!/usr/bin/python3
"""Start-up of the graphical wizard: the time from starting the hello
package until its first page ("Welcome") is an object in the accessibility
tree, that is on screen for a user and for assistive tools. Goal: 300 ms.

The package run includes the launcher's work (check, unpack, the -testRun
probes); tolva-gtk started directly on the unpacked product package shows
what the window itself costs. The peer is the console front-end on a
terminal: the same package until "Welcome" is printed.

Each round starts the programs in turn (package window, bare window,
package console) on a fresh Xvfb display and session bus; medians and
ratios are printed. Not a test: nothing is asserted.

Usage: bench/gtk_startup_bench.py [BUILD_DIR]   (ROUNDS=9)
"""

import os
import pty
import select
import shutil
import subprocess
import sys
import tempfile
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests", "gtk"))
import desktop as desk  # noqa: E402

GOAL_MS = 300.0


def median(values):
    v = sorted(values)
    n = len(v)
    return v[n // 2] if n % 2 else (v[n // 2 - 1] + v[n // 2]) / 2


def until_welcome(d, argv, cwd):
    start = time.monotonic()
    p = subprocess.Popen(argv, cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL)
    found = None
    while found is None and time.monotonic() - start < 30:
        for app in d.apps():
            if d.find_all(d.atspi.ROLE_LABEL, "Welcome", root=app):
                found = time.monotonic()
                break
        time.sleep(0.002)
    elapsed = (found - start) * 1000 if found else float("nan")
    # Leave as a user would: Cancel, Yes.
    try:
        d.press("Cancel", timeout=10)
        d.wait_for(lambda: d.find_all(d.atspi.ROLE_ALERT), timeout=10)
        d.press("Yes", timeout=10)
        p.wait(30)
    except Exception:
        p.kill()
        p.wait()
    return elapsed


def console_until_welcome(argv, cwd):
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    start = time.monotonic()
    pid, fd = pty.fork()
    if pid == 0:
        os.chdir(cwd)
        os.execve(argv[0], argv, env)
    seen = b""
    elapsed = float("nan")
    while time.monotonic() - start < 30:
        r, _, _ = select.select([fd], [], [], 0.5)
        if not r:
            continue
        try:
            chunk = os.read(fd, 65536)
        except OSError:
            break
        seen += chunk
        if b"Welcome" in seen:
            elapsed = (time.monotonic() - start) * 1000
            break
    os.write(fd, b"\x04")  # closed input: the console cancels
    time.sleep(0.05)
    try:
        os.kill(pid, 15)
    except ProcessLookupError:
        pass
    os.waitpid(pid, 0)
    os.close(fd)
    return elapsed


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
    rounds = int(os.environ.get("ROUNDS", "9"))
    run = os.path.join(build, "dist", "hello-1.0.run")
    gtk = os.path.join(build, "bin", "tolva-gtk")
    for f in (run, gtk):
        if not os.path.exists(f):
            print("gtk_startup_bench: %s is missing; build first" % f)
            return 1
    work = tempfile.mkdtemp(prefix="tolva_gtk_bench.")
    stage = os.path.join(work, "stage")
    os.makedirs(stage)
    # -unpack= extracts beside the package: unpack a copy of our own.
    shutil.copy(run, work)
    run = os.path.join(work, os.path.basename(run))
    subprocess.run([run, "-quiet", "-unpack=binary"], cwd=work, check=True, capture_output=True)
    unpacked = os.path.join(work, "install_files", "binary")
    product = os.path.join(unpacked, os.listdir(unpacked)[0])
    d = desk.Desktop()
    try:
        times = {"package, window": [], "tolva-gtk alone": [], "package, console (peer)": []}
        until_welcome(d, [gtk, "-bin=" + product, "-sysroot=" + stage], work)  # warm the caches
        for _ in range(rounds):
            times["package, window"].append(until_welcome(d, [run, "-quiet", "-sysroot=" + stage], work))
            times["tolva-gtk alone"].append(until_welcome(d, [gtk, "-bin=" + product, "-sysroot=" + stage], work))
            times["package, console (peer)"].append(console_until_welcome([run, "-quiet", "-sysroot=" + stage], work))
    finally:
        d.close()
        shutil.rmtree(work, ignore_errors=True)
    print("Time to the first page (Welcome), %d rounds, median ms:" % rounds)
    window = median(times["package, window"])
    console = median(times["package, console (peer)"])
    for name, values in times.items():
        m = median(values)
        print("  %-26s %7.1f ms   (min %.1f, max %.1f)" % (name, m, min(values), max(values)))
    print("  window / goal %.0f ms:      %.2f" % (GOAL_MS, window / GOAL_MS))
    print("  window / console:          %.2f" % (window / console))
    return 0


if __name__ == "__main__":
    sys.exit(main())
