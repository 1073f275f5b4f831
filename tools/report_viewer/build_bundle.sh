#!/usr/bin/env bash
# Regenerates three.bundle.min.js, the viewer script every report carries inside it, from the
# three.js version pinned in package.json / package-lock.json (npm ci) with esbuild (Debian's
# package: apt-get install npm esbuild). The bundle is committed, so building meshreg needs
# neither npm nor esbuild; run this only to change the three.js version, then commit the bundle
# and LICENSE.three.
set -euo pipefail
cd "$(dirname "$0")"
npm ci --ignore-scripts --no-audit --no-fund
version=$(node -p "require('./node_modules/three/package.json').version")
{
  # The licence travels inside every copy: each report carries the bundle.
  echo "/* three.js ${version} with its OrbitControls, bundled for meshreg's reports."
  sed -e 's/\*\//* \//g' -e 's/\xc2\xa9/(c)/g' node_modules/three/LICENSE
  echo "*/"
  esbuild viewer_entry.js --bundle --minify --format=iife --global-name=THREE --legal-comments=none \
    --log-level=warning
} > three.bundle.min.js.tmp
# The program embeds it in pieces cut at byte offsets: it must be ASCII.
if LC_ALL=C grep -q -P '[^\x00-\x7f]' three.bundle.min.js.tmp; then
  echo "build_bundle.sh: the bundle holds non-ASCII bytes" >&2
  exit 1
fi
mv three.bundle.min.js.tmp three.bundle.min.js
cp node_modules/three/LICENSE LICENSE.three
echo "three.bundle.min.js: three.js ${version}, $(wc -c < three.bundle.min.js) bytes"
