; SN76489 music as a Master System driver plays it, on the SN76489 that an
; MSX cartridge puts on I/O port 0x48: a melody on tone channel 0 with a
; software decay, a second line on channel 1, a bass on channel 2 and drums
; on the noise (white noise, and periodic noise for a low thump); then a held
; chord.
;
; At each interrupt, for each tone channel whose note starts, the period as a
; latch byte (1 cc 0 low 4 bits) and a data byte (its upper 6 bits); for the
; noise, its register (1 11 0 -FRR, x1 of the note) when a note starts. Then
; every channel's attenuation (1 cc 1 aaaa): 15 - level while the gate is
; open, 15 when it is closed. The notes are in sn76489_song.inc
; (make_songs.py).

        include "cartridge.inc"
        include "sequencer.inc"

SN_PORT equ     048h
channels equ    VARS            ; 4 x CH_SIZE
done    equ     VARS + 64       ; 1 once the music has ended

setup:
        ld      ix, channels
        ld      de, song
        ld      b, 4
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
        xor     a
        ld      (done), a
        ret

song:   dw      sn_0, sn_1, sn_2, sn_noise

on_interrupt:
        ld      a, (done)
        or      a
        ret     nz
        ld      ix, channels
        ld      b, 4
step:
        push    bc
        call    seq_step
        ld      de, CH_SIZE
        add     ix, de
        pop     bc
        djnz    step

        ld      ix, channels
        ld      c, 080h         ; the latch byte of channel 0's tone
        ld      b, 4
write:
        bit     F_NEW, (ix + CH_FLAGS)
        jr      z, write_attenuation
        ld      a, b
        cp      1
        jr      z, write_noise
        ld      a, (ix + CH_PITCH)
        and     00Fh
        or      c
        out     (SN_PORT), a
        ld      a, (ix + CH_PITCH)  ; the upper 6 bits: pitch >> 4
        rrca
        rrca
        rrca
        rrca
        and     00Fh
        ld      e, a
        ld      a, (ix + CH_PITCH + 1)
        add     a, a
        add     a, a
        add     a, a
        add     a, a
        or      e
        and     03Fh
        out     (SN_PORT), a
        jr      write_attenuation
write_noise:
        ld      a, (ix + CH_X1)
        or      c
        out     (SN_PORT), a
write_attenuation:
        ld      a, 15
        bit     F_GATE, (ix + CH_FLAGS)
        jr      z, write_level
        sub     (ix + CH_LEVEL)
write_level:
        or      c
        or      010h
        out     (SN_PORT), a
        ld      a, c
        add     a, 020h
        ld      c, a
        ld      de, CH_SIZE
        add     ix, de
        djnz    write

        ld      ix, channels
        ld      a, 080h
        ld      b, 4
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

        include "sn76489_song.inc"
        ds      8000h - $, 0FFh
