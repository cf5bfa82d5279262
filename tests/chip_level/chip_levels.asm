; Each chip's volume steps, for measuring the loudness the chip gives each
; level: a held note stepped through every level, and on the PSG its
; envelope's shapes and a noise pattern of several periods.
;
; The music is a list of steps, one after the other: a step writes a few
; registers at an interrupt, then lasts its number of interrupts (60 Hz).
;   db frames, count      frames 0 ends the music
;   count x db chip, register, value
; chip 0 is the PSG, 1 the SCC (register 0x98rr), 2 the OPLL.
;
; Every recording starts with the same PSG note, tone A at level 15, the
; reference the other chips' loudness is measured against. CHIP (given by
; the assembling file) picks what follows:
;   1  PSG tone A, levels 15 down to 0; the envelope, shapes 0, 4, 14 and 8;
;      noise on A alone at periods 0 to 31, each hit a gate opening
;   2  SCC channel 0, a sine at period 254, volumes 15 down to 0
;   3  OPLL channel 0, the carrier alone on the user instrument (nearly a
;      sine), attenuations 0 up to 15; then the violin and the organ at 0

        include "cartridge.inc"

LEVEL   equ     24              ; interrupts a level holds
REF     equ     36              ; interrupts of the reference note
HIT     equ     8               ; interrupts a noise hit sounds, then rests

left    equ     VARS            ; interrupts left of the step that sounds
next    equ     VARS + 1        ; 2: the next step
done    equ     VARS + 3        ; 1 once the music has ended

setup:
        xor     a
        ld      (left), a
        ld      (done), a
        ld      hl, steps
        ld      (next), hl
        if      CHIP EQ 2
        call    select_scc
        ld      hl, sine
        ld      de, 09800h      ; channel 0's waveform
        ld      bc, 32
        ldir
        endif
        ret

on_interrupt:
        ld      a, (done)
        or      a
        ret     nz
        ld      a, (left)
        or      a
        jr      z, next_step
        dec     a
        ld      (left), a
        ret
next_step:
        ld      hl, (next)
        ld      a, (hl)
        or      a
        jr      z, finished
        dec     a
        ld      (left), a
        inc     hl
        ld      b, (hl)         ; the writes of the step
        inc     hl
step_write:
        ld      a, (hl)         ; chip
        inc     hl
        ld      c, (hl)         ; register
        inc     hl
        ld      e, (hl)         ; value
        inc     hl
        push    hl
        push    bc
        call    chip_out
        pop     bc
        pop     hl
        djnz    step_write
        ld      (next), hl
        ret
finished:
        ld      a, 1
        ld      (done), a
music_end:
        ret

; Writes register C of chip A with the value E.
chip_out:
        or      a
        jr      nz, not_psg
        ld      a, c
        out     (0A0h), a
        ld      a, e
        out     (0A1h), a
        ret
not_psg:
        dec     a
        jr      nz, to_opll
        ld      h, 098h
        ld      l, c
        ld      (hl), e
        ret
to_opll:
        ld      a, c
        jp      opll_out

PSG     equ     0
SCC     equ     1
OPLL    equ     2

steps:
        ; the reference: PSG tone A, period 254 (440 Hz), level 15
        db      REF, 4, PSG, 0, 254, PSG, 1, 0, PSG, 7, 0BEh, PSG, 8, 15
        db      LEVEL, 1, PSG, 8, 0

        if      CHIP EQ 1
        db      LEVEL, 1, PSG, 8, 15
        db      LEVEL, 1, PSG, 8, 14
        db      LEVEL, 1, PSG, 8, 13
        db      LEVEL, 1, PSG, 8, 12
        db      LEVEL, 1, PSG, 8, 11
        db      LEVEL, 1, PSG, 8, 10
        db      LEVEL, 1, PSG, 8, 9
        db      LEVEL, 1, PSG, 8, 8
        db      LEVEL, 1, PSG, 8, 7
        db      LEVEL, 1, PSG, 8, 6
        db      LEVEL, 1, PSG, 8, 5
        db      LEVEL, 1, PSG, 8, 4
        db      LEVEL, 1, PSG, 8, 3
        db      LEVEL, 1, PSG, 8, 2
        db      LEVEL, 1, PSG, 8, 1
        db      LEVEL, 1, PSG, 8, 0
        ; the envelope at period 7456, a ramp of 1.07 s: one decay, one
        ; attack, then the triangle and the repeated decay
        db      72, 4, PSG, 11, 020h, PSG, 12, 01Dh, PSG, 13, 0, PSG, 8, 010h
        db      72, 2, PSG, 13, 4, PSG, 8, 010h
        db      144, 2, PSG, 13, 14, PSG, 8, 010h
        db      144, 2, PSG, 13, 8, PSG, 8, 010h
        db      LEVEL, 1, PSG, 8, 0
        ; noise on A alone, tone off, at level 15: each hit opens the gate
        db      1, 1, PSG, 8, 15
        db      HIT, 2, PSG, 6, 0, PSG, 7, 0B7h
        db      HIT, 1, PSG, 7, 0BFh
        db      HIT, 2, PSG, 6, 3, PSG, 7, 0B7h
        db      HIT, 1, PSG, 7, 0BFh
        db      HIT, 2, PSG, 6, 6, PSG, 7, 0B7h
        db      HIT, 1, PSG, 7, 0BFh
        db      HIT, 2, PSG, 6, 10, PSG, 7, 0B7h
        db      HIT, 1, PSG, 7, 0BFh
        db      HIT, 2, PSG, 6, 15, PSG, 7, 0B7h
        db      HIT, 1, PSG, 7, 0BFh
        db      HIT, 2, PSG, 6, 20, PSG, 7, 0B7h
        db      HIT, 1, PSG, 7, 0BFh
        db      HIT, 2, PSG, 6, 25, PSG, 7, 0B7h
        db      HIT, 1, PSG, 7, 0BFh
        db      HIT, 2, PSG, 6, 31, PSG, 7, 0B7h
        db      HIT, 1, PSG, 7, 0BFh
        ; a hit at level 8, and one whose gate opens at level 0 and sounds
        ; only when the level rises
        db      HIT, 3, PSG, 6, 10, PSG, 8, 8, PSG, 7, 0B7h
        db      HIT, 1, PSG, 7, 0BFh
        db      4, 2, PSG, 8, 0, PSG, 7, 0B7h
        db      HIT, 1, PSG, 8, 15
        db      HIT, 1, PSG, 7, 0BFh
        endif

        if      CHIP EQ 2
        db      LEVEL, 5, SCC, 080h, 254, SCC, 081h, 0, SCC, 08Ah, 15, SCC, 08Fh, 1, PSG, 7, 0BFh
        db      LEVEL, 1, SCC, 08Ah, 14
        db      LEVEL, 1, SCC, 08Ah, 13
        db      LEVEL, 1, SCC, 08Ah, 12
        db      LEVEL, 1, SCC, 08Ah, 11
        db      LEVEL, 1, SCC, 08Ah, 10
        db      LEVEL, 1, SCC, 08Ah, 9
        db      LEVEL, 1, SCC, 08Ah, 8
        db      LEVEL, 1, SCC, 08Ah, 7
        db      LEVEL, 1, SCC, 08Ah, 6
        db      LEVEL, 1, SCC, 08Ah, 5
        db      LEVEL, 1, SCC, 08Ah, 4
        db      LEVEL, 1, SCC, 08Ah, 3
        db      LEVEL, 1, SCC, 08Ah, 2
        db      LEVEL, 1, SCC, 08Ah, 1
        db      LEVEL, 1, SCC, 08Ah, 0
        db      1, 1, SCC, 08Fh, 0
        endif

        if      CHIP EQ 3
        ; the user instrument: both operators at multiple 1, sustained, the
        ; modulator at its lowest level and no feedback
        db      1, 9, OPLL, 0, 021h, OPLL, 1, 021h, OPLL, 2, 03Fh, OPLL, 3, 0, OPLL, 4, 0F0h, OPLL, 5, 0F0h, OPLL, 6, 00Fh, OPLL, 7, 0, PSG, 7, 0BFh
        db      LEVEL, 3, OPLL, 030h, 000h, OPLL, 010h, 289 & 255, OPLL, 020h, 010h + 4 * 2 + 1
        db      LEVEL, 1, OPLL, 030h, 001h
        db      LEVEL, 1, OPLL, 030h, 002h
        db      LEVEL, 1, OPLL, 030h, 003h
        db      LEVEL, 1, OPLL, 030h, 004h
        db      LEVEL, 1, OPLL, 030h, 005h
        db      LEVEL, 1, OPLL, 030h, 006h
        db      LEVEL, 1, OPLL, 030h, 007h
        db      LEVEL, 1, OPLL, 030h, 008h
        db      LEVEL, 1, OPLL, 030h, 009h
        db      LEVEL, 1, OPLL, 030h, 00Ah
        db      LEVEL, 1, OPLL, 030h, 00Bh
        db      LEVEL, 1, OPLL, 030h, 00Ch
        db      LEVEL, 1, OPLL, 030h, 00Dh
        db      LEVEL, 1, OPLL, 030h, 00Eh
        db      LEVEL, 1, OPLL, 030h, 00Fh
        db      1, 1, OPLL, 020h, 0
        db      LEVEL, 2, OPLL, 030h, 010h, OPLL, 020h, 010h + 4 * 2 + 1
        db      1, 1, OPLL, 020h, 0
        db      LEVEL, 2, OPLL, 030h, 080h, OPLL, 020h, 010h + 4 * 2 + 1
        db      1, 1, OPLL, 020h, 0
        endif
        db      0

        if      CHIP EQ 2
sine:   db      000h, 019h, 031h, 047h, 05Ah, 06Ah, 075h, 07Dh
        db      07Fh, 07Dh, 075h, 06Ah, 05Ah, 047h, 031h, 019h
        db      000h, 0E7h, 0CFh, 0B9h, 0A6h, 096h, 08Bh, 083h
        db      081h, 083h, 08Bh, 096h, 0A6h, 0B9h, 0CFh, 0E7h
        endif

        ds      8000h - $, 0FFh
