; Plays a PSG sound log embedded in the cartridge, the way a music routine
; plays its song: at each video interrupt it writes the records up to the next
; timing code to the chips, then waits for as many interrupts as that code
; says. It writes nothing of its own, neither before the log nor after it.
;
; The file that includes this one defines JITTER (0 or 1), the labels
; log_file (the sound log, 16-byte header included) and log_end (just after
; it), and pads the cartridge to 16 KB.
;
; Records: code 0-15 PSG register, value; 16-159 SCC register code - 16
; (memory 0x9800 + register), value; 160-223 OPLL register code - 160, value;
; 224-253 two bytes, skipped; 254 n: n interrupts (0: none); 255: one interrupt.
;
; With JITTER 1, every interrupt that plays records first spends a pseudo-random
; 0 to 12192 cycles (0 to 150 samples at 44100 Hz), as a music routine whose
; work before its register writes varies from one interrupt to the next.

        include "cartridge.inc"

ptr     equ     VARS            ; the next record
skip    equ     VARS + 2        ; interrupts still to wait before the next batch
done    equ     VARS + 3        ; 1 once the log has ended
seed    equ     VARS + 4        ; the jitter's random number

setup:
        ld      hl, log_file + 16
        ld      (ptr), hl
        xor     a
        ld      (skip), a
        ld      (done), a
        ld      hl, 0ACE1h
        ld      (seed), hl
        jp      select_scc

on_interrupt:
        ld      a, (done)
        or      a
        ret     nz
        ld      a, (skip)
        or      a
        jr      z, play
        dec     a
        ld      (skip), a
        ret
play:
        IF JITTER
        call    jitter
        ENDIF
        ld      hl, (ptr)
next:
        ld      de, log_end
        or      a
        sbc     hl, de
        add     hl, de
        jr      z, ended
        ld      a, (hl)
        inc     hl
        cp      255
        jr      z, batch_done
        cp      254
        jr      z, wait_n
        cp      224
        jr      nc, skip_byte
        ld      e, (hl)
        inc     hl
        cp      160
        jr      nc, opll
        cp      16
        jr      nc, scc
        out     (0A0h), a       ; PSG register
        ld      a, e
        out     (0A1h), a       ; its value
        jr      next
scc:
        sub     16
        ld      c, e
        ld      e, a
        ld      d, 098h
        ld      a, c
        ld      (de), a         ; SCC register at 0x9800 + r
        jr      next
opll:
        sub     160
        call    opll_out
        jr      next
skip_byte:
        inc     hl
        jr      next
wait_n:
        ld      a, (hl)
        inc     hl
        or      a
        jr      z, next         ; 254 0: no interrupt passes
        dec     a               ; this interrupt is the first of the n
        ld      (skip), a
batch_done:
        ld      (ptr), hl
        ret
ended:
        ld      a, 1
        ld      (done), a
music_end:                      ; the recording script stops here
        ret

; Waits 96 cycles times the low 7 bits of a 16-bit xorshift number.
jitter:
        ld      hl, (seed)
        ld      a, h
        rra
        ld      a, l
        rra
        xor     h
        ld      h, a
        ld      a, l
        rra
        ld      a, h
        rra
        xor     l
        ld      l, a
        xor     h
        ld      h, a
        ld      (seed), hl
        and     07Fh
        ret     z
        ld      c, a
jitter_loop:
        ld      b, 6            ; 7 + 6 x 13 - 5 + 4 + 12 = 96 cycles a round
        djnz    $
        dec     c
        jr      nz, jitter_loop
        ret
