#!/usr/bin/env python3
"""Checks that the project's documents lead somewhere: tools/check-links.py [ROOT]

The documents are README.md, CHANGELOG.md and docs/*.md under ROOT (the checkout this script
lies in unless given). Outside fenced code blocks and inline code, every Markdown link or image
[text](target), and every link definition [name]: target, whose target has no scheme (http:,
https:, mailto: ... are left alone) must name a file or folder that exists, relative to the
document; a #anchor must be the slug of a heading
of the target document (or of the document itself for a bare #anchor), made as GitHub makes it:
the heading's text lower-cased, every character dropped but letters (Chinese ones included),
digits, marks, "-", "_" and blanks, each blank turned into "-"; a heading met again gets -1,
-2, ... Only "#" headings count.

Named files: the first word of every inline code span, and of every line of a fenced code
block, is taken for a path of the checkout when it holds none of the characters blank \\ : % $
* ? < > { } " ' = | & … and, after a leading "./", either starts with one of PROJECT_FOLDERS
and "/" or ends in one of NAMED_EXTENSIONS. Such a path must exist relative to ROOT; a bare
name (no "/") may lie in any folder of the checkout. Build outputs are not checked: a path
through a folder named build or build-something (build/, build-test/, ...).

A fault prints FILE:LINE: what is broken, and the exit status is 1; 0 when none; 2 on a wrong
call. tools/check-links.py --self-test runs the checker over small fixtures with known faults.
"""
import os
import re
import sys
import tempfile
import unicodedata
import urllib.parse

PROJECT_FOLDERS = ("src", "tests", "tools", "docs", "cmake", "bench", "assets", "sample-client", ".github", ".ci")
NAMED_EXTENSIONS = (".sh", ".py", ".cpp", ".h", ".c", ".S", ".in", ".cmake", ".md", ".mjs", ".cmd", ".wsb",
                    ".nsi", ".yml")
NOT_IN_A_PATH = set(" \t\\:%$*?<>{}\"'=|&…")
SKIPPED_FOLDERS = {".git"}

FENCE = re.compile(r"^\s*(```|~~~)")
CODE_SPAN = re.compile(r"(`+)(.+?)\1")
LINK = re.compile(r"!?\[(?:[^\[\]]|\[[^\[\]]*\])*\]\(\s*<?([^()\s<>]*)>?(?:\s+\"[^\"]*\")?\s*\)")
HEADING = re.compile(r"^#{1,6}\s+(.*?)\s*#*\s*$")
DEFINITION = re.compile(r"^\s{0,3}\[[^\]]+\]:\s*<?([^\s<>]+)>?")
SCHEME = re.compile(r"^[A-Za-z][A-Za-z0-9+.-]*:")


def slug(text):
    """The anchor GitHub gives a heading of this text (before any -N for a repeated one)."""
    text = re.sub(r"!?\[([^\]]*)\]\([^)]*\)", r"\1", text)  # a link counts by its text
    text = text.replace("`", "").replace("*", "")
    kept = (c for c in text.lower() if c in " -_" or unicodedata.category(c)[0] in "LNM")
    return "".join(kept).replace(" ", "-")


def lines_outside_fences(text):
    """(line number, line, in a fenced block) for every line but the fences themselves."""
    fenced = False
    for number, line in enumerate(text.splitlines(), 1):
        if FENCE.match(line):
            fenced = not fenced
            continue
        yield number, line, fenced


def anchors_of(path, cache):
    if path not in cache:
        seen, anchors = {}, set()
        with open(path, encoding="utf-8") as f:
            for _, line, fenced in lines_outside_fences(f.read()):
                match = None if fenced else HEADING.match(line)
                if not match:
                    continue
                base = slug(match.group(1))
                count = seen.get(base, 0)
                seen[base] = count + 1
                anchors.add(base if count == 0 else f"{base}-{count}")
        cache[path] = anchors
    return cache[path]


def names_in_checkout(root):
    names = set()
    for folder, subfolders, files in os.walk(root):
        subfolders[:] = [d for d in subfolders if d not in SKIPPED_FOLDERS and not is_build_folder(d)]
        names.update(files)
        names.update(subfolders)
    return names


def is_build_folder(name):
    return name == "build" or name.startswith("build-")


def named_path(word):
    """The checkout path a code word names, or None when it is no such path."""
    if not word or any(c in NOT_IN_A_PATH for c in word):
        return None
    path = word[2:] if word.startswith("./") else word
    folders = path.rstrip("/").split("/")[:-1] if not path.endswith("/") else path.rstrip("/").split("/")
    if any(is_build_folder(f) for f in folders):
        return None
    if path.split("/")[0] in PROJECT_FOLDERS and "/" in path:
        return path
    if path.endswith(NAMED_EXTENSIONS) and not path.startswith(("/", "-", "~", ".")):
        return path
    return None


def check_document(root, doc, cache, names):
    faults = []
    shown = os.path.relpath(doc, root)
    with open(doc, encoding="utf-8") as f:
        text = f.read()
    for number, line, fenced in lines_outside_fences(text):
        words = [line.split()[0]] if fenced and line.split() else []
        if not fenced:
            words = [span.split()[0] for _, span in CODE_SPAN.findall(line) if span.split()]
            targets = LINK.findall(CODE_SPAN.sub("", line)) + DEFINITION.findall(line)
            for target in targets:
                if fault := check_link(doc, target, cache):
                    faults.append(f"{shown}:{number}: {fault}")
        for word in words:
            path = named_path(word)
            if path is None:
                continue
            bare = path.rstrip("/")
            exists = os.path.exists(os.path.join(root, path)) if "/" in bare else bare in names
            if not exists:
                faults.append(f"{shown}:{number}: names {word}, which is not in the checkout")
    return faults


def check_link(doc, target, cache):
    if not target or SCHEME.match(target):
        return None
    path, _, anchor = target.partition("#")
    path = urllib.parse.unquote(path)
    linked = os.path.normpath(os.path.join(os.path.dirname(doc), path)) if path else doc
    if not os.path.exists(linked):
        return f"broken link {target}: no {path}"
    if anchor and linked.endswith(".md") and os.path.isfile(linked):
        if urllib.parse.unquote(anchor) not in anchors_of(linked, cache):
            return f"broken link {target}: no heading #{anchor} in {os.path.basename(linked)}"
    return None


def documents(root):
    docs = [os.path.join(root, name) for name in ("README.md", "CHANGELOG.md")]
    folder = os.path.join(root, "docs")
    if os.path.isdir(folder):
        docs += sorted(os.path.join(folder, name) for name in os.listdir(folder) if name.endswith(".md"))
    return [doc for doc in docs if os.path.isfile(doc)]


def check(root):
    cache, names, faults = {}, names_in_checkout(root), []
    docs = documents(root)
    for doc in docs:
        faults += check_document(root, doc, cache, names)
    return docs, faults


# ---- the checker's own check ----------------------------------------------------------------

# Each fixture is a checkout of a few files; its README's lines that must fail say so with the
# text the fault must carry, and every other line must pass.
FIXTURE_FILES = {
    "tools/run-me.sh": "",
    "tools/wine-run": "",
    "tests/deep/helper.py": "",
    "docs/guide.md": "# 安装位置\n## Flags and exit codes\n## The window\n## The window\n"
                     "## `tools/wine-run` and `LOCALAPPDATA`\n## 失败，以及下一步怎么办\n"
                     "```\n# not a heading\n```\n",
}
FIXTURE_README = [
    ("[guide](docs/guide.md)", None),
    ("[Chinese heading](docs/guide.md#安装位置)", None),
    ("[encoded](docs/guide.md#%E5%AE%89%E8%A3%85%E4%BD%8D%E7%BD%AE)", None),
    ("[flags](docs/guide.md#flags-and-exit-codes)", None),
    ("[second of two](docs/guide.md#the-window-1)", None),
    ("[code in heading](docs/guide.md#toolswine-run-and-localappdata)", None),
    ("[full-width comma](docs/guide.md#失败以及下一步怎么办)", None),
    ("[folder](tools/) and ![image](docs/guide.md) and [web](https://example.com/x.md#y)", None),
    ("[here](#fixture) and `[not a link](nowhere.md)`", None),
    ("[defined]: docs/guide.md#the-window", None),
    ("[undefined target]: docs/gone.md", "broken link docs/gone.md"),
    ("`tools/run-me.sh --flag`, `./tools/run-me.sh`, `helper.py`, `build/out.sh`, `C:\\x\\y.cmd`", None),
    ("`build-test/windows-tests/run.cmd` and `<build-dir>/winget/` and `docs/…`", None),
    ("[missing file](docs/nothing.md)", "broken link docs/nothing.md: no docs/nothing.md"),
    ("[missing anchor](docs/guide.md#the-door)", "no heading #the-door in guide.md"),
    ("[third of two](docs/guide.md#the-window-2)", "no heading #the-window-2"),
    ("[heading in a fence](docs/guide.md#not-a-heading)", "no heading #not-a-heading"),
    ("[own missing heading](#elsewhere)", "no heading #elsewhere in README.md"),
    ("`tools/missing.sh`", "names tools/missing.sh, which is not in the checkout"),
    ("see `missing-helper.py` there", "names missing-helper.py"),
    ("FENCE", "names tests/gone.sh"),
]


def self_test():
    failures = []
    with tempfile.TemporaryDirectory() as root:
        for path, text in FIXTURE_FILES.items():
            os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
            with open(os.path.join(root, path), "w", encoding="utf-8") as f:
                f.write(text)
        lines, expected = ["# Fixture"], {}
        for text, fault in FIXTURE_README:
            if text == "FENCE":  # a command in a fenced block names a script that is not there
                lines += ["```sh", "tests/gone.sh --all", "```"]
            else:
                lines.append(text)
            if fault:
                expected[len(lines) - (1 if text == "FENCE" else 0)] = fault
        with open(os.path.join(root, "README.md"), "w", encoding="utf-8") as f:
            f.write("\n".join(lines) + "\n")
        _, faults = check(root)
        found = {}
        for fault in faults:
            file, number, message = fault.split(":", 2)
            if file != "README.md":
                failures.append(f"the fixture's guide must pass, got: {fault}")
                continue
            found.setdefault(int(number), []).append(message)
        for number, line in enumerate(lines, 1):
            want, got = expected.get(number), found.get(number, [])
            if want is None and got:
                failures.append(f"line {number} ({line}) must pass, got: {got}")
            elif want is not None and not any(want in message for message in got):
                failures.append(f"line {number} ({line}) must fail with '{want}', got: {got}")
    for failure in failures:
        print(f"check-links self-test: {failure}", file=sys.stderr)
    if not failures:
        print(f"check-links self-test: {len(FIXTURE_README)} fixture lines as expected")
    return 1 if failures else 0


def main(args):
    if args == ["--self-test"]:
        return self_test()
    if len(args) > 1 or (args and args[0].startswith("-")):
        print(__doc__.splitlines()[0], file=sys.stderr)
        return 2
    root = os.path.abspath(args[0] if args else os.path.join(os.path.dirname(__file__), ".."))
    docs, faults = check(root)
    for fault in faults:
        print(fault, file=sys.stderr)
    if faults:
        print(f"links: {len(faults)} broken in {len(docs)} documents (above)", file=sys.stderr)
        return 1
    print(f"links: every link and named file of {len(docs)} documents is there")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
