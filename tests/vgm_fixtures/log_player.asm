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
;
; The including file also defines DELAY, REPEAT and PLACES (0 for none). With DELAY n above 0 the player writes in two phases, as many music
; routines do: at each interrupt it writes the PSG records as they come, and
; before the first SCC or OPLL record of the interrupt it waits n x 101
; cycles (n x 1.24 samples); the records keep their order. With REPEAT n above 1 it
; plays the log n times over, each pass straight after the last, as if the
; log's body were written n times. With PLACES n above 0 the player writes
; each interrupt's records at one of two places in the frame, as some music
; routines do: at random, half the interrupts that play records first wait
; n x 30 cycles.

        include "cartridge.inc"

; One step of a 16-bit xorshift generator on HL; leaves the new H in A too.
XORSHIFT MACRO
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
        ENDM

ptr     equ     VARS            ; the next record
skip    equ     VARS + 2        ; interrupts still to wait before the next batch
done    equ     VARS + 3        ; 1 once the log has ended
seed    equ     VARS + 4        ; the jitter's random number
phase   equ     VARS + 6        ; 1 once this interrupt's second phase has begun
passes  equ     VARS + 7        ; passes of the log still to play after this one
places  equ     VARS + 8        ; the random number that chooses the place

setup:
        ld      hl, log_file + 16
        ld      (ptr), hl
        xor     a
        ld      (skip), a
        ld      (done), a
        ld      hl, 0ACE1h
        ld      (seed), hl
        IF REPEAT > 1
        ld      a, REPEAT - 1
        ld      (passes), a
        ENDIF
        IF PLACES
        ld      hl, 0E1ACh
        ld      (places), hl
        ENDIF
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
        IF PLACES
        call    place
        ENDIF
        IF DELAY
        xor     a
        ld      (phase), a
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
        IF DELAY
        cp      16
        call    nc, second_phase
        ENDIF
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
        IF REPEAT > 1
        ld      a, (passes)
        or      a
        jr      z, last_pass
        dec     a
        ld      (passes), a
        ld      hl, log_file + 16
        jr      next
last_pass:
        ENDIF
        ld      a, 1
        ld      (done), a
music_end:                      ; the recording script stops here
        ret

        IF DELAY
; Before the first SCC or OPLL record of an interrupt: waits DELAY x 101
; cycles. Keeps A (the record's code) and HL.
second_phase:
        ld      c, a
        ld      a, (phase)
        or      a
        ld      a, c
        ret     nz
        ld      a, 1
        ld      (phase), a
        ld      b, DELAY
phase_loop:
        push    bc              ; 11
        ld      b, 5            ; 7 + 5 x 13 - 5 = 67
        djnz    $
        pop     bc              ; 10
        djnz    phase_loop      ; 13 (8 at the end): 101 cycles a round
        ld      a, c
        ret
        ENDIF

        IF PLACES
; Waits PLACES x 30 cycles, or not, as bit 0 of a 16-bit xorshift number says.
place:
        ld      hl, (places)
        XORSHIFT
        ld      (places), hl
        and     1
        ret     z
        ld      de, PLACES
place_loop:
        dec     de              ; 7
        ld      a, d            ; 5
        or      e               ; 5
        jr      nz, place_loop  ; 13: 30 cycles a round
        ret
        ENDIF

; Waits 96 cycles times the low 7 bits of a 16-bit xorshift number.
jitter:
        ld      hl, (seed)
        XORSHIFT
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
