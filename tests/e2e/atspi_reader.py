#!/usr/bin/python3
# Reads the installer's window as a screen reader does, through AT-SPI (pyatspi):
#   atspi_reader.py dump CAPTION          one line per part: role, name, value, states
#   atspi_reader.py press CAPTION NAME    the part's default action
# Waits up to 20 s for the window to appear on the accessibility bus; exits 1 when it does not.
import sys
import time

import pyatspi


def find_frame(caption):
    deadline = time.time() + 20
    while time.time() < deadline:
        desktop = pyatspi.Registry.getDesktop(0)
        for app in desktop:
            if app is None:
                continue
            try:
                for frame in app:
                    if frame is not None and frame.name == caption:
                        return frame
            except Exception:  # an application going away while we look
                continue
        time.sleep(0.2)
    return None


def parts(frame):
    # The scene's area holds the parts: the first descendant with children of its own kind.
    found = pyatspi.findDescendant(
        frame, lambda a: a is not None and a.getRole() == pyatspi.ROLE_PANEL and a.childCount > 0
        and a.name == frame.name)
    return [] if found is None else [found.getChildAtIndex(i) for i in range(found.childCount)]


def describe(part):
    value = ""
    try:
        value = "%g" % part.queryValue().currentValue
    except NotImplementedError:
        pass
    if part.getRole() == pyatspi.ROLE_ENTRY:
        t = part.queryText()
        value = t.getText(0, -1)
    states = part.getState()
    names = [n for n, s in (("focusable", pyatspi.STATE_FOCUSABLE),
                            ("focused", pyatspi.STATE_FOCUSED),
                            ("showing", pyatspi.STATE_SHOWING),
                            ("enabled", pyatspi.STATE_ENABLED)) if states.contains(s)]
    action = ""
    try:
        a = part.queryAction()
        if a.nActions > 0:
            action = a.getName(0)
    except NotImplementedError:
        pass
    ext = part.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    return "\t".join([part.getRoleName(), part.name, value, ",".join(names), action,
                      "%d,%d,%d,%d" % (ext.x, ext.y, ext.width, ext.height)])


def main():
    if len(sys.argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    frame = find_frame(sys.argv[2])
    if frame is None:
        print("no window named %s on the accessibility bus" % sys.argv[2], file=sys.stderr)
        return 1
    items = parts(frame)
    if sys.argv[1] == "dump":
        for part in items:
            print(describe(part))
        return 0
    if sys.argv[1] == "press":
        for part in items:
            if part.name == sys.argv[3]:
                return 0 if part.queryAction().doAction(0) else 1
        print("no part named %s" % sys.argv[3], file=sys.stderr)
        return 1
    return 2


sys.exit(main())
