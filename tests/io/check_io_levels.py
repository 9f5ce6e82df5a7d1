#!/usr/bin/env python3
"""Checks that no include in src/io runs from a lower level back up to a higher one.

Levels, lowest first (docs/ARCHITECTURE.md draws them):
  0  the types (ImageTypes.h, VolumeReadError.h, OperationCancelled.h) and support/
  1  formats/    each format's decoder and checks, finding the format
  2  read/       reading in a process: the libraries, our raw reader, the value checks
  3  isolation/  the reader process: protocol, handover, spawning and limits, its main
  4  VolumeReader, VolumeFiles: the read path's face
  5  write/      stage, write, verify, commit
  6  MaskFile
A file may include its own level or lower. Also refuses an include of an io header that does
not exist and a cycle of headers. Prints the arrows that run up; exit status 1 when there are
any. Usage: check_io_levels.py SRC_IO_FOLDER [--by-name]
"""
import os
import re
import sys

FOLDERS = {'support': 0, 'formats': 1, 'read': 2, 'isolation': 3, 'write': 5}
ROOT = {'ImageTypes.h': 0, 'VolumeReadError.h': 0, 'OperationCancelled.h': 0,
        'VolumeReader': 4, 'VolumeFiles': 4, 'MaskFile': 6}


def level(rel):
    parts = rel.split('/')
    if len(parts) > 1:
        return FOLDERS.get(parts[0])
    name = parts[0]
    return ROOT.get(name, ROOT.get(os.path.splitext(name)[0]))


def main():
    top = sys.argv[1]
    # --by-name: headers found by their name alone (a tree of bare includes).
    by_name_only = '--by-name' in sys.argv[2:]
    files = {}
    for folder, _, names in os.walk(top):
        for name in names:
            if name.endswith(('.h', '.cpp')):
                rel = os.path.relpath(os.path.join(folder, name), top)
                files[rel] = level(rel)
    by_name = {}
    for rel in files:
        by_name.setdefault(os.path.basename(rel), []).append(rel)
    problems, up, arrows = [], [], {}
    for rel, lv in sorted(files.items()):
        if lv is None:
            problems.append(f'{rel}: no level (add it to check_io_levels.py)')
            continue
        text = open(os.path.join(top, rel), encoding='utf-8').read()
        for included in re.findall(r'^#include "([^"]+)"', text, re.M):
            target = os.path.normpath(os.path.join(os.path.dirname(rel), included))
            if target not in files:
                target = included if included in files else None
            if target is None:
                candidates = by_name.get(os.path.basename(included), [])
                if candidates and by_name_only:
                    target = candidates[0]
                elif candidates:
                    problems.append(f'{rel}: includes {included}, which is {candidates[0]}')
                    continue
                else:
                    continue  # not an io header
            arrows.setdefault(rel, []).append(target)
            if files[target] > lv:
                up.append(f'{rel} (level {lv}) -> {target} (level {files[target]})')
    # Cycles among the headers.
    state = {}

    def visit(node, trail):
        state[node] = 1
        for nxt in arrows.get(node, []):
            if state.get(nxt) == 1:
                problems.append('cycle: ' + ' -> '.join(trail + [nxt]))
            elif nxt not in state:
                visit(nxt, trail + [nxt])
        state[node] = 2

    for rel in sorted(files):
        if rel.endswith('.h') and rel not in state:
            visit(rel, [rel])
    total = sum(len(v) for v in arrows.values())
    print(f'{len(files)} files, {total} include arrows, {len(up)} running up')
    for line in up + problems:
        print('  ' + line)
    return 1 if up or problems else 0


if __name__ == '__main__':
    sys.exit(main())
