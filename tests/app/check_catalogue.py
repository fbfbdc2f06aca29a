#!/usr/bin/python3
"""Every text the program passes through tr() has a Chinese entry in the catalogue.

lupdate collects the texts of the sources into a scratch catalogue; each must stand in
resources/quellix_zh.ts in the same context. The tray tool tip alone has no entry: it
reads the same in both languages. Texts that once were shown untranslated must still
pass through tr(), and the program's own "OK" must read as Qt's standard OK button does
in Qt's Chinese catalogue (when that catalogue is installed).
"""
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET
from pathlib import Path

WITHOUT_ENTRY = {("QuellixReceiver", "Quellix Receiver (QLX)")}
EMPTY_ENTRIES = {("QFullScreen", "Form"), ("QFullScreen", "TextLabel")}
MUST_BE_TRANSLATED = {
    ("QuellixReceiver", "Item %1 EXCEL does not exist."),
    ("QuellixReceiver", "up"), ("QuellixReceiver", "down"),
    ("QuellixReceiver", "left"), ("QuellixReceiver", "right"),
    ("QuellixReceiver", "OK"),
    ("About", "Operational instructions"),
}
QT_CATALOGUE = Path("/usr/share/qt5/translations/qtbase_zh_CN.qm")


def messages(path):
    root = ET.parse(path).getroot()
    found = {}
    for context in root.findall("context"):
        name = context.findtext("name")
        for message in context.findall("message"):
            found[(name, message.findtext("source"))] = message.findtext("translation") or ""
    return found


def main():
    lupdate, source_dir = sys.argv[1], Path(sys.argv[2])
    with tempfile.TemporaryDirectory() as scratch:
        collected_ts = Path(scratch) / "collected.ts"
        folders = [str(source_dir / d) for d in ("app", "link", "sheet", "plant", "acquisition", "ui", "forms")]
        subprocess.run([lupdate, "-silent", "-I", str(source_dir), *folders, "-ts", str(collected_ts)],
                       check=True)
        used = messages(collected_ts)
        qt_texts = {}
        if QT_CATALOGUE.exists():
            lconvert = str(Path(lupdate).with_name("lconvert"))
            qt_ts = Path(scratch) / "qtbase.ts"
            subprocess.run([lconvert, "-i", str(QT_CATALOGUE), "-o", str(qt_ts)], check=True)
            qt_texts = messages(qt_ts)
    catalogue = messages(source_dir / "resources" / "quellix_zh.ts")

    failures = []
    for key in sorted(used):
        if key in WITHOUT_ENTRY:
            continue
        if key not in catalogue:
            failures.append("no entry: %s %r" % key)
        elif not catalogue[key] and key not in EMPTY_ENTRIES:
            failures.append("empty entry: %s %r" % key)
    for key in sorted(MUST_BE_TRANSLATED - set(used)):
        failures.append("not passed through tr(): %s %r" % key)
    qt_ok = qt_texts.get(("QPlatformTheme", "OK"))
    if qt_ok is not None and catalogue.get(("QuellixReceiver", "OK")) != qt_ok:
        failures.append("our OK reads %r, Qt's standard OK %r"
                        % (catalogue.get(("QuellixReceiver", "OK")), qt_ok))
    for line in failures:
        print(line)
    print("catalogue: %d texts checked, %d without a proper entry" % (len(used), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
