#!/usr/bin/env python3
"""Checks that the layers run one way: every #include of every source file, and every link of
every target, against the table below (docs/architecture.md draws the same picture).

    check_layers.py SOURCE_DIR LINK_GRAPH

LINK_GRAPH is written by CMake at configure time: one line per target, "folder|target|links".
Prints each breach and exits 1 when there is any; 0 otherwise."""

import os
import re
import sys
from pathlib import Path

# What each folder may use besides itself: whole folders ("app/host"), single headers
# ("app/files/PictureFile.h") and single targets ("dishmere_pictures"). "BuildConfig.h" is the
# generated header with the installation's fixed paths. OUTSIDE lists the libraries other than
# ours that the folder's targets may link (Windows' own: advapi32 for access lists, comdlg32 for
# the colour dialog, comctl32 for the frame's window procedure); a folder that may link no Qt
# may include no Qt.
LAYERS = {
    "catalogue": {"uses": [], "outside": []},
    # The durable writer (app/files/DurableFile.h, dishmere_durable) sits below the exit code.
    "app/password": {"uses": ["app/files/DurableFile.h", "dishmere_durable"],
                     "outside": ["Qt6::Core", "PkgConfig::SODIUM", "advapi32"]},
    "app/host": {"uses": [], "outside": ["Qt6::Gui"]},
    "prefs": {"uses": ["app/host"], "outside": []},
    "ui": {"uses": ["catalogue", "app/password", "app/host", "prefs"],
           "outside": ["Qt6::Widgets", "PkgConfig::XCB", "comctl32"]},
    "app/files": {"uses": [], "outside": ["Qt6::Core", "Qt6::Gui"]},
    "app/qthost": {"uses": ["app/host", "app/files"],
                   "outside": ["Qt6::Core", "Qt6::Gui", "Qt6::Widgets",
                               "PkgConfig::DISHMERE_QTHOST_XCB", "comdlg32"]},
    "app": {"uses": ["ui", "app/qthost", "BuildConfig.h"],
            "outside": ["PkgConfig::DISHMERE_APP_XCB"]},
    # tools/: dishmere_checks, dishmere_spreadsheet, dishmere_installation_check,
    # dishmere_admin_commands (the admin command's table and commands) and dishmere-admin.
    # libsodium gives the checksums that name the files of publish's kept versions.
    "tools": {"uses": ["catalogue", "app/password", "app/files", "BuildConfig.h",
                       "dishmere_build_config"],
              "outside": ["Qt6::Core", "PkgConfig::SODIUM", "advapi32"]},
    # Tests and benchmarks: each uses the layer it tests and the shared test helpers.
    "tests/support": {"uses": ["app/host"], "outside": []},
    "tests/catalogue": {"uses": ["catalogue"], "outside": []},
    "tests/fuzz": {"uses": ["catalogue", "tests/catalogue"], "outside": []},
    "tests/prefs": {"uses": ["prefs", "app/host", "tests/support"], "outside": []},
    "tests/window": {"uses": ["ui", "catalogue", "app/password", "app/host", "prefs", "app/qthost",
                              "tests/support"], "outside": []},
    "tests/app": {"uses": ["app/qthost", "app/files", "app/password", "app/host", "tests/support"],
                  "outside": []},
    "tests/tools": {"uses": ["tools", "catalogue", "app/password", "tests/support",
                             "BuildConfig.h"], "outside": []},
    "bench": {"uses": ["catalogue", "app/host", "ui", "app/qthost", "tools"], "outside": []},
}

# Headers of a platform's own interfaces belong in the program's platform files only: the
# frame's folder, and the files the build picks by platform, named for it ("...Windows.cpp",
# "...Posix.cpp"). The benchmarks' start-up probe watches X11 itself.
PLATFORM_HEADER = re.compile(
    r"^(xcb/|X11/|sys/|linux/|"
    r"(unistd|fcntl|sched|pthread|poll|dirent|pwd|grp|termios|dlfcn|spawn|syslog)\.h$|"
    r"(windows|winbase|winnt|winuser|winreg|wincrypt|shlobj|shellapi|aclapi|accctrl|sddl|"
    r"dwmapi|io|direct|lmcons|userenv|tlhelp32|psapi|commdlg|share)\.h$)",
    re.IGNORECASE)
# A platform test in the preprocessor: these macros name a system.
PLATFORM_CONDITION = re.compile(
    r"^\s*#\s*(if|ifdef|ifndef|elif)\b.*\b(_WIN32|_WIN64|_MSC_VER|__MINGW\w*|__linux__|"
    r"__unix__|__APPLE__|Q_OS_\w+)")
PLATFORM_FOLDER = "ui/platform"
PLATFORM_FILE = re.compile(r"[A-Za-z0-9]+(Windows|Posix)\.cpp$")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
# Qt's headers: the class headers (<QString>, <QtCore/QString>) and the lower-case files
# behind them (<qstring.h>).
QT_HEADER = re.compile(r"(Q[A-Za-z]*|Qt[A-Za-z]*/.*|q[a-z0-9_]+\.h)$")
IGNORED_LINKS = {"dishmere_warnings"}
# The platform rule holds for the product's folders. Tests and benchmarks look at the system
# itself (file modes, processes, X11), and their platform branches say what each system shows.
MEASURING = {folder for folder in LAYERS if folder == "bench" or folder.startswith("tests/")}


def layer_of(relative):
    """The folder of the table that holds the file: the longest matching one."""
    best = None
    for folder in LAYERS:
        if relative == folder or relative.startswith(folder + "/"):
            if best is None or len(folder) > len(best):
                best = folder
    return best


def include_allowed(folder, header):
    if layer_of(header) == folder or header in LAYERS[folder]["uses"]:
        return True
    return any(header.startswith(used + "/") for used in LAYERS[folder]["uses"])


def source_files(source):
    """The tree's .cpp and .h files, never looking into build/ or .git/: the tests that run
    beside this one make and remove folders in the build folder while it is walked."""
    for folder, subfolders, files in os.walk(source):
        if Path(folder) == source:
            subfolders[:] = [name for name in subfolders if name not in ("build", ".git")]
        for name in files:
            if name.endswith((".cpp", ".h")):
                yield Path(folder) / name


def check_includes(source):
    breaches = []
    for path in sorted(source_files(source)):
        relative = path.relative_to(source).as_posix()
        folder = layer_of(relative)
        if folder is None:
            continue
        may_use_qt = any(lib.startswith("Qt6::") for lib in LAYERS[folder]["outside"]) or any(
            lib.startswith("Qt6::")
            for used in LAYERS[folder]["uses"] for lib in LAYERS.get(used, {}).get("outside", []))
        platform_file = (relative.startswith(PLATFORM_FOLDER + "/")
                         or bool(PLATFORM_FILE.search(relative)))
        for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
            if (not platform_file and folder not in MEASURING
                    and PLATFORM_CONDITION.match(line)):
                breaches.append(f"{relative}:{number}: a platform test (#{line.split('#', 1)[1].strip()}) "
                                f"belongs in {PLATFORM_FOLDER}/ or a platform's own file only")
            match = INCLUDE.match(line)
            if not match:
                continue
            kind, header = match.groups()
            where = f"{relative}:{number}"
            if kind == '"':
                if "/" not in header and header != "BuildConfig.h":
                    breaches.append(f'{where}: "{header}" does not name its folder')
                elif not include_allowed(folder, header):
                    breaches.append(f'{where}: {folder}/ may not include "{header}"')
            elif PLATFORM_HEADER.match(header) and folder not in MEASURING and not platform_file:
                breaches.append(f"{where}: <{header}> belongs in {PLATFORM_FOLDER}/ or a "
                                "platform's own file only")
            elif QT_HEADER.match(header) and not may_use_qt:
                breaches.append(f"{where}: {folder}/ may not include Qt (<{header}>)")
    return breaches


def check_links(graph):
    targets = {}  # target -> folder
    links = {}
    for line in graph.read_text(encoding="utf-8").splitlines():
        if line.strip():
            folder, target, linked = line.split("|")
            targets[target] = folder
            links[target] = [item for item in linked.split(";") if item]
    breaches = []
    for target, folder in sorted(targets.items()):
        if folder not in LAYERS:
            breaches.append(f"target {target}: folder {folder}/ is not in the layer table")
            continue
        uses = LAYERS[folder]["uses"]
        # A static library's private links also stand in its interface, as $<LINK_ONLY:...>.
        linked = dict.fromkeys(re.sub(r"^\$<LINK_ONLY:(.*)>$", r"\1", item)
                               for item in links[target])
        for item in linked:
            if item in IGNORED_LINKS:
                continue
            if item in targets:
                if targets[item] == folder or targets[item] in uses or item in uses:
                    continue
                breaches.append(f"target {target} ({folder}/) may not link {item} "
                                f"({targets[item]}/)")
            elif item not in LAYERS[folder]["outside"]:
                breaches.append(f"target {target} ({folder}/) may not link {item}")
    return breaches


def main():
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    source, graph = Path(sys.argv[1]), Path(sys.argv[2])
    breaches = check_includes(source) + check_links(graph)
    for breach in breaches:
        print(breach)
    if breaches:
        print(f"{len(breaches)} breach(es) of the layers; see docs/architecture.md")
        return 1
    print("The layers run one way.")
    return 0


if __name__ == "__main__":
    sys.exit(main())
