# Run by openMSX (-script) for the recording of the SN76489 on I/O port 0x48
# (openMSX's SN76489 extension), which vgm_rec does not record: a watchpoint
# takes every byte written there from music_start to music_end, at the
# emulated time, and the VGM is written at music_end. The environment gives
#   VGM_FILE    the VGM file to write
#   VGM_START   the address where recording starts (hex, music_start)
#   VGM_END     the address where it stops (hex, music_end)
#   VGM_LIMIT   seconds of MSX time after which it gives up (default 120)
#   VGM_WAV     when set, a WAV file of the sound over the same stretch of
#               emulated time (record -audioonly)
# As vgm_rec does, the time counts from the first write, in samples of
# 1/44100 s, and a wait of up to 65535 samples (61 nn nn) goes before each
# write that comes later than the last.
set save_settings_on_exit false
set throttle off

namespace eval sn_rec {
	variable data ""
	variable start -1
	variable ticks 0
	variable watch ""
}

proc sn_rec::le32 {value} { return [binary format i $value] }

proc sn_rec::write {} {
	variable data
	variable start
	variable ticks
	set now [machine_info time]
	if {$start < 0} {set start $now}
	set target [expr {int(($now - $start) * 44100)}]
	while {$target > $ticks} {
		set step [expr {$target - $ticks > 65535 ? 65535 : $target - $ticks}]
		append data [binary format cs 0x61 $step]
		incr ticks $step
	}
	append data [binary format cc 0x50 $::wp_last_value]
}

proc sn_rec::start {} {
	variable watch
	set watch [debug set_watchpoint write_io 0x48 {} {sn_rec::write}]
	if {[info exists ::env(VGM_WAV)]} {record start -audioonly -mono $::env(VGM_WAV)}
}

proc sn_rec::stop {} {
	variable data
	variable ticks
	variable watch
	debug remove_watchpoint $watch
	if {[info exists ::env(VGM_WAV)]} {record stop}
	append data [binary format c 0x66]
	# Version 1.61, an SN76489 at 3579545 Hz with the Master System's noise
	# (feedback 0x0009, 16 bits), the data at 0x100.
	set header "Vgm "
	append header [le32 [expr {[string length $data] + 0x100 - 4}]] [le32 0x161] [le32 3579545]
	append header [le32 0] [le32 0] [le32 $ticks] [le32 0] [le32 0] [le32 0]
	append header [binary format scc 0x0009 16 0] [le32 0] [le32 0]
	append header [le32 [expr {0x100 - 0x34}]]
	append header [string repeat "\0" [expr {0x100 - [string length $header]}]]
	set f [open $::env(VGM_FILE) wb]
	puts -nonewline $f $header$data
	close $f
	exit
}

debug set_bp 0x$::env(VGM_START) {} sn_rec::start
debug set_bp 0x$::env(VGM_END) {} sn_rec::stop
set limit 120
if {[info exists ::env(VGM_LIMIT)]} {set limit $::env(VGM_LIMIT)}
after time $limit {puts stderr "record_sn76489.tcl: music_end not reached"; exit 1}
