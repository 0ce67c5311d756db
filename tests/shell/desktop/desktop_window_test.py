#!/usr/bin/env python3
"""The desktop window under Xvfb: the splash shows, then the main window is revealed with the
front end loaded, at the size the host's fitting gives for the screen; a second start on the same
data folder says that the application runs.

Usage: desktop_window_test.py <kestrova-desktop> <kestrova>
Exits 77 (skipped, with the reason printed) when there is no Xvfb to run the window on.
"""
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile

SKIP = 77
SCREEN = (1366, 768)


def skip(reason):
    print("SKIPPED: the desktop window test did not run: " + reason, flush=True)
    sys.exit(SKIP)


def fitted(width, height, scale=1):
    """The main window's inner size on a work area of width x height without frame."""
    def side(total, cap, margin):
        size = min(int(0.92 * total), round(cap * scale))
        return max(min(size, max(total - 2 * margin, 1)), 1)
    margin = round(16 * scale)
    return side(width, 1600, margin), side(height, 1000, margin)


def png_size(path):
    with open(path, "rb") as file:
        header = file.read(24)
    assert header[:8] == b"\x89PNG\r\n\x1a\n", path + " is not a PNG"
    return struct.unpack(">II", header[16:24])


def start_xvfb():
    xvfb = shutil.which("Xvfb")
    if not xvfb:
        skip("Xvfb is not installed")
    read, write = os.pipe()
    process = subprocess.Popen([xvfb, "-displayfd", str(write), "-screen", "0",
                                "%dx%dx24" % SCREEN, "-nolisten", "tcp"],
                               pass_fds=[write], stderr=subprocess.DEVNULL)
    os.close(write)
    with os.fdopen(read) as pipe:
        display = pipe.readline().strip()
    if not display:
        process.kill()
        skip("Xvfb did not start")
    return process, ":" + display


def environment(root, display):
    env = dict(os.environ)
    env.update(DISPLAY=display, XDG_DATA_HOME=os.path.join(root, "data"),
               XDG_STATE_HOME=os.path.join(root, "state"), KESTROVA_SECURE_STORAGE="file",
               NO_AT_BRIDGE="1", GDK_BACKEND="x11", LANG="en_US.UTF-8",
               # GTK and WebKit keep their own allocations until the process ends.
               ASAN_OPTIONS="detect_leaks=0")
    env.pop("WAYLAND_DISPLAY", None)
    return env


def check_first_start(desktop, root, env):
    probe = os.path.join(root, "probe")
    os.makedirs(probe)
    run = subprocess.run([desktop], env=dict(env, KESTROVA_DESKTOP_PROBE=probe),
                         capture_output=True, text=True, timeout=120)
    assert run.returncode == 0, (run.returncode, run.stderr[-3000:])
    with open(os.path.join(probe, "probe.json")) as file:
        report = json.load(file)
    # The splash was on the screen before the main window, and the reveal closed it.
    assert report["splashShown"], report
    assert 0 <= report["splashShownMs"] <= report["mainShownMs"], report
    assert report["mainVisible"] and report["splashClosed"], report
    page = report["page"]
    assert page["loaded"] and not page["failed"], page
    assert page["chrome"] == {"platform": "windows", "title": "Kestrova Business"}, page
    assert "Workspaces" in page["text"], page["text"]
    # The content security policy holds in the window: no eval for page scripts.
    assert page["evalBlocked"] is True, page
    assert report["uri"] == "kestrova://app/index.html", report
    expected = fitted(*SCREEN)
    assert (report["mainWidth"], report["mainHeight"]) == expected, (report, expected)
    assert png_size(os.path.join(probe, "main.png")) == expected
    # The splash page is snapshot when it finished loading before the reveal closed it (a slow
    # machine may reveal first).
    if report["splashPainted"]:
        assert png_size(os.path.join(probe, "splash.png")) == (680, 440)
    print("main window %dx%d, loaded %.0f ms after start" % (expected + (report["loadedMs"],)))


def check_second_start(desktop, kestrova, env):
    holder = subprocess.Popen([kestrova, "serve"], env=env, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, text=True)
    try:
        assert "http://127.0.0.1:" in holder.stdout.readline()
        run = subprocess.run([desktop], env=dict(env, KESTROVA_DESKTOP_PROBE=os.devnull),
                             capture_output=True, text=True, timeout=60)
        assert run.returncode == 3, (run.returncode, run.stderr)
        assert "Kestrova Business is already running on this data folder." in run.stderr, run.stderr
        assert "(process %d)" % holder.pid in run.stderr, run.stderr
    finally:
        holder.terminate()
        holder.wait(timeout=30)


def main():
    if len(sys.argv) != 3:
        raise SystemExit(__doc__)
    desktop, kestrova = sys.argv[1:]
    root = tempfile.mkdtemp(prefix="kestrova-desktop-")
    xvfb, display = start_xvfb()
    try:
        env = environment(root, display)
        check_first_start(desktop, root, env)
        check_second_start(desktop, kestrova, env)
        print("desktop window test: passed")
    finally:
        xvfb.terminate()
        xvfb.wait(timeout=30)
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
