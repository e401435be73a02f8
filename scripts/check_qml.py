#!/usr/bin/env python3
"""Runs qmllint over QML files and fails on any unqualified access.

    check_qml.py --qmllint PATH [--import DIR]... [--resources A|B|...] FILE...
    check_qml.py --qmllint PATH --import QT_QML_DIR --self-test

A name the linter cannot place (a context property, an outer id read inside
a component, a delegate's model role without its `required property`) is a
name the tools cannot check, so every one of them fails the run. qmllint
6.4 silently passes a file whose pragma it does not know, so such a file
fails here, as does a file it gives no result for.
"""

import json
import os
import re
import subprocess
import sys
import tempfile

# The pragmas qmllint 6.4 reads; it passes a file with any other unseen.
KNOWN_PRAGMAS = {"Singleton", "ListPropertyAssignBehavior", "ComponentBehavior"}
PRAGMA = re.compile(r"^\s*pragma\s+(\w+)", re.MULTILINE)


def unknown_pragmas(path):
    with open(path, encoding="utf-8") as f:
        return [p for p in PRAGMA.findall(f.read()) if p not in KNOWN_PRAGMAS]


def lint(qmllint, imports, resources, files):
    """Returns the problems found, one line each."""
    problems = []
    for path in files:
        for pragma in unknown_pragmas(path):
            problems.append(f"{path}: pragma {pragma}: qmllint would not check this file")
    args = [qmllint, "--bare", "--json", "-", "--unqualified", "warning"]
    for d in imports:
        args += ["-I", d]
    for r in resources:
        args += ["--resource", r]
    run = subprocess.run(args + files, capture_output=True, text=True)
    try:
        report = json.loads(run.stdout)
    except json.JSONDecodeError:
        return problems + [f"qmllint gave no report (exit {run.returncode}): {run.stderr.strip()}"]
    seen = set()
    for entry in report.get("files", []):
        name = entry.get("filename", "")
        seen.add(os.path.realpath(name))
        for w in entry.get("warnings", []):
            message = w.get("message", "")
            if message == "Unqualified access" or w.get("type") == "critical":
                problems.append(f"{name}:{w.get('line', 0)}:{w.get('column', 0)}: {message}")
    for path in files:
        if os.path.realpath(path) not in seen:
            problems.append(f"{path}: qmllint gave no result for it")
    return problems


# (name, QML text, whether the check must fail on it)
SELF_TEST_CASES = [
    ("a name from the context", "Item { width: missingModel.width }", True),
    ("an outer id inside a component", "Item { id: r; Component { Item { width: r.width } } }", True),
    ("an outer id inside an inline component",
     "Item { id: r; component Box: Item { width: r.width } }", True),
    ("a model role without required property",
     "Item { ListView { model: 3; delegate: Item { width: modelData } } }", True),
    ("a pragma qmllint passes the file for unread",
     "pragma Unheard\nimport QtQuick\nItem { width: 1 }", True),
    ("a context name in a bound file",
     "pragma ComponentBehavior: Bound\nimport QtQuick\nItem { width: missingModel.width }", True),
    ("a model role without required property in a bound file",
     "pragma ComponentBehavior: Bound\nimport QtQuick\n"
     "Item { Repeater { model: 3; delegate: Item { width: modelData } } }", True),
    ("an outer id inside a bound component",
     "pragma ComponentBehavior: Bound\nimport QtQuick\nItem { id: r; Component { Item { width: r.width } } }",
     False),
    ("a syntax error", "Item { width: }", True),
    ("ids, parent and required roles",
     "Item { id: r; property int n: 2; Item { id: a; width: r.n; height: parent.width + a.x }\n"
     "  ListView { model: 3; delegate: Item { required property int index; width: index } } }", False),
]


def self_test(qmllint, imports):
    failures = 0
    with tempfile.TemporaryDirectory() as tmp:
        for i, (name, text, must_fail) in enumerate(SELF_TEST_CASES):
            if not text.lstrip().startswith("pragma"):
                text = "import QtQuick\n" + text
            path = os.path.join(tmp, f"Case{i}.qml")
            with open(path, "w", encoding="utf-8") as f:
                f.write(text + "\n")
            failed = bool(lint(qmllint, imports, [], [path]))
            if failed != must_fail:
                failures += 1
                print(f"FAIL {name}: the check {'passed' if not failed else 'failed'}")
    if failures:
        return 1
    print(f"self-test: {len(SELF_TEST_CASES)} cases")
    return 0


def main(argv):
    qmllint, imports, resources, files, selftest = None, [], [], [], False
    i = 0
    while i < len(argv):
        a = argv[i]
        if a == "--qmllint":
            qmllint = argv[i + 1]
            i += 1
        elif a == "--import":
            imports.append(argv[i + 1])
            i += 1
        elif a == "--resources":
            resources += [r for r in argv[i + 1].split("|") if r]
            i += 1
        elif a == "--self-test":
            selftest = True
        else:
            files.append(a)
        i += 1
    if not qmllint:
        print(__doc__)
        return 2
    if selftest:
        return self_test(qmllint, imports)
    if not files:
        print("no QML files given")
        return 2
    problems = lint(qmllint, imports, resources, files)
    for p in problems:
        print(p)
    print(f"{len(files)} files, {len(problems)} problems")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
