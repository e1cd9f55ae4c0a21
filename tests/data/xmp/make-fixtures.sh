#!/bin/sh
# Makes the JPEG and TIFF files of the XMP interop tests in the directory given (created when
# missing), of a picture of 96 x 64 pixels or the width and height given after the directory;
# the tests run it once per test program, and nothing it makes is committed (the seeds of the
# JPEG and TIFF fuzz targets are its files at 16 x 8 pixels). Needs
# python3, cjpeg (libjpeg-turbo-progs), ppm2tiff and tiffcp (libtiff-tools) and exiftool
# (libimage-exiftool-perl).
#
#   base.jpg, progressive.jpg            cjpeg, baseline and -progressive, without metadata
#   tagged.jpg, tagged-progressive.jpg   the same with EXIF, IPTC and XMP written by exiftool
#   ii.tif                               tiffcp -r 8: little-endian, strips of 8 rows
#   mm.tif                               tiffcp -B -r 1: big-endian, one row per strip
#   tiled.tif                            tiffcp -t: 16 x 16 tiles
#   two.tif                              tiffcp of the image twice: two IFDs
#   big.tif                              tiffcp -8: BigTIFF
#   tagged-{ii,mm,tiled,two}.tif         the TIFFs with EXIF (an EXIF IFD with an
#                                        interoperability IFD), GPS and XMP written by exiftool
set -eu
out=$1
width=${2:-96}
height=${3:-64}
mkdir -p "$out"
cd "$out"

# An RGB picture of gradients and stripes.
python3 - "$width" "$height" <<'PY'
import sys
w, h = int(sys.argv[1]), int(sys.argv[2])
pixels = bytearray()
for y in range(h):
    for x in range(w):
        pixels += bytes(((x * 5 + y) % 256, (y * 7) % 256, 255 if (x // 8 + y // 8) % 2 else 40))
with open("image.ppm", "wb") as f:
    f.write(b"P6\n%d %d\n255\n" % (w, h) + pixels)
PY

cjpeg -quality 85 image.ppm >base.jpg
cjpeg -quality 85 -progressive image.ppm >progressive.jpg
for f in base progressive; do
    name=tagged.jpg
    [ "$f" = progressive ] && name=tagged-progressive.jpg
    cp "$f.jpg" "$name"
    exiftool -q -overwrite_original \
        -EXIF:Artist='A. Photographer' -EXIF:Copyright='(c) 2024 A. Photographer' \
        -ExifIFD:DateTimeOriginal='2024:05:01 10:20:30' \
        -IPTC:Keywords=harbour -IPTC:City=Brest \
        -XMP-dc:Title='Harbour at dusk' '-XMP-dc:Subject+=harbour' '-XMP-dc:Subject+=boats' \
        "$name"
done

ppm2tiff -c none image.ppm source.tif
tiffcp -r 8 source.tif ii.tif
tiffcp -B -r 1 source.tif mm.tif
tiffcp -t -w 16 -l 16 source.tif tiled.tif
tiffcp -r 16 source.tif source.tif two.tif
tiffcp -8 source.tif big.tif
for f in ii mm tiled two; do
    cp "$f.tif" "tagged-$f.tif"
    exiftool -q -overwrite_original \
        -EXIF:Artist='A. Photographer' -ExifIFD:DateTimeOriginal='2024:05:01 10:20:30' \
        -ExifIFD:UserComment='at the harbour' -InteropIndex=R98 \
        -GPSLatitude=48.3904 -GPSLatitudeRef=N -GPSLongitude=4.4861 -GPSLongitudeRef=W \
        -XMP-dc:Title='Harbour at dusk' '-XMP-dc:Subject+=harbour' '-XMP-dc:Subject+=boats' \
        "tagged-$f.tif"
done
rm -f image.ppm source.tif
