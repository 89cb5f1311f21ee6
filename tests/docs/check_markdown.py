#!/usr/bin/python3
# The tree's markdown holds together: every relative link and every path of the tree written as code
# names a file that exists, every section a README points to ("Title" in another README, or above
# and below in its own) is a heading there, and no README table row is longer than a screen.
#   check_markdown.py SOURCE_DIR
import os
import re
import sys

# A row past this many characters no longer fits a screen in a terminal or an editor.
MAX_TABLE_ROW = 400

source = os.path.abspath(sys.argv[1])


def skipped(name):
    return name.startswith(".") or name.startswith("build") or name == "_deps"


def markdown_files():
    for root, dirs, files in os.walk(source):
        dirs[:] = sorted(d for d in dirs if not skipped(d))
        for f in sorted(files):
            if f.endswith(".md"):
                yield os.path.relpath(os.path.join(root, f), source)


def without_code_blocks(text):
    return re.sub(r"^```.*?^```", "", text, flags=re.S | re.M)


def headings(path):
    with open(os.path.join(source, path), encoding="utf-8") as f:
        return [re.sub(r"^#+\s*", "", line).strip() for line in without_code_blocks(f.read()).split("\n")
                if line.startswith("#")]


def slug(title):
    return re.sub(r"[^\w\- ]", "", title.lower()).replace(" ", "-")


top_folders = sorted(d for d in os.listdir(source) if os.path.isdir(os.path.join(source, d)) and not skipped(d))
code_path = re.compile(r"`((?:%s)/[A-Za-z0-9._/-]*)`" % "|".join(re.escape(d) for d in top_folders))
faults = []

for md in markdown_files():
    with open(os.path.join(source, md), encoding="utf-8") as f:
        text = f.read()
    here = os.path.dirname(md)
    prose = without_code_blocks(text)
    for m in re.finditer(r"!?\[[^\]]*\]\(([^)\s]+)\)", prose):
        target = m.group(1)
        if re.match(r"[a-z]+:", target):
            continue
        file_part, _, anchor = target.partition("#")
        path = os.path.normpath(os.path.join(here, file_part)) if file_part else md
        if not os.path.exists(os.path.join(source, path)):
            faults.append(f"{md}: link to {target}: no such file")
        elif anchor and path.endswith(".md") and anchor not in [slug(h) for h in headings(path)]:
            faults.append(f"{md}: link to {target}: no such heading")
    for m in code_path.finditer(text):
        if not os.path.exists(os.path.join(source, m.group(1))):
            faults.append(f"{md}: `{m.group(1)}`: no such file or folder in the tree")

    if os.path.basename(md) != "README.md":
        continue
    flat = re.sub(r"\s+", " ", prose)
    for m in re.finditer(r"([\w/]*README\.md)`?\]?(?:\([^)]*\))?\)?,? \(?\"([^\"]+)\"", flat):
        other = os.path.normpath(os.path.join(here, m.group(1)))
        if not os.path.exists(os.path.join(source, other)):
            other = m.group(1)
        if not os.path.exists(os.path.join(source, other)) or not any(
                h.startswith(m.group(2)) for h in headings(other)):
            faults.append(f"{md}: section \"{m.group(2)}\" of {m.group(1)}: no such heading")
    own = headings(md)
    for m in re.finditer(r"\"([^\"]{3,80})\"\)? (?:above|below)", flat):
        if not any(h.startswith(m.group(1)) for h in own):
            faults.append(f"{md}: section \"{m.group(1)}\": no such heading here")
    for number, line in enumerate(text.split("\n"), 1):
        if line.startswith("|") and len(line) > MAX_TABLE_ROW:
            faults.append(f"{md}:{number}: a table row of {len(line)} characters (at most {MAX_TABLE_ROW})")

if faults:
    print("\n".join(faults))
    sys.exit(1)
print("every link, path and section named in the tree's markdown exists; every README table row fits")
