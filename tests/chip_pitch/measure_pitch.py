#!/usr/bin/python3
"""Measures the fundamental of every note of the chip_tones.asm recordings.

    measure_pitch.py psg_tones.wav scc_tones.wav opll_tones.wav sn76489_tones.wav > measured_pitch.txt

Each recording holds three notes, each NOTE_FRAMES video interrupts long
(59.92 Hz on the 60 Hz MSX), the first from the first interrupt on. The
middle of each note, away from its changes, is windowed (Hann), its spectrum
taken with 16 times zero padding, and the strongest peak refined by a parabola
through the logarithm of its three highest bins; a peak at a half or a third of
it that is at least a tenth as strong would be the fundamental instead. Prints
one line per note: the chip, the register value (period, or block x 512 +
F-number) and the frequency in Hz.
"""
import sys
import wave

import numpy

NOTE_FRAMES = 150
FRAME_RATE = 3579545 / (228 * 262)  # the 60 Hz VDP: 59.92 Hz
MARGIN = 0.4  # seconds left out at either end of a note
NOTES = {
    "psg": [126, 254, 508],
    "scc": [16, 126, 508],
    "opll": [2 * 512 + 289, 4 * 512 + 289, 6 * 512 + 289],
    "sn76489": [126, 254, 508],
}


def read_wav(path):
    with wave.open(path, "rb") as w:
        assert w.getsampwidth() == 2, path
        rate = w.getframerate()
        data = numpy.frombuffer(w.readframes(w.getnframes()), dtype="<i2").astype(float)
        data = data.reshape(-1, w.getnchannels()).mean(axis=1)
    return rate, data


def peak(spectrum, bin_hz, lo, hi):
    """The strongest bin between lo and hi Hz, refined: (Hz, magnitude)."""
    a, b = max(int(lo / bin_hz), 1), min(int(hi / bin_hz), len(spectrum) - 2)
    k = a + int(numpy.argmax(spectrum[a:b]))
    y0, y1, y2 = numpy.log(spectrum[k - 1 : k + 2] + 1e-12)
    offset = 0.5 * (y0 - y2) / (y0 - 2 * y1 + y2)
    return (k + offset) * bin_hz, spectrum[k]


def fundamental(rate, samples):
    padded = 16 * len(samples)
    spectrum = numpy.abs(numpy.fft.rfft(samples * numpy.hanning(len(samples)), padded))
    bin_hz = rate / padded
    f, strength = peak(spectrum, bin_hz, 20, rate / 2)
    for divisor in (3, 2):
        g, s = peak(spectrum, bin_hz, f / divisor * 0.97, f / divisor * 1.03)
        if s >= strength / 10:
            return g
    return f


def main(paths):
    print("# chip value hz: the fundamental of each note of chip_tones.asm on openMSX (measure_pitch.py)")
    for path in paths:
        chip = path.rsplit("/", 1)[-1].split("_")[0]
        rate, data = read_wav(path)
        note_seconds = NOTE_FRAMES / FRAME_RATE
        for i, value in enumerate(NOTES[chip]):
            start, end = i * note_seconds + MARGIN, (i + 1) * note_seconds - MARGIN
            segment = data[int(start * rate) : int(end * rate)]
            segment = segment - segment.mean()
            print(f"{chip} {value} {fundamental(rate, segment):.3f}")


if __name__ == "__main__":
    main(sys.argv[1:])
