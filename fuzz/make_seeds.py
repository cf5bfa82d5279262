#!/usr/bin/python3
"""Writes the fuzzer's seed corpus into fuzz/corpus: small crafted sound logs,
each behind the byte that chooses the options (see
tests/support/convert_check.h), covering PSG tones and noise, every envelope
shape, the SCC, OPLL melody and rhythm, the timing codes and the header's
variants.

Run: /usr/bin/python3 fuzz/make_seeds.py
"""

import os

CORPUS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")
FREQUENCIES = [0, 2, 9, 50, 60, 255, 1000, 65537]


LOOPS = [0, 1, 2, 7]


def options(psg=True, chip=None, wheel=True, ifreq=0, made_up_header=False, tracks=False, loops=0,
            chippitch=False, auto=False, bendrange=False):
    byte = 0 if psg else 0x01
    byte |= {None: 0, "scc": 1, "opll": 2}[chip] << 1
    byte |= 0 if wheel else 0x08
    byte |= FREQUENCIES.index(ifreq) << 4
    byte |= 0x80 if made_up_header else 0
    more = 0x01 if tracks else 0
    more |= LOOPS.index(loops) << 1
    more |= 0x08 if chippitch else 0
    more |= 0x10 if auto else 0
    more |= 0x20 if bendrange else 0
    return bytes([byte, more])


class Log:
    def __init__(self, version=16, frequency=50, header=True):
        self.data = bytearray(b"PSG\x1a" + bytes([version, frequency]) + bytes(10)) if header else bytearray()

    def rec(self, code, value):
        self.data += bytes([code, value])
        return self

    def psg(self, reg, value):
        return self.rec(reg, value)

    def scc(self, reg, value):
        return self.rec(16 + reg, value)

    def opll(self, reg, value):
        return self.rec(160 + reg, value)

    def wait(self, interrupts=1):
        self.data += b"\xff" * interrupts
        return self

    def wait_n(self, n):
        return self.rec(254, n)

    def raw(self, *values):
        self.data += bytes(values)
        return self


def psg_tones():
    log = Log()
    log.psg(0, 0x1C).psg(1, 1).psg(2, 0xFE).psg(4, 0x40).psg(5, 2).psg(6, 7)
    log.psg(8, 15).psg(9, 12).psg(10, 1).psg(7, 0x38).wait(2)
    for period in (0x11C, 0x10D, 0x0FE, 9, 10, 0xFFF, 0x1C):
        log.psg(0, period & 0xFF).psg(1, period >> 8).wait()
    log.psg(7, 0x00).wait(3).psg(6, 31).psg(9, 0).wait_n(5).psg(7, 0x3F).wait().psg(7, 0x36).psg(10, 0)
    log.psg(14, 0xFF).psg(15, 0x12).wait_n(20)
    return log.data


def psg_envelope(shape, period, level_regs=(8, 9, 10)):
    log = Log()
    log.psg(0, 100).psg(2, 150).psg(4, 200).psg(6, 3).psg(7, 0x30)
    log.psg(11, period & 0xFF).psg(12, period >> 8).psg(13, shape)
    for reg in level_regs:
        log.psg(reg, 0x10).wait()
    log.wait_n(40).wait_n(255).psg(13, (shape + 5) % 16).wait_n(100)
    log.psg(8, 7).wait(3).psg(8, 0x10).wait_n(255)
    return log.data


def psg_envelope_clamp():
    log = Log()
    log.psg(0, 0x80).psg(7, 0x3E).psg(13, 8).psg(8, 0x10)
    for period in (0, 1, 186, 187, 223, 224, 300, 65535):
        log.psg(11, period & 0xFF).psg(12, period >> 8).wait_n(90)
    log.psg(13, 14).wait_n(255).psg(13, 13).wait_n(255)
    return log.data


def scc_channels():
    log = Log()
    for ch in range(5):
        period = 0x0E0 + 37 * ch
        log.scc(0x80 + 2 * ch, period & 0xFF).scc(0x81 + 2 * ch, period >> 8).scc(0x8A + ch, 15 - 2 * ch)
    log.scc(0x8F, 0x1F).wait(2).scc(0x8F, 0x15).scc(0x82, 0x05).scc(0x83, 0x00).wait()
    log.scc(0x8F, 0x0A).scc(0x8C, 0).wait_n(3).scc(0x10, 0x55).scc(0x7F, 0x1F)
    log.scc(0x84, 0xFF).scc(0x85, 0xFF).wait_n(10)
    return log.data


def opll_melody():
    log = Log()
    for ch in range(9):
        log.opll(0x30 + ch, (ch + 1) << 4 | ch).opll(0x10 + ch, 0x50 + 11 * ch).opll(0x20 + ch, 0x10 | (ch % 8) << 1)
        log.wait()
    log.opll(0x10, 0xAB).opll(0x20, 0x15).wait(2).opll(0x20, 0x05).opll(0x10, 0x00).opll(0x20, 0x10)
    log.opll(0x31, 0xF0).opll(0x32, 0x0F).opll(0x25, 0x3F).wait_n(8).opll(0x00, 0x21).opll(0x19, 0x44)
    log.opll(0x3F, 1).wait_n(30)
    return log.data


def opll_rhythm():
    log = Log()
    log.opll(0x36, 0x02).opll(0x37, 0x4A).opll(0x38, 0x1F)
    log.opll(0x16, 0x20).opll(0x26, 0x15).opll(0x17, 0x40).opll(0x27, 0x17).wait()
    log.opll(0x0E, 0x31).wait(2).opll(0x0E, 0x2A).wait().opll(0x0E, 0x2A).opll(0x26, 0x16).opll(0x36, 0x0F)
    log.opll(0x0E, 0x3F).wait_n(4).opll(0x0E, 0x1F).opll(0x17, 0x50).wait().opll(0x0E, 0x20)
    log.opll(0x0E, 0x01).wait_n(6)
    return log.data


def timing():
    log = Log()
    log.psg(0, 50).psg(7, 0x3E).psg(8, 10)
    log.wait_n(0).wait_n(255).wait(3).rec(224, 255).rec(253, 254).rec(160, 255).wait_n(1)
    log.psg(8, 12).wait_n(128).raw(255, 254)
    return log.data


def long_rest():
    """A rest of 2,100,480 ticks, beyond three bytes of delta time."""
    log = Log()
    log.psg(0, 0x1C).psg(7, 0x3E).psg(8, 15).wait()
    for _ in range(2059):
        log.wait_n(255)
    log.psg(0, 0x40).wait()
    return log.data


def cut_short():
    log = Log()
    log.psg(0, 254).psg(7, 0x3E).wait().raw(8)
    return log.data


SEEDS = {
    "psg_tones": options() + psg_tones(),
    "psg_tones_nowheel_60hz": options(wheel=False, ifreq=60) + psg_tones(),
    "psg_envelope_clamp": options() + psg_envelope_clamp(),
    "psg_envelope_clamp_1000hz": options(ifreq=1000) + psg_envelope_clamp(),
    "scc_channels": options(chip="scc") + scc_channels(),
    "scc_channels_nopsg_nowheel": options(psg=False, chip="scc", wheel=False) + scc_channels(),
    "opll_melody": options(chip="opll") + opll_melody(),
    "opll_melody_nopsg_255hz": options(psg=False, chip="opll", ifreq=255) + opll_melody(),
    "opll_rhythm": options(chip="opll") + opll_rhythm(),
    "opll_rhythm_no_chip": options(psg=False) + opll_rhythm(),
    "timing": options() + timing(),
    "timing_2hz": options(ifreq=2) + timing(),
    "cut_short": options() + cut_short(),
    "psg_long_rest": options() + long_rest(),
    "header_version_0": options() + Log(version=0, frequency=60).wait(5).data,
    "header_version_16_60hz": options() + Log(frequency=60).wait(5).data,
    "header_version_16_9hz": options() + Log(frequency=9).wait(5).data,
    "header_version_17": options() + Log(version=17).wait(5).data,
    "header_short": options() + b"PSG\x1a\x10",
    "header_no_signature": options() + b"PSH\x1a\x10\x32" + bytes(10) + b"\xff",
    "made_up_header_psg": options(made_up_header=True) + bytes([16, 50]) + psg_tones()[16:],
    "made_up_header_opll": options(chip="opll", made_up_header=True) + bytes([16, 60]) + opll_rhythm()[16:],
    "tracks_psg_tones": options(tracks=True) + psg_tones(),
    "tracks_opll_rhythm": options(chip="opll", tracks=True) + opll_rhythm(),
    "auto_opll_melody": options(auto=True) + opll_melody(),
    "chippitch_scc_bendrange": options(chip="scc", chippitch=True, bendrange=True) + scc_channels(),
    "chippitch_opll_melody": options(chip="opll", chippitch=True) + opll_melody(),
}
for shape in range(16):
    period = [0, 1, 12, 187, 224, 1000, 4000, 65535][shape % 8]
    ifreq = [0, 60, 1000, 2][shape % 4]
    SEEDS["psg_envelope_shape_%02d" % shape] = options(ifreq=ifreq) + psg_envelope(shape, period)


def main():
    os.makedirs(CORPUS, exist_ok=True)
    for name, data in sorted(SEEDS.items()):
        with open(os.path.join(CORPUS, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
