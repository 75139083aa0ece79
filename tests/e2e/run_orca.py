#!/usr/bin/python3
"""Runs the Orca screen reader for one end-to-end session, speech only.

  run_orca.py PREFERENCES_DIR DEBUG_LOG

/usr/bin/orca refuses to start beside another Orca of the same user, in any session, which
would tie this test to whatever else runs on the machine; this starts Orca's own main()
with its preferences in PREFERENCES_DIR and braille off, and keeps its debug log."""

import sys

from orca import debug

debug.debugLevel = debug.LEVEL_ALL
debug.eventDebugLevel = debug.LEVEL_OFF
debug.debugFile = open(sys.argv[2], "w", buffering=1)

from orca import orca  # noqa: E402 (after the debug settings, as /usr/bin/orca does)

settings = orca.getSettingsManager()
settings.activate(sys.argv[1], {"enableBraille": False, "enableBrailleMonitor": False})
sys.path.insert(0, settings.getPrefsDir())
sys.exit(orca.main())
