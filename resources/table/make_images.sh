#!/bin/sh
# Draws the direction icons and the waiting animation of the device table (ImageMagick).
# Run from this folder; the results are committed, so the build does not need ImageMagick.
set -eu

# One arrow pointing up; the other three are its rotations.
convert -size 64x64 xc:none -fill 'rgb(40,143,218)' -stroke 'rgb(20,90,150)' -strokewidth 2 \
    -draw 'polygon 32,6 56,32 41,32 41,58 23,58 23,32 8,32' up.png
convert up.png -rotate 180 down.png
convert up.png -rotate 270 left.png
convert up.png -rotate 90 right.png

# Twelve dots on a ring; the bright one walks round, one frame per step.
frames=""
i=0
while [ $i -lt 12 ]; do
    draw=""
    k=0
    while [ $k -lt 12 ]; do
        age=$(( (i - k + 12) % 12 ))
        # GIF has no partial transparency: fade towards a pale blue instead.
        colour=$(awk "BEGIN { f = $age / 11.0; printf \"rgb(%d,%d,%d)\", 40 + 170 * f, 143 + 82 * f, 218 + 27 * f }")
        x=$(awk "BEGIN { printf \"%.1f\", 48 + 34 * sin($k * 3.14159265 / 6) }")
        y=$(awk "BEGIN { printf \"%.1f\", 48 - 34 * cos($k * 3.14159265 / 6) }")
        x2=$(awk "BEGIN { printf \"%.1f\", $x + 7 }")
        draw="$draw fill $colour circle $x,$y $x2,$y"
        k=$((k + 1))
    done
    convert -size 96x96 xc:none -draw "$draw" frame_$i.png
    frames="$frames frame_$i.png"
    i=$((i + 1))
done
# shellcheck disable=SC2086
convert -dispose background -delay 8 -loop 0 $frames waiting.gif
rm -f frame_*.png
