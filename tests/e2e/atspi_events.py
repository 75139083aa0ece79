#!/usr/bin/python3
"""Records the accessibility bus's object: and window: events, one JSON line each, as a screen
reader would receive them: type, the source's role and name, detail1, detail2 and any_data.

  atspi_events.py OUT.jsonl

Writes {"type": "ready"} once it listens; ends on SIGTERM. Run it inside the session's D-Bus
(the end-to-end harness passes its environment)."""

import json
import signal
import sys
import warnings

warnings.filterwarnings("ignore", category=DeprecationWarning)

import pyatspi  # noqa: E402
from gi.repository import GLib  # noqa: E402

out = open(sys.argv[1], "w", buffering=1, encoding="utf-8")


def read(getter, default=""):
    try:
        return getter()
    except Exception:  # an object that went away while its event was on its way
        return default


def on_event(event):
    source = event.source
    data = event.any_data
    out.write(json.dumps({
        "type": event.type,
        "role": read(source.getRoleName),
        "name": read(lambda: source.name),
        "detail1": event.detail1,
        "detail2": event.detail2,
        "any_data": data if isinstance(data, (str, int, float, bool)) else read(lambda: str(data)),
    }, ensure_ascii=False) + "\n")


pyatspi.Registry.registerEventListener(on_event, "object:", "window:")
GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, lambda: pyatspi.Registry.stop())
out.write(json.dumps({"type": "ready"}) + "\n")
pyatspi.Registry.start()
