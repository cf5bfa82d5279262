; PSG music timed by delay loops, not by the video interrupt: a melody on
; channel A over a bass on channel B whose notes last irregular times (a free
; rubato), so that the writes follow no frame. The whole piece runs inside
; the first interrupt, with interrupts off.
;
; The events are in psg_no_frame_song.inc (make_songs.py), played by the
; loop-timed program of delay_timed.inc: a count n, n pairs of PSG register
; and value, then a 16-bit loop count D. On the MSX (one wait cycle at each
; opcode fetch) an event of n writes and a loop count D lasts exactly
; 68 n + 30 D + 66 Z80 cycles, from one event's first write to the next one's.

        include "delay_timed.inc"

        include "psg_no_frame_song.inc"
        ds      8000h - $, 0FFh
