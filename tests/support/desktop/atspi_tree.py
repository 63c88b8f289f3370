#!/usr/bin/python3
"""What an assistive technology sees of one process's windows, through AT-SPI.

The tests run it as a separate program: the accessibility bus asks the
application for its tree, so the asking must not happen on the thread that
runs the application's main loop.

  atspi_tree.py PID dump
      prints, one JSON record a line, every showing object of the process's
      showing windows: {"window", "role", "name", "text", "states", "actions",
      "extents"}; extents is [x, y, width, height] on the screen as the object
      reports it to a magnifier or a pointer-driving tool, or null
  atspi_tree.py PID press ROLE NAME
      does the first action of the first showing object whose role and name
      are these (the name as a whole); exit status 0 when it was done, 3 when
      there is no such object, 4 when it has no action or the action failed

"window" is the title of the top-level window with an index among those that
share it ("Velmora#0"). Objects inside a showing window that are themselves
not showing (scrolled away, collapsed) are left out.
"""
import json
import sys
import warnings

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

# The bindings' older names (get_text_iface...) still work and are what this reads.
warnings.filterwarnings("ignore", category=DeprecationWarning)

# The web views' trees are deep; a bound against a cycle in a broken tree.
MAX_DEPTH = 80


def showing(obj):
    try:
        return obj.get_state_set().contains(Atspi.StateType.SHOWING)
    except Exception:
        return False


def states(obj):
    try:
        s = obj.get_state_set()
    except Exception:
        return []
    names = []
    for st in (Atspi.StateType.FOCUSED, Atspi.StateType.CHECKED, Atspi.StateType.SELECTED,
               Atspi.StateType.ENABLED, Atspi.StateType.EDITABLE, Atspi.StateType.VISIBLE, Atspi.StateType.FOCUSABLE):
        if s.contains(st):
            names.append(Atspi.StateType(st).value_nick)
    return names


def text_of(obj):
    try:
        t = obj.get_text_iface()
        if t is None:
            return ""
        return t.get_text(0, t.get_character_count()) or ""
    except Exception:
        return ""


def actions_of(obj):
    try:
        a = obj.get_action_iface()
        if a is None:
            return []
        return [a.get_action_name(i) for i in range(a.get_n_actions())]
    except Exception:
        return []


def extents_of(obj):
    try:
        c = obj.get_component_iface()
        if c is None:
            return None
        r = c.get_extents(Atspi.CoordType.SCREEN)
        return [r.x, r.y, r.width, r.height]
    except Exception:
        return None


def application(pid):
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        try:
            if app is not None and app.get_process_id() == pid:
                return app
        except Exception:
            continue
    return None


def walk(obj, window, depth, out):
    if depth > MAX_DEPTH:
        return
    try:
        n = obj.get_child_count()
    except Exception:
        return
    for i in range(n):
        try:
            child = obj.get_child_at_index(i)
        except Exception:
            continue
        if child is None:
            continue
        # The toolkit's own containers around a web view report no state of
        # their own: they are walked through, and only showing objects kept.
        if showing(child):
            out.append((window, child))
        walk(child, window, depth + 1, out)


def showing_objects(pid):
    app = application(pid)
    if app is None:
        return []
    out = []
    seen = {}
    for i in range(app.get_child_count()):
        win = app.get_child_at_index(i)
        if win is None:
            continue
        title = win.get_name() or ""
        index = seen.get(title, 0)
        seen[title] = index + 1
        if not showing(win):
            continue
        walk(win, f"{title}#{index}", 0, out)
    return out


def record(window, obj):
    return {
        "window": window,
        "role": obj.get_role_name() or "",
        "name": obj.get_name() or "",
        "text": text_of(obj),
        "states": states(obj),
        "actions": actions_of(obj),
        "extents": extents_of(obj),
    }


def main(argv):
    if len(argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    pid = int(argv[1])
    if argv[2] == "dump":
        for window, obj in showing_objects(pid):
            print(json.dumps(record(window, obj), ensure_ascii=False))
        return 0
    if argv[2] == "press" and len(argv) == 5:
        role, name = argv[3], argv[4]
        for _, obj in showing_objects(pid):
            if obj.get_role_name() == role and (obj.get_name() or "") == name:
                a = obj.get_action_iface()
                if a is None or a.get_n_actions() == 0:
                    return 4
                return 0 if a.do_action(0) else 4
        return 3
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
