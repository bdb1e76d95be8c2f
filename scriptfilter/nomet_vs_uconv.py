#!/usr/bin/env python3
"""Throughput of nomet against ICU's own `uconv -x Hant-Hans` on the same input.

By default generates about 50 MB of mixed text (Traditional and Simplified Chinese, Latin,
Cyrillic, emoji, combining marks) from the phrases of scriptfilter/testdata/mixed.txt. With
--real the input is text people wrote in Traditional Chinese that this machine already holds:
the translations in Debian's zh_TW and zh_HK message catalogues (with their Latin commands,
options and placeholders), the zh_TW manual pages and GnuPG's zh_TW help, repeated to the size
asked for. Runs both programs on it, prints each one's throughput and their ratio, and fails
when the outputs are not byte for byte the same.

Phrases are joined whole: uconv ends the piece of text it transliterates after any character
whose code has all the bits of U+2028 set, so it cannot apply a multi-character rule across
such a character (整齊畫一 gives 整齐画一 there, 整齐划一 from nomet and from the
transliterator itself); inside the fixture's phrases the two agree.

    scriptfilter/nomet_vs_uconv.py [--nomet PATH] [--megabytes N] [--runs N]
"""
import argparse
import gettext
import glob
import gzip
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FIXTURE = os.path.join(ROOT, "scriptfilter", "testdata", "mixed.txt")
PHRASE_ENDS = set(" \t，。、；：？！　")
# The encodings are given because uconv's default follows the locale (ASCII under C).
UCONV = ["uconv", "-f", "UTF-8", "-t", "UTF-8", "-x", "Hant-Hans"]


def phrases():
    out = []
    with open(FIXTURE, encoding="utf-8") as f:
        for line in f.read().splitlines():
            phrase = ""
            for c in line:
                phrase += c
                if c in PHRASE_ENDS:
                    out.append(phrase)
                    phrase = ""
            if phrase:
                out.append(phrase)
    return out


def generate(path, size):
    pool = phrases()
    rng = random.Random(7)
    written = 0
    with open(path, "w", encoding="utf-8", newline="\n") as f:
        while written < size:
            lines = []
            for _ in range(1000):
                lines.append("".join(rng.choice(pool) for _ in range(rng.randint(0, 16))))
            block = "\n".join(lines) + "\n"
            f.write(block)
            written += len(block.encode("utf-8"))
    return os.path.getsize(path)


def real_text():
    """Traditional Chinese from the machine's own files, one piece of text per line."""
    lines = []
    for catalogue in sorted(glob.glob("/usr/share/locale/zh_TW/LC_MESSAGES/*.mo") +
                            glob.glob("/usr/share/locale/zh_HK/LC_MESSAGES/*.mo")):
        try:
            with open(catalogue, "rb") as f:
                translations = gettext.GNUTranslations(f)
        except (OSError, UnicodeDecodeError):
            continue
        for translated in translations._catalog.values():
            lines.extend(translated.splitlines())
    for page in sorted(glob.glob("/usr/share/man/zh_TW/man*/*")):
        opener = gzip.open if page.endswith(".gz") else open
        with opener(page, "rb") as f:
            lines.extend(f.read().decode("utf-8", "replace").splitlines())
    help_file = "/usr/share/gnupg/help.zh_TW.txt"
    if os.path.exists(help_file):
        with open(help_file, encoding="utf-8", errors="replace") as f:
            lines.extend(f.read().splitlines())
    return [line for line in lines if line.strip()]


def repeat_real(path, size):
    lines = real_text()
    if not lines:
        sys.exit("no Traditional Chinese text found in /usr/share/locale/zh_TW or the manual")
    block = "\n".join(lines) + "\n"
    with open(path, "w", encoding="utf-8", newline="\n") as f:
        written = 0
        while written < size:
            f.write(block)
            written += len(block.encode("utf-8"))
    print(f"real text: {len(lines)} lines, {len(block.encode('utf-8')) / 1e6:.2f} MB once")
    return os.path.getsize(path)


def timed(command, source, target):
    with open(source, "rb") as stdin, open(target, "wb") as stdout:
        start = time.perf_counter()
        subprocess.run(command, stdin=stdin, stdout=stdout, check=True)
        return time.perf_counter() - start


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--nomet", help="the program (default: build/release, then build/dev)")
    parser.add_argument("--megabytes", type=float, default=50)
    parser.add_argument("--runs", type=int, default=3, help="best of this many runs each")
    parser.add_argument("--real", action="store_true",
                        help="the machine's own Traditional Chinese text instead of generated")
    args = parser.parse_args()

    nomet = args.nomet
    if nomet is None:
        for preset in ("release", "dev"):
            candidate = os.path.join(ROOT, "build", preset, "bin", "nomet")
            if os.access(candidate, os.X_OK):
                nomet = candidate
                break
    if nomet is None or not os.access(nomet, os.X_OK):
        sys.exit("nomet not found: build it (cmake --preset release && "
                 "cmake --build build/release -j2 --target nomet) or pass --nomet")
    if shutil.which("uconv") is None:
        sys.exit("uconv not found: it comes with Debian's icu-devtools")

    with tempfile.TemporaryDirectory(prefix="nomet_bench_") as tmp:
        source = os.path.join(tmp, "input.txt")
        make = repeat_real if args.real else generate
        size = make(source, int(args.megabytes * 1e6))
        ours, theirs = os.path.join(tmp, "nomet.txt"), os.path.join(tmp, "uconv.txt")
        best = {"nomet": float("inf"), "uconv": float("inf")}
        for _ in range(args.runs):  # alternating, so both see the same machine load
            best["nomet"] = min(best["nomet"], timed([nomet], source, ours))
            best["uconv"] = min(best["uconv"], timed(UCONV, source, theirs))
        with open(ours, "rb") as a, open(theirs, "rb") as b:
            identical = a.read() == b.read()

    mb = size / 1e6
    print(f"input   {mb:.1f} MB, best of {args.runs} runs each")
    print(f"nomet   {best['nomet']:6.2f} s  {mb / best['nomet']:7.1f} MB/s   ({nomet})")
    print(f"uconv   {best['uconv']:6.2f} s  {mb / best['uconv']:7.1f} MB/s")
    print(f"ratio   {best['uconv'] / best['nomet']:.2f}x uconv's throughput (goal: 2x)")
    print("output  identical" if identical else "output  DIFFERS")
    return 0 if identical else 1


if __name__ == "__main__":
    sys.exit(main())
