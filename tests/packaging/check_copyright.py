#!/usr/bin/env python3
"""Checks a debian/copyright file in the machine-readable format 1.0 (DEP-5).

Usage: check_copyright.py FILE; prints one line per fault and exits 1 when there is any.
"""

import re
import sys

FORMAT_URL = "https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"
HEADER_FIELDS = {"Format", "Upstream-Name", "Upstream-Contact", "Source", "Disclaimer",
                 "Comment", "License", "Copyright"}
FILES_FIELDS = {"Files", "Copyright", "License", "Comment"}
LICENSE_FIELDS = {"License", "Comment"}
# Licences whose full text Debian ships in /usr/share/common-licenses.
COMMON_LICENSES = {"Apache-2.0", "Artistic", "BSD", "CC0-1.0", "GFDL-1.2", "GFDL-1.3",
                   "GPL-1", "GPL-2", "GPL-3", "LGPL-2", "LGPL-2.1", "LGPL-3", "MPL-1.1",
                   "MPL-2.0"}
FIELD = re.compile(r"^([!-9;-~][!-9;-~]*):(.*)$")


class Paragraph:
    def __init__(self, line):
        self.line = line  # where it starts, from 1
        self.fields = {}  # name -> (first line's value, continuation lines)
        self.order = []


def parse(text, faults):
    """The paragraphs of a deb822 file; faults of its syntax are appended to faults."""
    paragraphs = []
    current = None
    last = None
    for number, line in enumerate(text.split("\n"), start=1):
        if line.strip() == "":
            current = last = None
            continue
        if line[0] in " \t":
            if line[0] == "\t":
                faults.append(f"line {number}: a continuation line starts with a tab, not a space")
            if last is None:
                faults.append(f"line {number}: a continuation line outside a field")
            else:
                current.fields[last][1].append(line[1:])
            continue
        match = FIELD.match(line)
        if not match or match.group(1)[0] in "#-":
            faults.append(f"line {number}: neither a field nor a continuation line: {line!r}")
            last = None
            continue
        if current is None:
            current = Paragraph(number)
            paragraphs.append(current)
        name = match.group(1)
        if name in current.fields:
            faults.append(f"line {number}: field {name} twice in one paragraph")
        current.fields[name] = (match.group(2).strip(), [])
        current.order.append(name)
        last = name
    return paragraphs


def licence_names(expression):
    """The short names of a License field's first line ("A or B", "A and B", "A, and B")."""
    words = re.split(r"\s*,?\s+(?:or|and)\s+|\s*,\s*", expression.strip())
    return [w for w in words if w]


def check(text):
    faults = []
    if text and not text.endswith("\n"):
        faults.append("the file does not end with a newline")
    paragraphs = parse(text, faults)
    if not paragraphs:
        return faults + ["no paragraph"]

    header, rest = paragraphs[0], paragraphs[1:]
    if "Format" not in header.fields:
        faults.append(f"line {header.line}: the first paragraph has no Format field")
    elif header.fields["Format"][0] != FORMAT_URL:
        faults.append(f"line {header.line}: Format is {header.fields['Format'][0]!r}, "
                      f"not {FORMAT_URL!r}")
    for name in header.order:
        if name not in HEADER_FIELDS:
            faults.append(f"line {header.line}: unknown header field {name}")

    needed = {}  # licence name -> line of the first paragraph that names it without its text
    texts = {}  # licence name -> its text's lines
    files_paragraphs = 0
    for p in rest:
        if "Files" in p.fields:
            files_paragraphs += 1
            allowed, kind = FILES_FIELDS, "Files"
            for name in ("Copyright", "License"):
                if name not in p.fields:
                    faults.append(f"line {p.line}: a Files paragraph without {name}")
            if "Copyright" in p.fields:
                value, more = p.fields["Copyright"]
                if not value and not any(l.strip() for l in more):
                    faults.append(f"line {p.line}: an empty Copyright field")
            if files_paragraphs == 1:
                patterns = p.fields["Files"][0].split() + sum(
                    (l.split() for l in p.fields["Files"][1]), [])
                if patterns != ["*"]:
                    faults.append(f"line {p.line}: the first Files paragraph is not 'Files: *'")
        elif "License" in p.fields:
            allowed, kind = LICENSE_FIELDS, "License"
        else:
            faults.append(f"line {p.line}: a paragraph with neither Files nor License")
            continue
        for name in p.order:
            if name not in allowed:
                faults.append(f"line {p.line}: field {name} in a {kind} paragraph")
        if "License" not in p.fields:
            continue
        first, body = p.fields["License"]
        names = licence_names(first)
        if not names:
            faults.append(f"line {p.line}: a License field without a short name")
            continue
        has_text = any(l.strip() and l.strip() != "." for l in body)
        if kind == "License":
            if len(names) != 1:
                faults.append(f"line {p.line}: a License paragraph names {first!r}, "
                              "not one licence")
            if not has_text:
                faults.append(f"line {p.line}: the License paragraph of {first} has no text")
            elif names[0] in texts:
                faults.append(f"line {p.line}: a second License paragraph for {names[0]}")
            else:
                texts[names[0]] = body
        elif has_text:
            for n in names:
                texts.setdefault(n, body)
        else:
            for n in names:
                needed.setdefault(n, p.line)

    if files_paragraphs == 0:
        faults.append("no Files paragraph")
    for name, line in needed.items():
        if name not in texts:
            faults.append(f"line {line}: licence {name} has no text, inline or in a License "
                          "paragraph")
    used = set(needed)
    for p in rest:
        if "Files" not in p.fields and "License" in p.fields:
            names = licence_names(p.fields["License"][0])
            if names and names[0] not in used:
                faults.append(f"line {p.line}: the License paragraph of {names[0]} is not used")
    for name, body in texts.items():
        path = f"/usr/share/common-licenses/{name}"
        if name in COMMON_LICENSES and not any(path in l for l in body):
            faults.append(f"the text of {name} does not point at {path}")
    return faults


def main(argv):
    if len(argv) != 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    with open(argv[1], encoding="utf-8") as f:
        faults = check(f.read())
    for fault in faults:
        print(f"{argv[1]}: {fault}")
    if faults:
        return 1
    print(f"ok: {argv[1]}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
