#!/usr/bin/env python3
"""The layer check itself: each wrong include, platform test or link planted in a small tree
of its own must be reported, and the same tree without it must pass."""

import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import check_layers  # noqa: E402

# (file, its text, what the report must say; None: nothing to report)
INCLUDES = [
    ("catalogue/Reader.cpp", "#include <sys/mman.h>\n", "<sys/mman.h> belongs in"),
    ("catalogue/Reader.cpp", "#include <fcntl.h>\n", "<fcntl.h> belongs in"),
    ("ui/frmMain.cpp", "#include <unistd.h>\n", "<unistd.h> belongs in"),
    ("ui/frmMain.cpp", "#include <windows.h>\n", "<windows.h> belongs in"),
    ("prefs/Preferences.cpp", "#include <Windows.h>\n", "<Windows.h> belongs in"),
    ("app/main.cpp", "#include <sched.h>\n", "<sched.h> belongs in"),
    ("catalogue/Quotation.h", "#include <qstring.h>\n", "may not include Qt (<qstring.h>)"),
    ("catalogue/Quotation.h", "#include <QString>\n", "may not include Qt (<QString>)"),
    ("catalogue/Quotation.h", "#include <QtCore/QString>\n", "may not include Qt"),
    ("prefs/Preferences.cpp", '#include "ui/frmMain.h"\n', 'prefs/ may not include "ui/frmMain.h"'),
    ("app/host/HostServices.h", '#include "ColorValue.h"\n', "does not name its folder"),
    ("catalogue/PriceList.cpp", "#ifdef _WIN32\n#endif\n", "a platform test (#ifdef _WIN32)"),
    ("catalogue/PriceList.cpp", "#if defined(__linux__)\n#endif\n", "a platform test"),
    ("app/main.cpp", "#  if defined(Q_OS_WIN) || x\n#endif\n", "a platform test"),
    ("tools/Admin.cpp", "#elif __unix__\n", "a platform test"),
    # The exit code uses the durable writer of app/files/ and nothing else there; the writer,
    # below it, uses nothing of ours.
    ("app/password/ExitPassword.cpp", '#include "app/files/Files.h"\n',
     'app/password/ may not include "app/files/Files.h"'),
    ("app/files/DurableFile.cpp", '#include "app/password/InstallFile.h"\n',
     'app/files/ may not include "app/password/InstallFile.h"'),
    # What the rule allows: platform files, the frame's folder, the tests, plain headers.
    ("catalogue/PriceListFilePosix.cpp", "#include <fcntl.h>\n#include <sys/stat.h>\n", None),
    ("app/files/FilesWindows.cpp", "#include <windows.h>\n#ifdef _WIN32\n#endif\n", None),
    ("ui/platform/WindowFramePosix.cpp", "#include <xcb/xcb.h>\n", None),
    ("tests/catalogue/PriceListTest.cpp", "#include <unistd.h>\n#ifdef __linux__\n#endif\n", None),
    ("catalogue/Quotation.h", '#include <cstdint>\n#include "catalogue/Currency.h"\n', None),
    ("app/password/InstallFile.h", '#include <QString>\n#include "app/files/DurableFile.h"\n',
     None),
    ("ui/frmMain.cpp", "#include <QWidget>\n#include \"catalogue/Quotation.h\"\n", None),
]

# (lines of the link graph, what the report must say; None: nothing to report)
LINKS = [
    (["catalogue|dishmere_catalogue|Qt6::Core"], "may not link Qt6::Core"),
    (["ui|dishmere_ui|dishmere_qthost", "app/qthost|dishmere_qthost|"],
     "may not link dishmere_qthost"),
    (["nowhere|dishmere_odd|"], "is not in the layer table"),
    (["app/password|dishmere_password|dishmere_files", "app/files|dishmere_files|"],
     "may not link dishmere_files"),
    (["app/files|dishmere_durable|dishmere_password", "app/password|dishmere_password|"],
     "may not link dishmere_password"),
    (["app/password|dishmere_password|Qt6::Core;dishmere_durable", "app/files|dishmere_durable|"],
     None),
    (["catalogue|dishmere_catalogue|",
      "ui|dishmere_ui|dishmere_catalogue;Qt6::Widgets"], None),
]


class LayerCheck(unittest.TestCase):
    def test_each_wrong_include_or_platform_test_is_reported(self):
        for relative, text, expected in INCLUDES:
            with self.subTest(file=relative, text=text), tempfile.TemporaryDirectory() as root:
                path = Path(root, relative)
                path.parent.mkdir(parents=True)
                path.write_text(text)
                breaches = check_layers.check_includes(Path(root))
                if expected is None:
                    self.assertEqual(breaches, [])
                else:
                    self.assertEqual(len(breaches), 1, breaches)
                    self.assertIn(expected, breaches[0])
                    self.assertTrue(breaches[0].startswith(relative + ":"), breaches[0])

    def test_each_wrong_link_is_reported(self):
        for lines, expected in LINKS:
            with self.subTest(graph=lines), tempfile.TemporaryDirectory() as root:
                graph = Path(root, "link-graph.txt")
                graph.write_text("\n".join(lines) + "\n")
                breaches = check_layers.check_links(graph)
                if expected is None:
                    self.assertEqual(breaches, [])
                else:
                    self.assertEqual(len(breaches), 1, breaches)
                    self.assertIn(expected, breaches[0])


if __name__ == "__main__":
    unittest.main()
