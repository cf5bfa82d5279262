; A few long notes on one chip, for measuring the pitch the chip plays: each
; note holds for NOTE_FRAMES interrupts (2.5 s at 60 Hz), one after the other
; without a gap, then the chip is silenced and the music ends.
;
; CHIP (given by the assembling file) picks the chip and its notes:
;   1  PSG channel A, tone periods 126, 254, 508 (registers 0-1), volume 15,
;      tone A alone in the mixer
;   2  SCC channel 0 with a sine waveform, periods 16, 126, 508
;      (0x9880-0x9881), volume 15, channel 0 enabled
;   3  OPLL channel 0 on the user instrument, a carrier alone (its modulator at
;      the lowest level), F-number 289 in blocks 2, 4 and 6 with the key on
;   4  SN76489 tone channel 0 (openMSX's SN76489 extension, I/O port 0x48),
;      periods 126, 254, 508 (a latch byte and a data byte), attenuation 0,
;      the other channels silent
;
; Each note is a word: the period, or block x 512 + F-number, whose high byte
; is then the block and F-number bit 8 as register 0x20 wants them. Every
; write to the chip happens inside the interrupts, after the recording starts.

        include "cartridge.inc"

NOTE_FRAMES equ 150
NOTES   equ     3

left    equ     VARS            ; interrupts left of the note that sounds
index   equ     VARS + 1        ; notes started so far
done    equ     VARS + 2        ; 1 once the music has ended

setup:
        xor     a
        ld      (left), a
        ld      (index), a
        ld      (done), a
        if      CHIP EQ 2
        jp      select_scc
        else
        ret
        endif

on_interrupt:
        ld      a, (done)
        or      a
        ret     nz
        ld      a, (left)
        or      a
        jr      z, next_note
        dec     a
        ld      (left), a
        ret
next_note:
        ld      a, (index)
        cp      NOTES
        jr      z, finished
        or      a
        call    z, chip_on
        ld      a, (index)
        inc     a
        ld      (index), a
        dec     a
        add     a, a
        ld      e, a
        ld      d, 0
        ld      hl, notes
        add     hl, de
        ld      e, (hl)         ; low byte
        inc     hl
        ld      d, (hl)         ; high byte
        call    play
        ld      a, NOTE_FRAMES - 1
        ld      (left), a
        ret
finished:
        call    chip_off
        ld      a, 1
        ld      (done), a
music_end:
        ret

        if      CHIP EQ 1
notes:  dw      126, 254, 508

chip_on:
        ld      a, 7            ; mixer: tone A only (port A in, port B out)
        ld      e, 0BEh
        call    psg_out
        ld      a, 8            ; channel A at a fixed level 15
        ld      e, 15
        jp      psg_out
play:   push    de
        ld      a, 0            ; period, low 8 bits
        call    psg_out
        pop     de
        ld      e, d
        ld      a, 1            ; period, high 4 bits
        jp      psg_out
chip_off:
        ld      a, 8
        ld      e, 0
        call    psg_out
        ld      a, 7
        ld      e, 0BFh
        jp      psg_out
; Writes register A of the PSG with the value in E.
psg_out:
        out     (0A0h), a
        ld      a, e
        out     (0A1h), a
        ret
        endif

        if      CHIP EQ 2
notes:  dw      16, 126, 508

chip_on:
        ld      hl, sine
        ld      de, 09800h      ; channel 0's waveform
        ld      bc, 32
        ldir
        ld      a, 15
        ld      (0988Ah), a     ; channel 0's volume
        ld      a, 1
        ld      (0988Fh), a     ; channel 0 enabled
        ret
play:   ld      a, e
        ld      (09880h), a     ; period, low 8 bits
        ld      a, d
        ld      (09881h), a     ; period, high 4 bits
        ret
chip_off:
        xor     a
        ld      (0988Fh), a
        ret
sine:   db      000h, 019h, 031h, 047h, 05Ah, 06Ah, 075h, 07Dh
        db      07Fh, 07Dh, 075h, 06Ah, 05Ah, 047h, 031h, 019h
        db      000h, 0E7h, 0CFh, 0B9h, 0A6h, 096h, 08Bh, 083h
        db      081h, 083h, 08Bh, 096h, 0A6h, 0B9h, 0CFh, 0E7h
        endif

        if      CHIP EQ 3
notes:  dw      2 * 512 + 289, 4 * 512 + 289, 6 * 512 + 289

; The user instrument: both operators at multiple 1 with a sustained
; envelope, attack 15, decay 0, sustain level 0, release 0; the modulator at
; its lowest level (63) and no feedback, so the carrier sounds nearly a sine.
instrument:
        db      021h, 021h, 03Fh, 000h, 0F0h, 0F0h, 00Fh, 000h

chip_on:
        ld      hl, instrument
        ld      b, 8
        xor     a
chip_on_register:
        ld      e, (hl)
        push    af
        call    opll_out
        pop     af
        inc     hl
        inc     a
        djnz    chip_on_register
        ld      a, 030h         ; channel 0: user instrument, loudest
        ld      e, 000h
        jp      opll_out
play:   push    de
        ld      a, 010h         ; F-number, low 8 bits
        call    opll_out
        pop     de
        ld      a, d
        or      010h            ; key on, block, F-number bit 8
        ld      e, a
        ld      a, 020h
        jp      opll_out
chip_off:
        ld      a, 020h
        ld      e, 0
        jp      opll_out
        endif

        if      CHIP EQ 4
notes:  dw      126, 254, 508

chip_on:
        ld      a, 0BFh         ; channels 1, 2 and the noise silent
        out     (048h), a
        ld      a, 0DFh
        out     (048h), a
        ld      a, 0FFh
        out     (048h), a
        ld      a, 090h         ; channel 0 at attenuation 0, the loudest
        out     (048h), a
        ret
play:   ld      a, e            ; latch channel 0's tone with the low 4 bits
        and     00Fh
        or      080h
        out     (048h), a
        ld      a, e            ; then the upper 6 bits: period >> 4
        rrca
        rrca
        rrca
        rrca
        and     00Fh
        ld      e, a
        ld      a, d
        add     a, a
        add     a, a
        add     a, a
        add     a, a
        or      e
        out     (048h), a
        ret
chip_off:
        ld      a, 09Fh
        out     (048h), a
        ret
        endif

        ds      8000h - $, 0FFh
