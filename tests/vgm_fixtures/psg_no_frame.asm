; PSG music timed by delay loops, not by the video interrupt: a melody on
; channel A over a bass on channel B whose notes last irregular times (a free
; rubato), so that the writes follow no frame. The whole piece runs inside
; the first interrupt, with interrupts off.
;
; The events are in psg_no_frame_song.inc (make_songs.py): a count n, n pairs
; of PSG register and value, then a 16-bit loop count D. On the MSX (one wait
; cycle at each opcode fetch) an event of n writes and a loop count D lasts
; exactly 68 n + 30 D + 66 Z80 cycles, from one event's first write to the
; next one's.

        include "cartridge.inc"

done    equ     VARS            ; 1 once the music has ended

setup:
        xor     a
        ld      (done), a
        ret

on_interrupt:
        ld      a, (done)
        or      a
        ret     nz
        ld      hl, events
event:
        ld      b, (hl)         ; 8 cycles with the wait of the opcode fetch
        inc     hl              ; 7
        ld      a, b            ; 5
        or      a               ; 5
        jr      z, finished     ; 8 when not taken
write:
        ld      a, (hl)         ; 8
        out     (0A0h), a       ; 12
        inc     hl              ; 7
        ld      a, (hl)         ; 8
        out     (0A1h), a       ; 12
        inc     hl              ; 7
        djnz    write           ; 14, or 9 after the last write
        ld      e, (hl)         ; 8
        inc     hl              ; 7
        ld      d, (hl)         ; 8
        inc     hl              ; 7
delay:
        dec     de              ; 7
        ld      a, d            ; 5
        or      e               ; 5
        jr      nz, delay       ; 13, or 8 at the end
        jr      event           ; 13
finished:
        ld      a, 1
        ld      (done), a
music_end:                      ; the events have ended; the recording stops here
        ret

        include "psg_no_frame_song.inc"
        ds      8000h - $, 0FFh
