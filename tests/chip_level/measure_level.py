#!/usr/bin/python3
"""Measures the loudness of every step of the chip_levels.asm recordings.

    measure_level.py <this folder> psg_levels.wav scc_levels.wav opll_levels.wav > measured_level.txt

The steps come from the recording's own VGM file (NAME.vgm beside this
script): the writes made at one moment start a step, which lasts until the
next writes. The sound is lined up with the VGM by the start of the
reference note, the first thing either holds. A step's loudness is the RMS
of its middle, MARGIN seconds in from either end, in dB against the
reference note (PSG tone A at level 15) of the same recording. Prints

    level CHIP VALUE DB       a held level: the PSG's and the SCC's level
                              0-15, the OPLL's attenuation 0-15
    voice INSTRUMENT DB       an OPLL instrument at attenuation 0
    envelope SHAPE T DB       the PSG's envelope, in WINDOW-second windows, T
                              the window's start from the shape's start
    noise PERIOD ON OFF DB    a PSG noise hit: where the sound starts and ends
                              (seconds into the recording) and its loudness
"""
import math
import sys
import wave

import numpy

from vgm_steps import steps, vgm_writes

MARGIN = 0.08
WINDOW = 0.05
SILENT = -70.0  # dB against the reference: no sound


def read_wav(path):
    with wave.open(path, "rb") as w:
        rate = w.getframerate()
        data = numpy.frombuffer(w.readframes(w.getnframes()), dtype="<i2").astype(float)
        data = data.reshape(-1, w.getnchannels()).mean(axis=1)
    return rate, data - numpy.median(data)


def onset(rate, data):
    """Where the sound first starts, in seconds."""
    return int(numpy.argmax(numpy.abs(data) > 0.05 * numpy.abs(data).max())) / rate


def rms_db(segment, reference):
    r = math.sqrt(float(numpy.mean((segment - segment.mean()) ** 2)))
    return 20 * math.log10(max(r, 1e-9) / reference)


def main(here, paths):
    print("# measured by measure_level.py on the openMSX recordings of chip_levels.asm, dB against PSG tone A at level 15")
    for path in paths:
        name = path.rsplit("/", 1)[-1][: -len(".wav")]
        chip = name.split("_")[0]
        writes, end = vgm_writes(f"{here}/{name}.vgm")
        rate, data = read_wav(path)
        shift = onset(rate, data) - writes[0][0]

        def cut(a, b):
            return data[max(int((a + shift) * rate), 0) : int((b + shift) * rate)]

        parts = steps(writes, end)
        ref_part = cut(parts[0][0] + MARGIN, parts[0][1] - MARGIN)
        reference = math.sqrt(float(numpy.mean((ref_part - ref_part.mean()) ** 2)))
        state = {(c, r): v for _, c, r, v in parts[0][2]}
        enveloped = False
        for i, (start, stop, group) in enumerate(parts[2:], 2):  # past the reference and its rest
            regs = {(c, r): v for _, c, r, v in group}
            state.update(regs)
            middle = cut(start + MARGIN, stop - MARGIN)
            if chip == "psg" and ("psg", 13) in regs:
                enveloped = True
                shape = regs[("psg", 13)]
                t = 0.0
                while start + t + WINDOW <= stop - 0.01:
                    window = cut(start + t, start + t + WINDOW)
                    print(f"envelope {shape} {t:.2f} {rms_db(window, reference):.2f}")
                    t += WINDOW
            elif chip == "psg" and regs.get(("psg", 7)) == 0xB7:
                # A hit, from the gate's opening to the rest after it: where
                # the sound is on, in 2 ms frames, for 10 ms at least (a
                # level written while the mixer is closed clicks).
                rest = next(p[0] for p in parts[i:] if any(w[1:3] == ("psg", 7) and w[3] == 0xBF for w in p[2]))
                seg = cut(start, rest + 0.1)
                frame = int(0.002 * rate)
                levels = [rms_db(seg[k : k + frame], reference) for k in range(0, len(seg) - frame, frame)]
                on = [k for k in range(len(levels) - 5) if min(levels[k : k + 5]) > -40]
                t_on, t_off = start + on[0] * 0.002, start + (on[-1] + 5) * 0.002
                hit = cut(t_on + 0.02, t_off - 0.02)
                print(f"noise {state[('psg', 6)]} {t_on:.3f} {t_off:.3f} {rms_db(hit, reference):.2f}")
            elif chip == "psg" and ("psg", 8) in regs and not enveloped:
                print(f"level psg {regs[('psg', 8)]} {rms_db(middle, reference):.2f}")
            elif chip == "scc" and ("scc", 0x200) in regs:
                print(f"level scc {regs[('scc', 0x200)]} {rms_db(middle, reference):.2f}")
            elif chip == "opll" and ("opll", 0x30) in regs:
                value = regs[("opll", 0x30)]
                if value >> 4 == 0:
                    print(f"level opll {value & 15} {rms_db(middle, reference):.2f}")
                else:
                    print(f"voice {value >> 4} {rms_db(middle, reference):.2f}")

if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2:])
