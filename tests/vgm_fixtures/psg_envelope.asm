; PSG music with the hardware envelope: a melody on channel A at fixed,
; slowly falling volumes; a bass on channel B plucked by the one-shot decay
; (shape 0), each note restarting it through register 13; noise drums on
; channel C; then a held chord whose bass swells and fades on the repeating
; triangle shape (14).
;
; Like many music routines it keeps an image of the registers and writes
; registers 0 to 12 at every interrupt, and register 13 only to restart the
; envelope. The notes are in psg_song.inc (make_songs.py).
;
; A note's extra bytes: x1 bit 0 tone, bit 1 noise, bit 2 the envelope
; (volume 0x10, the shape in x2, restarted when the note starts); x2 the
; noise period for a noise note.

        include "cartridge.inc"
        include "sequencer.inc"

ENVELOPE_PERIOD equ 1800        ; one ramp of 256 x 1800 / 1789773 s = 0.257 s
channels equ    VARS            ; 3 x CH_SIZE
regs    equ     VARS + 48       ; image of registers 0-12
shape   equ     VARS + 64       ; the shape to write to register 13, 0FFh: none
noise   equ     VARS + 65       ; the noise period
mixer   equ     VARS + 66
done    equ     VARS + 67       ; 1 once the music has ended

setup:
        ld      ix, channels
        ld      hl, psg_a
        call    seq_init
        ld      ix, channels + CH_SIZE
        ld      hl, psg_b
        call    seq_init
        ld      ix, channels + 2 * CH_SIZE
        ld      hl, psg_c
        call    seq_init
        ld      a, 0FFh
        ld      (shape), a
        ld      a, 1
        ld      (noise), a
        xor     a
        ld      (done), a
        ret

on_interrupt:
        ld      a, (done)
        or      a
        ret     nz
        ld      ix, channels
        call    seq_step
        ld      ix, channels + CH_SIZE
        call    seq_step
        ld      ix, channels + 2 * CH_SIZE
        call    seq_step

        ld      a, 080h         ; mixer: I/O port B output, port A input
        ld      (mixer), a
        ld      ix, channels
        ld      hl, regs        ; the channel's period registers
        ld      de, regs + 8    ; its volume register
        ld      c, 1            ; its tone-off bit; its noise-off bit is c << 3
        ld      b, 3
image:
        push    bc
        ld      a, (ix + CH_PITCH)
        ld      (hl), a
        inc     hl
        ld      a, (ix + CH_PITCH + 1)
        ld      (hl), a
        inc     hl
        ld      a, c
        add     a, a
        add     a, a
        add     a, a
        or      c
        ld      b, a            ; tone and noise off
        xor     a               ; volume 0 while the gate is closed
        bit     F_GATE, (ix + CH_FLAGS)
        jr      z, image_volume
        bit     0, (ix + CH_X1)
        jr      z, image_no_tone
        ld      a, b
        xor     c               ; tone on
        ld      b, a
image_no_tone:
        bit     1, (ix + CH_X1)
        jr      z, image_no_noise
        ld      a, c
        add     a, a
        add     a, a
        add     a, a
        xor     b               ; noise on
        ld      b, a
        bit     F_NEW, (ix + CH_FLAGS)
        jr      z, image_no_noise
        ld      a, (ix + CH_X2)
        ld      (noise), a
image_no_noise:
        ld      a, (ix + CH_LEVEL)
        bit     2, (ix + CH_X1)
        jr      z, image_volume
        bit     F_NEW, (ix + CH_FLAGS)
        jr      z, image_envelope
        ld      a, (ix + CH_X2)
        ld      (shape), a      ; a new note restarts the envelope
image_envelope:
        ld      a, 010h         ; the volume follows the envelope
image_volume:
        ld      (de), a
        inc     de
        ld      a, (mixer)
        or      b
        ld      (mixer), a
        push    de
        ld      de, CH_SIZE
        add     ix, de
        pop     de
        pop     bc
        sla     c
        djnz    image

        ld      a, (noise)
        ld      (regs + 6), a
        ld      a, (mixer)
        ld      (regs + 7), a
        ld      hl, ENVELOPE_PERIOD
        ld      (regs + 11), hl
        ld      hl, regs
        ld      c, 0
write:
        ld      a, c
        out     (0A0h), a
        ld      a, (hl)
        out     (0A1h), a
        inc     hl
        inc     c
        ld      a, c
        cp      13
        jr      nz, write
        ld      a, (shape)
        cp      0FFh
        jr      z, check_end
        ld      a, 13
        out     (0A0h), a
        ld      a, (shape)
        out     (0A1h), a
        ld      a, 0FFh
        ld      (shape), a
check_end:
        ld      a, (channels + CH_FLAGS)
        ld      hl, channels + CH_SIZE + CH_FLAGS
        and     (hl)
        ld      hl, channels + 2 * CH_SIZE + CH_FLAGS
        and     (hl)
        bit     F_END, a
        ret     z
        ld      a, 1
        ld      (done), a
music_end:                      ; every list has ended; the recording stops here
        ret

        include "psg_song.inc"
        ds      8000h - $, 0FFh
