#!/bin/sh
# Fetches the npm package mpd-parser at VERSION, checks its archive against SHA512 (hex), and
# leaves in the current folder its test manifests (manifests/*.mpd) and the output its parser
# expects for them (expected.json, made by CONVERTER with node).
# Usage: fetch_mpd_parser.sh VERSION SHA512 CONVERTER
set -eu
version=$1
sum=$2
converter=$3
if [ -f expected.json ] && [ "$(cat version 2>/dev/null)" = "$version" ]; then
    exit 0
fi
rm -rf package manifests expected.json expected.json.part version ./*.tgz
tarball=$(npm pack --silent "mpd-parser@$version")
echo "$sum  $tarball" | sha512sum -c --quiet -
tar xzf "$tarball" package/test/manifests
mv package/test/manifests manifests
rm -rf package "$tarball"
node "$converter" manifests >expected.json.part
mv expected.json.part expected.json
echo "$version" >version
