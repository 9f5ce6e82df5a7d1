#!/usr/bin/env python3
"""The copyright check passes the package's file and refuses broken copies of it.

Usage: test_check_copyright.py COPYRIGHT_FILE
"""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_copyright  # noqa: E402

PACKAGE_FILE = None


def package_text():
    with open(PACKAGE_FILE, encoding="utf-8") as f:
        return f.read()


class PackageFile(unittest.TestCase):
    def test_passes(self):
        self.assertEqual(check_copyright.check(package_text()), [])

    def test_names_apache_for_every_file(self):
        paragraphs = check_copyright.parse(package_text(), [])
        files = [p for p in paragraphs if "Files" in p.fields]
        self.assertEqual(files[0].fields["Files"][0], "*")
        self.assertEqual(files[0].fields["License"][0], "Apache-2.0")
        self.assertTrue(files[0].fields["Copyright"][0])
        self.assertTrue(any("Comment" in p.fields for p in paragraphs))


class BrokenFiles(unittest.TestCase):
    # (case, change of the package's file, words of the fault reported)
    CASES = [
        ("old Format URL",
         lambda t: t.replace("https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/",
                             "http://dep.debian.net/deps/dep5"), "Format is"),
        ("no Format", lambda t: t.replace("Format: ", "Formats: ", 1), "no Format field"),
        ("continuation by tab", lambda t: t.replace("\n and OpenCV", "\n\tand OpenCV"),
         "starts with a tab"),
        ("continuation without indent", lambda t: t.replace("\n and OpenCV", "\nand OpenCV"),
         "neither a field nor a continuation"),
        ("no Copyright", lambda t: t.replace("Copyright: 2026 The Orvane developers\n", ""),
         "without Copyright"),
        ("empty Copyright", lambda t: t.replace("Copyright: 2026 The Orvane developers",
                                                "Copyright:"), "empty Copyright"),
        ("no License in Files", lambda t: t.replace("License: Apache-2.0\n\n", "\n", 1),
         "without License"),
        ("licence without text",
         lambda t: t.split("\nLicense: Apache-2.0\n Licensed")[0] + "\n",
         "has no text, inline or in a License paragraph"),
        ("named licence without text",
         lambda t: t.replace("License: Apache-2.0\n\n", "License: Apache-2.0 or MIT\n\n", 1),
         "licence MIT has no text"),
        ("unused License paragraph",
         lambda t: t + "\nLicense: MIT\n Permission is hereby granted.\n", "MIT is not used"),
        ("License paragraph without text",
         lambda t: t.replace("License: Apache-2.0\n\n", "License: MIT\n\n", 1)
         + "\nLicense: MIT\n", "License paragraph of MIT has no text"),
        ("no pointer to common-licenses",
         lambda t: t.replace('"/usr/share/common-licenses/Apache-2.0"', "the package"),
         "does not point at /usr/share/common-licenses/Apache-2.0"),
        ("first Files not *", lambda t: t.replace("Files: *", "Files: src/*"),
         "not 'Files: *'"),
        ("unknown field", lambda t: t.replace("Files: *\n", "Files: *\nLicence: GPL-2\n"),
         "field Licence in a Files paragraph"),
        ("field twice", lambda t: t.replace("Files: *\n", "Files: *\nFiles: src/*\n"),
         "field Files twice"),
        ("no Files paragraph", lambda t: t.split("\nFiles: *")[0] + "\n", "no Files paragraph"),
        ("no final newline", lambda t: t.rstrip("\n"), "does not end with a newline"),
    ]

    def test_each_fault_is_reported(self):
        text = package_text()
        for case, change, words in self.CASES:
            with self.subTest(case):
                broken = change(text)
                self.assertNotEqual(broken, text, "the change did not apply")
                faults = check_copyright.check(broken)
                self.assertTrue(any(words in f for f in faults), faults)


if __name__ == "__main__":
    PACKAGE_FILE = sys.argv.pop(1)
    unittest.main(verbosity=2)
