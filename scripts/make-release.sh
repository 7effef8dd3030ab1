#!/usr/bin/env bash
# Makes a signed release of a build: the program file, its minisign signature
# and the release manifest "release.json" that the update endpoints serve.
#
#   scripts/make-release.sh --key SECRET_KEY --url BASE_URL [options]
#
#   --key FILE             the minisign secret key (minisign asks for its password)
#   --url BASE_URL         where the program file will be published; its URL is
#                          BASE_URL/<file name>
#   --build DIR            the build to release (default build/)
#   --out DIR              where the release goes (default release/)
#   --public-key FILE      the minisign public key the program checks updates
#                          with; by default the update_public_key of
#                          manifest/settings.json, which the build carries
#   --minimum-version V    releases below V must update before going on
#   --notes TEXT           release notes
#
# The manifest's "platforms" entry for this build is "linux-x86_64" (the key the
# program looks for on 64-bit x86 Linux); a Windows build adds its installer
# under "windows-x86_64" the same way. The secret key never enters the
# repository; only the public key is a setting.
set -euo pipefail
cd "$(dirname "$0")/.."

key="" url="" build="build" out="release" public_key_file="" minimum="" notes=""
while (($#)); do
  case "$1" in
    --key) key="$2"; shift 2 ;;
    --url) url="${2%/}"; shift 2 ;;
    --build) build="$2"; shift 2 ;;
    --out) out="$2"; shift 2 ;;
    --public-key) public_key_file="$2"; shift 2 ;;
    --minimum-version) minimum="$2"; shift 2 ;;
    --notes) notes="$2"; shift 2 ;;
    *) echo "unknown option: $1" >&2; exit 2 ;;
  esac
done
[ -n "$key" ] && [ -n "$url" ] || { echo "usage: $0 --key SECRET_KEY --url BASE_URL [options]" >&2; exit 2; }
program="$build/src/corvane"
[ -x "$program" ] || { echo "no program at $program: build it first (scripts/build.sh)" >&2; exit 1; }

platform_key="linux-x86_64"
version=$(node -p 'require("./manifest/manifest.json").version')
file="corvane-$version-$platform_key"
mkdir -p "$out"
cp "$program" "$out/$file"
chmod 0755 "$out/$file"
# The trusted comment is signed with the file: the program stages the release
# only when it names exactly the version of release.json and its platform key,
# so a signed older build cannot be published as a newer one.
minisign -S -s "$key" -m "$out/$file" -x "$out/$file.minisig" -t "corvane $version $platform_key" >/dev/null

# The release must verify with the key the program carries.
if [ -n "$public_key_file" ]; then
  public_key_text=$(cat "$public_key_file")
else
  public_key_text=$(node -p 'Buffer.from(require("./manifest/settings.json").update_public_key, "base64").toString()')
fi
public_key_line=$(printf '%s\n' "$public_key_text" | sed -n 2p)
[ -n "$public_key_line" ] || { echo "no update public key to check the release against (--public-key)" >&2; exit 1; }
minisign -V -q -P "$public_key_line" -m "$out/$file" -x "$out/$file.minisig" ||
  { echo "the signature does not verify with the program's update public key" >&2; exit 1; }

VERSION="$version" NOTES="$notes" MINIMUM="$minimum" URL="$url/$file" PLATFORM="$platform_key" \
  SIGNATURE="$(base64 -w0 "$out/$file.minisig")" PUB_DATE="$(date -u +%Y-%m-%dT%H:%M:%SZ)" \
  node -e '
    const env = process.env;
    const manifest = { version: env.VERSION, notes: env.NOTES, pub_date: env.PUB_DATE };
    if (env.MINIMUM) manifest.minimum_version = env.MINIMUM;
    manifest.platforms = { [env.PLATFORM]: { url: env.URL, signature: env.SIGNATURE } };
    process.stdout.write(JSON.stringify(manifest, null, 2) + "\n");
  ' >"$out/release.json"
echo "release $version in $out: $file, $file.minisig, release.json"
