#!/bin/sh
# Writes the headings' face's file of the Latin Extended letters that the
# interface's own languages use (Polish and Turkish), cut from the package's
# Latin Extended file; app.css gives it these letters' unicode-range and the
# package's file the rest of Latin Extended (captions, names). Run it again,
# and review the file, after the package or the locales change.
# Needs fontTools with Brotli (Debian: python3-fonttools python3-brotli).
set -eu
cd "$(dirname "$0")/.."
python3 -m fontTools.subset \
  node_modules/@fontsource-variable/space-grotesk/files/space-grotesk-latin-ext-wght-normal.woff2 \
  --unicodes="U+0104-0107,U+0118-0119,U+011E-011F,U+0130,U+0141-0144,U+015A-015B,U+015E-015F,U+0179-017C" \
  --layout-features='*' --flavor=woff2 \
  --output-file=src/ui/theme/fonts/space-grotesk-latin-ext-pl-tr-wght-normal.woff2
