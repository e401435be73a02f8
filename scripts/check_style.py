#!/usr/bin/env python3
"""Fails on C++ sources that break the house style where a script can see it.

- the layout differs from .clang-format (clang-format --dry-run);
- a Q_SIGNALS / Q_SLOTS section where the words `signals:` / `slots:` belong;
- a test file not named tst_<PascalCase>.cpp;
- a constant named in PascalCase instead of kName.

    check_style.py [ROOT]        check every C++ source of the tree at ROOT
    check_style.py --self-test   plant good and bad files in a scratch tree
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

SOURCE = re.compile(r"\.(h|cpp)$")
SKIP_DIRS = {".git", "build", "third_party"}
MACRO_SECTION = re.compile(r"^\s*(?:public |protected |private )?(Q_SIGNALS|Q_SLOTS)\s*:", re.M)
# `constexpr int MaxPeers = 50;` and its static / const forms; types stay PascalCase.
PASCAL_CONSTANT = re.compile(
    r"^\s*(?:static\s+|inline\s+)*constexpr\s+(?:static\s+|inline\s+|const\s+)*[\w:<>,\s]*?[\w>]\s+([A-Z][a-z]\w*)\s*[={]",
    re.M)
TEST_NAME = re.compile(r"^tst_[A-Z][A-Za-z0-9]*\.cpp$")


def sources(root):
    for dirpath, dirs, files in os.walk(root):
        dirs[:] = sorted(d for d in dirs if d not in SKIP_DIRS and not d.startswith("build"))
        for f in sorted(files):
            if SOURCE.search(f):
                yield os.path.join(dirpath, f)


def clang_format():
    for name in ("clang-format", "clang-format-14"):
        path = shutil.which(name)
        if path:
            return path
    return None


def layout_faults(root, files, formatter):
    faults = []
    # A batch per call keeps the command line short.
    for i in range(0, len(files), 50):
        batch = files[i:i + 50]
        run = subprocess.run([formatter, "--dry-run", "--style=file", *batch], cwd=root,
                             capture_output=True, text=True)
        seen = set()
        for line in run.stderr.splitlines():
            m = re.match(r"^(.+?):(\d+):\d+: (?:warning|error):", line)
            if m and m.group(1) not in seen:
                seen.add(m.group(1))
                faults.append(f"{os.path.relpath(m.group(1), root)}:{m.group(2)}: differs from .clang-format")
    return faults


def rule_faults(root, path):
    rel = os.path.relpath(path, root)
    faults = []
    with open(path, encoding="utf-8", errors="replace") as src:
        text = src.read()
    for m in MACRO_SECTION.finditer(text):
        line = text.count("\n", 0, m.start()) + 1
        word = "signals" if m.group(1) == "Q_SIGNALS" else "slots"
        faults.append(f"{rel}:{line}: {m.group(1)}: write `{word}:`")
    for m in PASCAL_CONSTANT.finditer(text):
        line = text.count("\n", 0, m.start(1)) + 1
        faults.append(f"{rel}:{line}: constant {m.group(1)}: name it k{m.group(1)}")
    name = os.path.basename(path)
    if rel.startswith("tests" + os.sep) and name.startswith("tst_") and not TEST_NAME.match(name):
        faults.append(f"{rel}: test file: name it tst_<PascalCase>.cpp")
    return faults


def check(root):
    root = os.path.abspath(root)
    files = list(sources(root))
    faults = []
    for path in files:
        faults += rule_faults(root, path)
    formatter = clang_format()
    if formatter is None:
        faults.append("clang-format not found (scripts/deps.sh installs it)")
    else:
        faults += layout_faults(root, files, formatter)
    return faults


def self_test():
    with tempfile.TemporaryDirectory() as root:
        shutil.copy(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".clang-format"), root)
        planted = {
            "core/Good.h": "#pragma once\n\nclass Good {\nsignals:\n    void changed();\n};\n\nconstexpr int kLimit = 3;\n",
            "core/Macro.h": "#pragma once\n\nclass Macro {\nQ_SIGNALS:\n    void changed();\n};\n",
            "core/Const.h": "#pragma once\n\nstatic constexpr int MaxPeers = 50;\n",
            "core/Layout.cpp": "int  twice(int x) { return x*2; }\n",
            "tests/core/tst_lower.cpp": "int main()\n{\n    return 0;\n}\n",
            "tests/core/tst_Upper.cpp": "int main()\n{\n    return 0;\n}\n",
        }
        for rel, text in planted.items():
            os.makedirs(os.path.dirname(os.path.join(root, rel)), exist_ok=True)
            with open(os.path.join(root, rel), "w") as f:
                f.write(text)
        faults = check(root)
        expected = {"core/Macro.h": "Q_SIGNALS", "core/Const.h": "kMaxPeers", "core/Layout.cpp": ".clang-format",
                    "tests/core/tst_lower.cpp": "tst_<PascalCase>"}
        ok = True
        for rel, word in expected.items():
            if not any(f.startswith(rel) and word in f for f in faults):
                print(f"self-test: no fault reported for {rel}")
                ok = False
        for clean in ("core/Good.h", "tests/core/tst_Upper.cpp"):
            if any(f.startswith(clean) for f in faults):
                print(f"self-test: fault reported for the clean {clean}: {faults}")
                ok = False
        print("self-test passed" if ok else "self-test FAILED")
        return 0 if ok else 1


def main():
    if sys.argv[1:2] == ["--self-test"]:
        return self_test()
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    faults = check(root)
    for f in faults:
        print(f)
    print(f"{len(faults)} style faults" if faults else "style clean")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
