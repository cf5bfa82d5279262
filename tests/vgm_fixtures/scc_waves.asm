; SCC music in five voices: a melody (channel 0), a second line a sixth
; below (1), off-beat chord stabs (2, 3) and a walking bass (4), each note
; with a software decay of its volume; then a held chord. The first interrupt
; writes the four waveforms (sine, square, triangle, sawtooth) to 0x9800-0x987F.
;
; At each interrupt the routine writes a channel's period (0x9880 + 2c, low
; byte first) when a note starts, every channel's volume (0x988A + c), and the
; channel enable bits (0x988F). The notes are in scc_song.inc (make_songs.py).

        include "cartridge.inc"
        include "sequencer.inc"

channels equ    VARS            ; 5 x CH_SIZE
first   equ     VARS + 80       ; 1 until the waveforms are written
done    equ     VARS + 81       ; 1 once the music has ended
enable  equ     VARS + 82

setup:
        ld      ix, channels
        ld      de, song
        ld      b, 5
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
        jp      select_scc

song:   dw      scc_0, scc_1, scc_2, scc_3, scc_4

on_interrupt:
        ld      a, (done)
        or      a
        ret     nz
        ld      a, (first)
        or      a
        jr      z, steps
        xor     a
        ld      (first), a
        ld      hl, scc_waves
        ld      de, 09800h
        ld      bc, 128
        ldir
steps:
        ld      ix, channels
        ld      b, 5
step:
        push    bc
        call    seq_step
        ld      de, CH_SIZE
        add     ix, de
        pop     bc
        djnz    step

        xor     a
        ld      (enable), a
        ld      ix, channels
        ld      hl, 09880h      ; the channel's period
        ld      de, 0988Ah      ; its volume
        ld      c, 1            ; its enable bit
        ld      b, 5
write:
        bit     F_NEW, (ix + CH_FLAGS)
        jr      z, write_volume
        ld      a, (ix + CH_PITCH)
        ld      (hl), a
        inc     hl
        ld      a, (ix + CH_PITCH + 1)
        ld      (hl), a
        dec     hl
write_volume:
        xor     a
        bit     F_GATE, (ix + CH_FLAGS)
        jr      z, write_level
        ld      a, (enable)
        or      c
        ld      (enable), a
        ld      a, (ix + CH_LEVEL)
write_level:
        ld      (de), a
        inc     de
        inc     hl
        inc     hl
        push    de
        ld      de, CH_SIZE
        add     ix, de
        pop     de
        sla     c
        djnz    write
        ld      a, (enable)
        ld      (0988Fh), a

        ld      ix, channels
        ld      a, 080h
        ld      b, 5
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

        include "scc_song.inc"
        ds      8000h - $, 0FFh
