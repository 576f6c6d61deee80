#!/usr/bin/env python3
"""Reads the first act of `make demo-sound` again from what it kept, in a way
of its own, and fails when a figure the demo printed says otherwise.

Each speaker's recording is read sample by sample: the tone begins where the
recording's 1 ms envelope first passes a tenth of the tone's own level, at the
first sample there above a hundredth of it; the block sidecar gives the true
instant of that sample (its block's true instant plus its place in the
block). How far apart the two speakers began the tone, when the first of them
did after paplay started, and how long its block waited between its arrival
and its sound follow, and must match what the demo printed.

Usage: sound_demo_figures.py KEPT_FOLDER DEMO_OUTPUT
"""

import math
import re
import struct
import sys
import wave

RATE = 48000
ENVELOPE = RATE // 1000


def recording(path):
    with wave.open(path) as wav:
        data = wav.readframes(wav.getnframes())
    return struct.unpack(f"<{len(data) // 2}h", data)[0::2]


def sidecar(path):
    rows = []
    for line in open(path):
        if line.startswith("#"):
            continue
        sequence, host, receiver, frame, outcome, heard, content, arrived = line.split()
        rows.append((int(frame), outcome, int(heard), None if arrived == "-" else int(arrived)))
    rows.sort()
    return rows


def onset(samples, after_frame):
    # The tone's own level: the loudest 1 ms RMS of the recording.
    def rms(start):
        window = samples[start:start + ENVELOPE]
        return math.sqrt(sum(s * s for s in window) / max(1, len(window)))

    level = max(rms(start) for start in range(0, len(samples) - ENVELOPE, ENVELOPE))
    start = next(s for s in range(after_frame, len(samples) - ENVELOPE, ENVELOPE // 4)
                 if rms(s) > 0.1 * level)
    # Within the millisecond before, the first sample above a hundredth of
    # the tone's peak: silence lies before it.
    quiet = 0.01 * level * math.sqrt(2)
    return next(f for f in range(max(after_frame, start - ENVELOPE), len(samples))
                if abs(samples[f]) > quiet)


def main(kept, printed_path):
    printed = open(printed_path).read()
    started = int(open(f"{kept}/paplay-started-ns").read())
    found = {}
    for name in ("left", "right"):
        samples = recording(f"{kept}/{name}.wav")
        blocks = sidecar(f"{kept}/{name}.wav.blocks")
        # The frame on the recording's timeline where paplay started: the
        # recording may hold sound of earlier sessions before it.
        heard_later = [b for b in blocks if b[2] >= started]
        after_frame = heard_later[0][0] if heard_later else 0
        frame = onset(samples, after_frame)
        block = max((b for b in blocks if b[0] <= frame and b[1] == "played"), key=lambda b: b[0])
        assert frame < block[0] + 240, f"{name}: the tone's first sample lies in no played block"
        heard = block[2] + (frame - block[0]) * 1e9 / RATE
        # A first sample within a millisecond of a block's edge may be read
        # in either block (a codec's faint pre-echo lies before the tone), and
        # each block waited its own lead: both blocks' leads stand.
        near = [b for b in blocks
                if b[1] == "played" and b[0] - ENVELOPE <= frame < b[0] + 240 + ENVELOPE]
        leads = [(b[2] - b[3]) / 1e6 for b in near if b[3]]
        found[name] = (heard, leads)

    def figure(pattern):
        match = re.search(pattern, printed)
        assert match, f"the demo printed no figure like {pattern!r}"
        return float(match[1])

    problems = []

    def compare(what, demo, mine, tolerance):
        line = f"{what}: the demo printed {demo:.3f}, the recordings say {mine:.3f}"
        print(("   " if abs(demo - mine) <= tolerance else "   NOT WITHIN ") + line)
        if abs(demo - mine) > tolerance:
            problems.append(line)

    apart = (found["left"][0] - found["right"][0]) / 1e6
    compare("Left's start of the tone from Right's, ms",
            figure(r"the tone's first sample: Left ([+-][0-9.]+) ms from Right"), apart, 0.1)
    # The blocks keep the tone's start apart by as much throughout, give or
    # take how the clocks' calibrations move while it plays.
    compare("|Left - Right| over the blocks, p50, ms",
            figure(r"\|Left - Right\| over .* p50 ([0-9.]+) ms"), abs(apart), 0.3)
    first = min(found, key=lambda name: found[name][0])
    compare("time to first sound, ms", figure(r"time to first sound: ([0-9]+) ms"),
            (found[first][0] - started) / 1e6, 1.0)
    lead = figure(r"of which ([0-9]+) ms were the host's lead")
    compare("its lead, ms", lead,
            min(found[first][1] or [0.0], key=lambda mine: abs(mine - lead)), 1.0)
    if problems:
        print("the demo's figures are not what its recordings say")
        return 1
    print("the demo's figures are what its recordings say")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
