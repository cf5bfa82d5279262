; OPLL music: a melody on channel 0 (flute, then violin), a bass on
; channel 1, piano chords on channels 2 and 3, and the rhythm section (bass
; drum, snare, hi-hat, a tom fill, the top cymbal); then two seconds of
; silence (no write for longer than one VGM wait can say) and a held chord. The
; first interrupt writes the drums' pitches and volumes and turns rhythm mode
; on (opll_init).
;
; When a note starts the routine writes its instrument and volume (0x30 + c),
; its F-number (0x10 + c) and its block with the key on (0x20 + c); when the
; note ends, the key off (0x20 + c). A drum hit writes its key bits to 0x0E,
; its end 0x20 (rhythm mode, no key). The OPLL is written through ports 0x7C
; and 0x7D with the waits it needs (opll_out). The notes are in
; opll_song.inc (make_songs.py).

        include "cartridge.inc"
        include "sequencer.inc"

CHANNELS equ    4               ; melodic channels; the drums follow them
channels equ    VARS            ; (CHANNELS + 1) x CH_SIZE
first   equ     VARS + 80       ; 1 until opll_init is written
done    equ     VARS + 81       ; 1 once the music has ended
channel equ     VARS + 82       ; the OPLL channel being written

setup:
        ld      ix, channels
        ld      de, song
        ld      b, CHANNELS + 1
setup_channel:
        ld      a, (de)
        ld      l, a
        inc     de
        ld      a, (de)
        ld      h, a
        inc     de
        push    de
        call    seq_init
        ld      de, CH_SIZE
        add     ix, de
        pop     de
        djnz    setup_channel
        ld      a, 1
        ld      (first), a
        xor     a
        ld      (done), a
        ret

song:   dw      opll_0, opll_1, opll_2, opll_3, opll_drums

on_interrupt:
        ld      a, (done)
        or      a
        ret     nz
        ld      a, (first)
        or      a
        jr      z, steps
        xor     a
        ld      (first), a
        ld      hl, opll_init
init:
        ld      a, (hl)
        cp      0FFh
        jr      z, steps
        inc     hl
        ld      e, (hl)
        inc     hl
        call    opll_out
        jr      init
steps:
        ld      ix, channels
        ld      b, CHANNELS + 1
step:
        push    bc
        call    seq_step
        ld      de, CH_SIZE
        add     ix, de
        pop     bc
        djnz    step

        ld      ix, channels
        xor     a
        ld      (channel), a
write:
        bit     F_NEW, (ix + CH_FLAGS)
        jr      z, write_off
        ld      a, (channel)
        add     a, 030h         ; instrument and volume
        ld      e, (ix + CH_X1)
        call    opll_out
        ld      a, (channel)
        add     a, 010h         ; F-number, low 8 bits
        ld      e, (ix + CH_PITCH)
        call    opll_out
        ld      a, (ix + CH_PITCH + 1)
        or      010h            ; key on
        ld      e, a
        ld      a, (channel)
        add     a, 020h
        call    opll_out
        jr      write_next
write_off:
        bit     F_CLOSED, (ix + CH_FLAGS)
        jr      z, write_next
        ld      e, (ix + CH_PITCH + 1)   ; key off
        ld      a, (channel)
        add     a, 020h
        call    opll_out
write_next:
        ld      de, CH_SIZE
        add     ix, de
        ld      a, (channel)
        inc     a
        ld      (channel), a
        cp      CHANNELS
        jr      nz, write

        ld      a, 020h         ; the drums: rhythm mode, no key
        bit     F_CLOSED, (ix + CH_FLAGS)
        jr      nz, write_drums
        bit     F_NEW, (ix + CH_FLAGS)
        jr      z, check
        or      (ix + CH_X1)    ; the keys of the drums that start
write_drums:
        ld      e, a
        ld      a, 0Eh
        call    opll_out

check:
        ld      ix, channels
        ld      a, 080h
        ld      b, CHANNELS + 1
check_end:
        and     (ix + CH_FLAGS)
        ld      de, CH_SIZE
        add     ix, de
        djnz    check_end
        or      a
        ret     p
        ld      a, 1
        ld      (done), a
music_end:                      ; every list has ended; the recording stops here
        ret

        include "opll_song.inc"
        ds      8000h - $, 0FFh
