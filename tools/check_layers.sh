#!/usr/bin/env bash
# Checks that the includes under src/ form the one-way stack of layers:
#   src/midi    the MIDI writer, then the voice layer: nothing above them
#   src/chips   the chips: the voice layer and each other's shared tables, no
#               chip another chip (the PSG's envelope is a part of the PSG)
#   src/input   the input formats: the chips only through their door
#   src/driver  everything
#
#   tools/check_layers.sh [source root]
set -euo pipefail
root=${1:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}
cd "$root/src"
status=0

# file glob, then the includes it may have (extended regular expression)
rules=(
    'midi/*|^(midi/|regtune/)'
    'chips/channel_map.h|^$'
    'chips/pitch_table.*|^(chips/pitch_(table|rule)\.h|midi/|pitch_table_data\.inc$)'
    'chips/pitch_rule.h|^$'
    'chips/envelope.*|^(chips/(envelope|channel_map)\.h|midi/)'
    'chips/psg.*|^(chips/(psg|envelope|channel_map)\.h|midi/)'
    'chips/scc.*|^(chips/(scc|channel_map)\.h|midi/)'
    'chips/opll.*|^(chips/(opll|channel_map|pitch_table)\.h|midi/)'
    'chips/chips.h|^(chips/|midi/)'
    'input/*|^(input/|chips/chips\.h$|regtune/)'
)
for rule in "${rules[@]}"; do
    pattern=${rule%%|*}
    allowed=${rule#*|}
    for file in $pattern; do
        [[ -f $file ]] || continue
        while IFS= read -r included; do
            if ! [[ $included =~ $allowed ]]; then
                echo "layers: $file includes $included"
                status=1
            fi
        done < <(sed -n 's/^#include "\(.*\)"/\1/p' "$file")
    done
done
[[ $status -eq 0 ]] && echo "layers: the includes go one way"
exit "$status"
