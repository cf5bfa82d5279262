# Run by openMSX (-script) for one recording. The environment gives
#   VGM_DIR     the folder to write the recording into
#   VGM_NAME    its name without the extension (vgm_rec adds 0001)
#   VGM_CHIPS   the chips to record, as vgm_rec start takes them
#   VGM_START   the address where recording starts (hex, music_start)
#   VGM_END     the address where it stops (hex, music_end)
#   VGM_LIMIT   seconds of MSX time after which it gives up (default 120)
# The emulator runs unthrottled; the recording starts when the program reaches
# music_start and stops when it reaches music_end, and openMSX then quits.
set save_settings_on_exit false
set throttle off

vgm_rec prefix $::env(VGM_NAME)
set ::vgm::directory $::env(VGM_DIR)

proc fixture_start {} {
	vgm_rec start {*}$::env(VGM_CHIPS)
}
proc fixture_stop {} {
	vgm_rec stop
	exit
}
debug set_bp 0x$::env(VGM_START) {} fixture_start
debug set_bp 0x$::env(VGM_END) {} fixture_stop
# A program that never reaches music_end: give up after two minutes of MSX
# time, or the time the environment gives.
set limit 120
if {[info exists ::env(VGM_LIMIT)]} {set limit $::env(VGM_LIMIT)}
after time $limit {puts stderr "record.tcl: music_end not reached"; exit 1}
