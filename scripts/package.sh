#!/usr/bin/env bash
# Builds the release packages into build-release/packages/ and checks them:
#   --deb   the Linux tools as a Debian package (from the Release build):
#           dpkg-deb lists the programs, the manual pages and the users'
#           documents (and no others); with --install it is installed with
#           apt-get as a user would, tried, and removed
#   --zip   the Windows programs as a ZIP (from the cross build in build-win/,
#           which scripts/build-windows.sh makes)
# With no argument: --deb.
set -euo pipefail
cd "$(dirname "$0")/.."

deb=0 zip=0 install=0
for a in "$@"; do
  case $a in
    --deb) deb=1 ;;
    --zip) zip=1 ;;
    --install) install=1 ;;
    *) echo "usage: $0 [--deb] [--zip] [--install]" >&2; exit 2 ;;
  esac
done
[ $deb = 0 ] && [ $zip = 0 ] && deb=1

check_listed() {  # listing, then each path that must appear in it
  local listing=$1; shift
  local p
  for p in "$@"; do
    if ! grep -q -- "$p\$" <<<"$listing"; then
      echo "package: $p is missing from the package" >&2
      exit 1
    fi
  done
}

if [ $deb = 1 ]; then
  bash scripts/build-release.sh >/dev/null
  rm -rf build-release/packages
  (cd build-release && cpack -G DEB >/dev/null)
  file=$(ls build-release/packages/pelnix_*.deb)
  listing=$(dpkg-deb -c "$file")
  check_listed "$listing" ./usr/bin/pelnix ./usr/bin/pelnix-pack ./usr/bin/pelnix-modemsim \
    ./usr/share/man/man1/pelnix.1.gz ./usr/share/man/man1/pelnix-pack.1.gz \
    ./usr/share/man/man1/pelnix-modemsim.1.gz
  # The users' documents, and nothing else: the developers' notes stay with
  # the sources.
  user_docs=(README.md copyright deploy.md ports.md 60-pelnix-modem-mm-ignore.rules report.md
    host-mapping.md lost-port.md protocol.md examples/ansible/update-modems.yml)
  check_listed "$listing" "${user_docs[@]/#/./usr/share/doc/pelnix/}"
  shipped=$(awk '$1 !~ /^d/ && $6 ~ /^\.\/usr\/share\/doc\/pelnix\// {
    sub("^./usr/share/doc/pelnix/", "", $6); print $6 }' <<<"$listing" | sort)
  extra=$(comm -23 <(echo "$shipped") <(printf '%s\n' "${user_docs[@]}" | sort))
  if [ -n "$extra" ]; then
    echo "package: not a user's document: $(tr '\n' ' ' <<<"$extra")" >&2
    exit 1
  fi
  if ! grep -q 'The documents in this folder' <(dpkg-deb --fsys-tarfile "$file" |
    tar -xO ./usr/share/doc/pelnix/README.md); then
    echo "package: README.md is not the users' one" >&2
    exit 1
  fi
  echo "package: docs: $(tr '\n' ' ' <<<"$shipped")"
  # The summary once, then the extended lines, each indented by one blank.
  description=$(dpkg-deb -f "$file" Description)
  if [ "$(grep -c 'modem firmware updater' <<<"$description")" -ne 1 ] ||
    grep -q '^  ' <<<"$description"; then
    echo "package: the description is not clean:" >&2
    echo "$description" >&2
    exit 1
  fi
  echo "package: $file ($(stat -c %s "$file") bytes), depends: $(dpkg-deb -f "$file" Depends)"
  if [ $install = 1 ]; then
    export DEBIAN_FRONTEND=noninteractive
    apt-get install -y -qq "./$file" >/dev/null
    pelnix-pack --help >/dev/null
    pelnix-modemsim --help >/dev/null
    [ -x /usr/bin/pelnix ]
    man -w pelnix-pack >/dev/null
    apt-get remove -y -qq pelnix >/dev/null
    echo "package: installed with apt-get, ran pelnix-pack and pelnix-modemsim, removed"
  fi
fi

if [ $zip = 1 ]; then
  if [ ! -f build-win/CMakeCache.txt ]; then
    echo "package: no cross build in build-win/ (run scripts/build-windows.sh)" >&2
    exit 1
  fi
  rm -rf build-win/packages
  (cd build-win && cpack -G ZIP >/dev/null)
  file=$(ls build-win/packages/pelnix-*.zip)
  listing=$(unzip -Z1 "$file")
  check_listed "$listing" bin/pelnix.exe bin/pelnix-pack.exe README.txt
  echo "package: $file ($(stat -c %s "$file") bytes)"
fi
