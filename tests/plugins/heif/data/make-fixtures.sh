#!/usr/bin/env bash
# Regenerates the HEIF/AVIF test pictures from the codec test pictures one folder up, with
# libheif's tools (libheif-examples) and imagemagick. The tests make reference pixels with
# heif-convert and pngtopam.
set -eu
cd "$(dirname "$0")"
src=../../data
im=$(command -v convert-im6.q16 || command -v convert)
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
heif-enc -q 80 "$src/rgb8.png" -o photo.heic
# EXIF (Make "Vistel", orientation 6) and a 32x24 thumbnail.
heif-enc -q 80 -t 32 "$src/exif.jpg" -o exif.heic
"$im" "$src/rgb8.png" -alpha set -channel A -fx "i/w" +channel PNG32:"$work/rgba8.png"
heif-enc -A -L "$work/rgba8.png" -o alpha.avif
# The same picture twice: coded in one piece (libheif codes a picture smaller than 64 pixels as
# a grid of one tile, like photo.heic), and tiled as phones write them: 2 x 2 tiles of 64
# pixels, the lower ones cropped.
"$im" "$src/rgb8.png" -resize '128x96!' "$work/rgb8-128.png"
heif-enc -q 80 "$work/rgb8-128.png" -o plain.heic
../../../../scripts/make-heic-grid "$work/rgb8-128.png" grid.heic --tile 64
# The same grid shown a quarter turn against the clock, as phones store a picture taken upright.
../../../../scripts/make-heic-grid "$work/rgb8-128.png" grid-turned.heic --tile 64 --turn 1
# An overlay, and an image sequence holding a still picture, of the same picture.
./make-overlay-and-sequence "$work/rgb8-128.png" .
