#!/usr/bin/env python3
"""Test audio for the silctl tests, standard library only.

  tone OUT SECONDS [--alternate]   raw mono float32 at 48000 Hz: a 997 Hz tone at
                                   amplitude 0.5 (-6.0 dB peak), with --alternate
                                   0.5 s at 0.5 and 0.5 s at 0.1 (-20.0 dB)
  wav-peak FILE                    the peak of a WAV file (16- or 32-bit PCM or float) in dB
  tone-seconds RAW                 raw mono s16le at 16000 Hz: seconds of 100 ms windows
                                   whose peak is within 6 dB of the tone's, and the peak
"""
import array
import math
import struct
import sys
import wave

RATE = 48000
TONE_HZ = 997  # whole periods in one second, so the second repeats seamlessly
LOUD, QUIET = 0.5, 0.1


def db(peak):
    return 20 * math.log10(peak) if peak > 0 else float("-inf")


def tone(out, seconds, alternate):
    second = array.array("f")
    for i in range(RATE):
        amplitude = QUIET if alternate and i >= RATE // 2 else LOUD
        second.append(amplitude * math.sin(2 * math.pi * TONE_HZ * i / RATE))
    if sys.byteorder != "little":
        second.byteswap()
    with open(out, "wb") as f:
        f.write(second.tobytes() * int(seconds))


def wav_peak(path):
    # The library writes 32-bit samples as WAVE_FORMAT_IEEE_FLOAT; the wave
    # module reads PCM only, so the chunks are walked here.
    data = open(path, "rb").read()
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise SystemExit(f"{path}: not a WAV file")
    at, fmt, samples = 12, None, None
    while at + 8 <= len(data):
        kind, size = data[at:at + 4], struct.unpack("<I", data[at + 4:at + 8])[0]
        body = data[at + 8:at + 8 + size]
        if kind == b"fmt ":
            fmt = struct.unpack("<HHIIHH", body[:16])
        elif kind == b"data":
            samples = body
        at += 8 + size + (size & 1)
    if fmt is None or samples is None:
        raise SystemExit(f"{path}: no fmt or data chunk")
    tag, _, _, _, _, bits = fmt
    if bits == 16:
        values = array.array("h", samples[: len(samples) // 2 * 2])
        scale = 32768.0
    elif bits == 32 and tag == 3:
        values, scale = array.array("f", samples[: len(samples) // 4 * 4]), 1.0
    elif bits == 32:
        values, scale = array.array("i", samples[: len(samples) // 4 * 4]), 2147483648.0
    else:
        raise SystemExit(f"{path}: {bits}-bit samples")
    return db(max((abs(v) for v in values), default=0) / scale)


def tone_seconds(path):
    values = array.array("h", open(path, "rb").read())
    window = 1600  # 100 ms at 16000 Hz
    peaks = [max((abs(v) for v in values[i:i + window]), default=0) / 32768.0
             for i in range(0, len(values), window)]
    loud = [p for p in peaks if db(p) > db(LOUD) - 6]
    return len(loud) * window / 16000.0, db(max(peaks, default=0))


def main(argv):
    if len(argv) >= 3 and argv[0] == "tone":
        tone(argv[1], float(argv[2]), "--alternate" in argv[3:])
    elif len(argv) == 2 and argv[0] == "wav-peak":
        print(f"{wav_peak(argv[1]):.2f}")
    elif len(argv) == 2 and argv[0] == "tone-seconds":
        seconds, peak = tone_seconds(argv[1])
        print(f"{seconds:.1f} {peak:.2f}")
    else:
        raise SystemExit(__doc__)


if __name__ == "__main__":
    main(sys.argv[1:])
