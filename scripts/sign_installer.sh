#!/usr/bin/env bash
# Signs a built installer and writes its update manifest entry.
#
#   scripts/sign_installer.sh --key PRIVATE_KEY.pem --url URL [--platform KEY]
#       [--version V [--notes TEXT] [--pub-date DATE]] INSTALLER
#
# The signature is Ed25519 over the installer's bytes, in standard Base64, as
# the program checks it with the public key of its deployment configuration
# (installer_verification_key). Prints {"<platform>": {"url", "signature"}},
# or with --version a whole manifest holding that entry. The platform key
# defaults to the one in the file name (corvanthe-studio-V-linux-x86_64.run:
# "linux-x86_64"). V is the bare version, as in 0.2.2 or 0.2.2-rc1 (no
# leading "v").
#
# A key pair is made with:
#   openssl genpkey -algorithm ed25519 -out private.pem
#   openssl pkey -in private.pem -pubout -out public.pem
set -euo pipefail

key="" url="" platform="" version="" notes="" pub_date=""
while (($#)); do
  case "$1" in
    --key) key=$2; shift 2 ;;
    --url) url=$2; shift 2 ;;
    --platform) platform=$2; shift 2 ;;
    --version) version=$2; shift 2 ;;
    --notes) notes=$2; shift 2 ;;
    --pub-date) pub_date=$2; shift 2 ;;
    -*) echo "unknown option $1" >&2; exit 2 ;;
    *) break ;;
  esac
done
installer=${1:-}
if [[ -z $key || -z $url || -z $installer || ! -f $installer ]]; then
  sed -n '2,18p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
fi
if [[ $version == [vV]* ]]; then
  # The update dialog shows " v" and the version: a "v" of its own would show twice.
  echo "--version takes the bare version (${version#[vV]}), without the leading \"${version:0:1}\"" >&2
  exit 2
fi
# Only what the program's version comparison reads whole: numbers (each within
# 64 bits) joined by ".", then at most a "-" suffix, which it ignores. Anything
# else ("latest", blanks, "1.x") would compare as 0 or show as typed.
version_readable() {
  [[ $1 =~ ^([0-9]+(\.[0-9]+)*)(-[0-9A-Za-z.-]+)?$ ]] || return 1
  local part
  IFS=. read -ra parts <<< "${BASH_REMATCH[1]}"
  for part in "${parts[@]}"; do
    part=${part#"${part%%[!0]*}"}  # leading zeros do not count
    if ((${#part} > 20)) || [[ ${#part} -eq 20 && $part > 18446744073709551615 ]]; then return 1; fi
  done
}
if [[ -n $version ]] && ! version_readable "$version"; then
  echo "--version takes a version such as 0.2.2 or 0.2.2-rc1" \
    "(numbers joined by \".\", then at most a \"-\" suffix), not \"$version\"" >&2
  exit 2
fi
if [[ -z $platform ]]; then
  platform=$(basename "$installer" | sed -n 's/^.*-\(linux-[A-Za-z0-9_]*\)\.run$/\1/p')
  [[ -n $platform ]] || { echo "cannot tell the platform from the file name; give --platform" >&2; exit 2; }
fi

signature=$(openssl pkeyutl -sign -rawin -inkey "$key" -in "$installer" | base64 -w0)

URL=$url PLATFORM=$platform SIGNATURE=$signature VERSION=$version NOTES=$notes PUB_DATE=$pub_date python3 - <<'PY'
import json, os
entry = {os.environ["PLATFORM"]: {"url": os.environ["URL"], "signature": os.environ["SIGNATURE"]}}
if os.environ["VERSION"]:
    document = {"version": os.environ["VERSION"], "notes": os.environ["NOTES"] or None,
                "pub_date": os.environ["PUB_DATE"] or None, "platforms": entry}
else:
    document = entry
print(json.dumps(document, ensure_ascii=False, indent=2))
PY
