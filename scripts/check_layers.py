#!/usr/bin/env python3
"""Fails when a source file includes a header of a layer above its own.

core <- extractors, torrent, youtube <- controller <- shell <- ui <- app
(youtube may use the extractors' HTTP and HTML helpers; ui draws the window that shell declares; shell never includes ui);
platform uses only Qt and may be used by anything; tests, bench and fuzz may
include anything. Folders not named here are not checked. Within ui,
secondary (shared elements) never includes main (the window's screens).

    check_layers.py [ROOT]      check the tree at ROOT (default: the repo)
    check_layers.py --self-test plant good and bad includes in a scratch tree
"""
import os
import re
import sys
import tempfile

# What each layer may include besides itself.
ALLOWED = {
    "platform": set(),
    "core": {"platform"},
    "extractors": {"core", "platform"},
    "torrent": {"core", "platform"},
    "youtube": {"core", "extractors", "platform"},
    "controller": {"core", "extractors", "torrent", "youtube", "platform"},
    "shell": {"controller", "core", "extractors", "torrent", "youtube", "platform"},
    "ui": {"shell", "controller", "core", "extractors", "torrent", "youtube", "platform"},
    "app": {"shell", "ui", "controller", "core", "extractors", "torrent", "youtube", "platform"},
}
# Within a layer: what each of its folders may include of the others.
INNER = {
    "ui": {"secondary": set(), "main": {"secondary"}},
}
FREE = {"tests", "bench", "fuzz"}
SOURCE = re.compile(r"\.(h|hpp|cpp|cc)$")
INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^>"]+)[>"]', re.M)


def top_folder(root, path):
    rel = os.path.relpath(path, root)
    return rel.split(os.sep)[0] if not rel.startswith("..") else None


def inner_folder(root, path):
    parts = os.path.relpath(path, root).split(os.sep)
    return parts[1] if len(parts) > 2 else None


def resolve(root, including_dir, name):
    for base in (including_dir, root):
        candidate = os.path.normpath(os.path.join(base, name))
        if os.path.isfile(candidate):
            return candidate
    return None


def violations(root):
    root = os.path.abspath(root)
    found = []
    for layer in sorted(ALLOWED):
        for dirpath, _, files in os.walk(os.path.join(root, layer)):
            for f in sorted(files):
                if not SOURCE.search(f):
                    continue
                path = os.path.join(dirpath, f)
                with open(path, encoding="utf-8", errors="replace") as src:
                    text = src.read()
                for name in INCLUDE.findall(text):
                    target = resolve(root, dirpath, name)
                    if target is None:
                        continue  # Qt, the standard library, generated files
                    other = top_folder(root, target)
                    if other != layer and other not in ALLOWED[layer]:
                        found.append(f"{os.path.relpath(path, root)}: includes {name} "
                                     f"({other} is not below {layer})")
                    elif other == layer and layer in INNER:
                        mine, theirs = inner_folder(root, path), inner_folder(root, target)
                        rules = INNER[layer]
                        if mine in rules and theirs in rules and theirs != mine and theirs not in rules[mine]:
                            found.append(f"{os.path.relpath(path, root)}: includes {name} "
                                         f"({layer}/{theirs} is not below {layer}/{mine})")
    return found


def plant(root, files):
    for rel, text in files.items():
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(text)


def self_test():
    good = {
        "platform/P.h": "#include <QObject>\n",
        "core/base/B.h": '#include "platform/P.h"\n#include <vector>\n',
        "core/engine/E.cpp": '#include "E.h"\n#include "../base/B.h"\n',
        "core/engine/E.h": "",
        "torrent/T.h": '#include "core/base/B.h"\n',
        "controller/C.h": '#include "torrent/T.h"\n',
        "ui/U.h": '#include "controller/C.h"\n',
        "ui/secondary/S.h": '#include "controller/C.h"\n',
        "ui/main/home/M.h": '#include "ui/secondary/S.h"\n#include "ui/main/W.h"\n',
        "ui/main/W.h": '#include "../secondary/S.h"\n',
        "app/main.cpp": '#include "ui/U.h"\n',
        "tests/tst_X.cpp": '#include "app/main.cpp"\n',
    }
    bad = [
        ("core/base/Bad.h", '#include "controller/C.h"\n'),
        ("core/engine/Bad.cpp", '#  include "../../torrent/T.h"\n'),
        ("torrent/Bad.h", '#include <ui/U.h>\n'),
        ("extractors/Bad.h", '#include "torrent/T.h"\n'),
        ("platform/Bad.h", '#include "core/base/B.h"\n'),
        ("controller/Bad.h", '#include "tests/tst_X.cpp"\n'),
        ("shell/Bad.h", '#include "ui/U.h"\n'),
        ("ui/secondary/Bad.h", '#include "ui/main/home/M.h"\n'),
        ("ui/secondary/deep/Bad.cpp", '#include "../../main/W.h"\n'),
    ]
    failures = []
    with tempfile.TemporaryDirectory() as root:
        plant(root, good)
        if violations(root):
            failures.append(f"clean tree reported: {violations(root)}")
        for rel, text in bad:
            plant(root, {rel: text})
            if not any(v.startswith(rel + ":") for v in violations(root)):
                failures.append(f"{rel} with {text.strip()} passed")
            os.remove(os.path.join(root, rel))
    for f in failures:
        print("self-test:", f)
    return 1 if failures else 0


def main(argv):
    if argv[1:] == ["--self-test"]:
        return self_test()
    root = argv[1] if len(argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
    found = violations(root)
    for v in found:
        print(v)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
