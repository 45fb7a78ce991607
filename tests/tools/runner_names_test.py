"""File names come out of orlet-run byte for byte, read by the consumers a teacher's scripts use.

    python3 runner_names_test.py ORLET_RUN PROGRAM.qsm

Grades copies of PROGRAM.qsm under names that hold UTF-8, a Latin-1 byte, control characters,
U+FFFE and the characters XML and JSON give a meaning, and checks:
- the text report's headers hold the names as they are;
- json.loads reads each JSON record, and os.fsencode() of its "file" gives the name's bytes;
- xmllint, xml.etree and junitparser read the JUnit report, and each test case is named with
  valid UTF-8 as it is and every byte XML 1.0 cannot hold as the four characters \\xHH.
"""
import json
import os
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ElementTree

NAMES = [
    b"chlo\xc3\xa9.qsm",  # UTF-8, the name of the report of this fault
    "\u5f20\u4f1f.qsm".encode(),  # UTF-8 of three bytes a character
    b"caf\xe9.qsm",  # a Latin-1 name: no UTF-8
    b"cut\xc3.qsm",  # a UTF-8 character cut short
    b"tab\there.qsm",
    b"line\nfeed.qsm",
    b"cr\r.qsm",
    b"bell\x07.qsm",
    b"\xef\xbf\xbe.qsm",  # U+FFFE, valid UTF-8 that XML cannot hold
    b'a<&>"\\b.qsm',
]


def junit_name(name):
    """The name as the JUnit report is to give it, once read back."""
    out = ""
    at = 0
    while at < len(name):
        for length in (1, 2, 3, 4):
            try:
                text = name[at : at + length].decode("utf-8")
            except UnicodeDecodeError:
                continue
            if len(text) == 1:
                break
        else:
            text, length = None, 1
        if text is None or text in ("\ufffe", "\uffff") or (ord(text) < 0x20 and text not in "\t\n\r"):
            out += "".join("\\x%02x" % b for b in name[at : at + length])
        else:
            out += text
        at += length
    return out


def fail(message):
    print("FAILED: " + message)
    sys.exit(1)


def main():
    runner, program = os.path.abspath(sys.argv[1]), sys.argv[2]
    with open(program, "rb") as source:
        text = source.read()
    with tempfile.TemporaryDirectory(prefix="orlet-names-") as folder:
        folder = os.fsencode(folder)
        for name in NAMES:
            with open(os.path.join(folder, name), "wb") as copy:
                copy.write(text)
        report = os.path.join(folder, b"report.xml")
        run = lambda *options: subprocess.run(
            [runner, *options, "-j", "2", "--", *NAMES], cwd=folder, capture_output=True
        )

        graded = run("--junit", report)
        if graded.returncode != 0:
            fail("text report: status %d, %r" % (graded.returncode, graded.stderr))
        for name in NAMES:
            if b"==> " + name + b" <==\n" not in graded.stdout:
                fail("text report: no header for %r in %r" % (name, graded.stdout))

        graded = run("--json")
        if graded.returncode != 0:
            fail("JSON: status %d, %r" % (graded.returncode, graded.stderr))
        # The output itself is valid UTF-8, whatever the names hold.
        records = [json.loads(line) for line in graded.stdout.decode("utf-8").split("\n") if line]
        files = [os.fsencode(record["file"]) for record in records]
        if files != NAMES:
            fail("JSON names %r, expected %r" % (files, NAMES))

        lint = subprocess.run(["xmllint", "--noout", report], capture_output=True)
        if lint.returncode != 0:
            fail("xmllint: %r" % lint.stderr)
        expected = [junit_name(name) for name in NAMES]
        cases = [case.get("name") for case in ElementTree.parse(report).getroot().iter("testcase")]
        if cases != expected:
            fail("xml.etree names %r, expected %r" % (cases, expected))
        import junitparser

        suites = junitparser.JUnitXml.fromfile(os.fsdecode(report))
        cases = [case.name for suite in suites for case in suite]
        if cases != expected:
            fail("junitparser names %r, expected %r" % (cases, expected))
    print("every name came out byte for byte")


main()
