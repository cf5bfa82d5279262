# Run by openMSX (-script) for one recording of chip_tones.asm. The environment
# gives
#   TONES_DIR    the folder to write the recordings into
#   TONES_NAME   their name without the extension
#   TONES_CHIPS  the chips for vgm_rec
#   TONES_START  the address where recording starts (hex, music_start)
#   TONES_END    the address where it stops (hex, music_end)
# Both the chips' writes (vgm_rec, NAME0001.vgm) and the sound (record,
# NAME.wav) are recorded over the same stretch of emulated time.
set save_settings_on_exit false
set throttle off

vgm_rec prefix $::env(TONES_NAME)
set ::vgm::directory $::env(TONES_DIR)

proc tones_start {} {
	vgm_rec start {*}$::env(TONES_CHIPS)
	record start -audioonly -mono $::env(TONES_DIR)/$::env(TONES_NAME).wav
}
proc tones_stop {} {
	vgm_rec stop
	record stop
	exit
}
debug set_bp 0x$::env(TONES_START) {} tones_start
debug set_bp 0x$::env(TONES_END) {} tones_stop
after time 60 {puts stderr "record.tcl: music_end not reached"; exit 1}
