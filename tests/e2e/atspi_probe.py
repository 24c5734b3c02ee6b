"""Reads what a running Qt program shows, through the desktop's accessibility interface.

Usage (run with Debian's /usr/bin/python3, which has the accessibility bindings):
  atspi_probe.py text APP REGEX SECONDS
      waits until a line of some text shown by application APP (a label, a text box, a
      window title) matches REGEX; exit status 0 when it does, 1 when the time is up.
  atspi_probe.py numbers APP EXPECTED SECONDS
      waits until the labels of APP that show a bare number, read left to right, are
      EXPECTED (comma-separated, e.g. 0,1,0).
The program must run with QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 on the same session bus.
"""
import re
import sys
import time

import pyatspi


def find_app(name):
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is not None and app.name == name:
            return app
    return None


def walk(acc, depth=0):
    if acc is None or depth > 40:
        return
    yield acc
    try:
        count = acc.childCount
    except Exception:
        return
    for i in range(count):
        try:
            child = acc.getChildAtIndex(i)
        except Exception:
            continue
        yield from walk(child, depth + 1)


def texts(acc):
    out = []
    try:
        if acc.name:
            out.append(acc.name)
    except Exception:
        pass
    try:
        text = acc.queryText()
        out.append(text.getText(0, -1))
    except Exception:
        pass
    return out


def shown_lines(app):
    lines = []
    for acc in walk(app):
        for t in texts(acc):
            lines.extend(t.replace("\r", "").split("\n"))
    return lines


def numbers_left_to_right(app):
    found = []
    for acc in walk(app):
        try:
            # Counter labels are named "<grade caption>: <count>" for screen readers.
            m = re.fullmatch(r"(?:.+: )?(\d+)", acc.name or "")
            if acc.getRoleName() != "label" or not m:
                continue
            x = acc.queryComponent().getExtents(pyatspi.DESKTOP_COORDS).x
        except Exception:
            continue
        found.append((x, m.group(1)))
    return [name for _, name in sorted(found)]


def wait(check, seconds):
    deadline = time.monotonic() + seconds
    last = None
    while True:
        ok, last = check()
        if ok or time.monotonic() > deadline:
            return ok, last
        time.sleep(0.2)


def main():
    mode, app_name, what, seconds = sys.argv[1], sys.argv[2], sys.argv[3], float(sys.argv[4])

    def check():
        app = find_app(app_name)
        if app is None:
            return False, "application %r not found on the accessibility bus" % app_name
        if mode == "text":
            lines = shown_lines(app)
            return any(re.search(what, line) for line in lines), lines
        numbers = numbers_left_to_right(app)
        return numbers == what.split(","), numbers

    ok, last = wait(check, seconds)
    if not ok:
        print("not seen in %s: %r; last seen: %r" % (app_name, what, last), file=sys.stderr)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
