#!/usr/bin/env bash
# The release build on the host: scripts/release refuses a dirty tree and a wrong certificate
# password before it builds anything; a release of a copy of the sources (another folder, a
# commit of its own, no compiler cache) gives byte for byte the product build's Zindle.exe, with
# no folder of either build inside; its Authenticode signature, made with a certificate created
# here (nothing of it is kept) and counter-signed by a time-stamping service of the same test CA
# on 127.0.0.1, verifies, while the unsigned and a tampered file do not; and SHA256SUMS matches.
# usage: release_test.sh <source root> <product build folder>
# When the product build folder holds no bin/Zindle.exe, a release of the source root is made
# first and stands in for it.
set -euo pipefail
root=$1
reference_build=$2
source "$root/scripts/env.sh"

failures=0
check() { # check DESCRIPTION COMMAND...: runs the command, counts a failure
    if "${@:2}"; then
        echo "ok: $1"
    else
        echo "FAILED: $1" >&2
        failures=$((failures + 1))
    fi
}
fails() { ! "$@" >/dev/null 2>&1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/zindle-release-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
unset CMAKE_C_COMPILER_LAUNCHER CMAKE_CXX_COMPILER_LAUNCHER
export CCACHE_DISABLE=1

# The sources as they are (committed or not, ignored files left out), in another folder, as a
# commit of their own: the release's clean tree.
src=$work/another/checkout
mkdir -p "$src"
git -C "$root" ls-files -z --cached --others --exclude-standard |
    while IFS= read -r -d '' file; do [ ! -e "$root/$file" ] || printf '%s\0' "$file"; done |
    tar -C "$root" --null -T - -cf - | tar -C "$src" -xf -
git -C "$src" init -q
git -C "$src" add -A
git -C "$src" -c user.name=release-test -c user.email=release-test@localhost -c commit.gpgsign=false \
    commit -q -m "the sources under test"

# The product build's settings, so that both builds are made alike.
reference=$reference_build/bin/Zindle.exe
if [ ! -f "$reference" ]; then
    echo "no product build in $reference_build: a release of $root stands in for it"
    "$root/scripts/release" --allow-dirty --output "$work/reference" >"$work/reference.log" 2>&1 ||
        { cat "$work/reference.log" >&2 && exit 1; }
    reference_build=$work/reference/build
    reference=$reference_build/bin/Zindle.exe
fi
settings=()
while IFS= read -r line; do
    settings+=("-D$line")
done < <(sed -n 's/^\(ZINDLE_[A-Z0-9_]*\):[A-Z]*=/\1=/p' "$reference_build/CMakeCache.txt" |
    grep -v '^ZINDLE_\(DEPS\|TESTS\|PRODUCT_BUILD_DIR\)=')
ZINDLE_DEPS=$(sed -n 's/^ZINDLE_DEPS:[A-Z]*=//p' "$reference_build/CMakeCache.txt")
export ZINDLE_DEPS

# A throw-away code-signing certificate under a throw-away CA, as a password-protected PKCS#12.
keys=$work/keys
mkdir -p "$keys"
openssl rand -hex 16 >"$keys/password"
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$keys/ca.key" -out "$keys/ca.pem" -days 2 \
    -subj "/CN=Zindle release test CA" -addext "basicConstraints=critical,CA:TRUE" \
    -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
openssl req -newkey rsa:2048 -nodes -keyout "$keys/sign.key" -out "$keys/sign.csr" \
    -subj "/CN=Zindle release test signing" 2>/dev/null
printf 'keyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n' >"$keys/sign.ext"
openssl x509 -req -in "$keys/sign.csr" -CA "$keys/ca.pem" -CAkey "$keys/ca.key" -CAcreateserial \
    -days 2 -extfile "$keys/sign.ext" -out "$keys/sign.pem" 2>/dev/null
openssl pkcs12 -export -inkey "$keys/sign.key" -in "$keys/sign.pem" -certfile "$keys/ca.pem" \
    -passout "file:$keys/password" -out "$keys/sign.p12"
echo wrong >"$keys/wrong-password"

# A time-stamping service of the same CA on 127.0.0.1, ended with the test.
openssl req -newkey rsa:2048 -nodes -keyout "$keys/tsa.key" -out "$keys/tsa.csr" \
    -subj "/CN=Zindle release test time stamps" 2>/dev/null
printf 'keyUsage=critical,digitalSignature\nextendedKeyUsage=critical,timeStamping\n' >"$keys/tsa.ext"
openssl x509 -req -in "$keys/tsa.csr" -CA "$keys/ca.pem" -CAkey "$keys/ca.key" -CAcreateserial \
    -days 2 -extfile "$keys/tsa.ext" -out "$keys/tsa.pem" 2>/dev/null
printf '%s\n' "[ tsa ]" "default_tsa = tsa_config" "[ tsa_config ]" "serial = ./serial" \
    "crypto_device = builtin" "signer_digest = sha256" "default_policy = 1.2.3.4.1" "digests = sha256" \
    "accuracy = secs:1" "ordering = no" "tsa_name = no" "ess_cert_id_chain = no" "ess_cert_id_alg = sha256" \
    >"$keys/tsa.cnf"
echo 01 >"$keys/serial"
python3 "$(dirname "$0")/timestamp_server.py" "$keys" >"$work/tsa.port" 2>"$work/tsa.log" &
tsa_pid=$!
trap 'kill "$tsa_pid" 2>/dev/null; rm -rf "$work"' EXIT
for _ in $(seq 50); do
    if [ -s "$work/tsa.port" ]; then break; fi
    sleep 0.1
done
timestamp_url=http://127.0.0.1:$(cat "$work/tsa.port")

out=$work/out
release() { "$src/scripts/release" --output "$out" "$@"; }

# Refusals come before any build and leave the output folder alone.
refused() { # refused WHAT STATUS MESSAGE PASSWORD-FILE: a release that must end with STATUS
    local status=0
    release --pkcs12 "$keys/sign.p12" --password-file "$4" >"$work/refused.log" 2>&1 || status=$?
    check "$1 is refused (exit $2)" test "$status" = "$2"
    check "the refusal of $1 says \"$3\"" grep -q -F -e "$3" "$work/refused.log"
    check "the refusal of $1 writes nothing" test ! -e "$out"
}
touch "$src/stray file"
refused "a dirty tree" 2 "stray file" "$keys/password"
rm "$src/stray file"
refused "a wrong certificate password" 1 "wrong password" "$keys/wrong-password"

# The release itself.
status=0
release --pkcs12 "$keys/sign.p12" --password-file "$keys/password" --ca "$keys/ca.pem" \
    --timestamp-url "$timestamp_url" "${settings[@]}" >"$work/release.log" 2>&1 || status=$?
if [ "$status" != 0 ]; then
    cat "$work/release.log" >&2
    echo "FAILED: scripts/release ended with $status" >&2
    exit 1
fi
unsigned=$out/build/bin/Zindle.exe
signed=$out/Zindle.exe

if cmp -s "$reference" "$unsigned"; then
    echo "ok: the release build is byte-identical to the product build ($(stat -c %s "$unsigned") bytes)"
else
    echo "FAILED: $unsigned differs from $reference" >&2
    cmp -l "$reference" "$unsigned" | head -n 20 >&2 || true
    failures=$((failures + 1))
fi
for folder in "$root" "$reference_build" "$src" "$work"; do
    check "neither build holds the folder $folder" \
        fails grep -a -q -F -e "$folder" "$reference" "$unsigned"
done

verifies() { osslsigncode verify -CAfile "$keys/ca.pem" -TSA-CAfile "$keys/ca.pem" -in "$1" >"$work/verify.log" 2>&1; }
check "the signed Zindle.exe verifies against the test CA" verifies "$signed"
check "the signature names the test certificate" grep -q "Subject: /CN=Zindle release test signing" "$work/verify.log"
check "the signature carries the test service's time stamp" grep -q "Timestamp Server Signature verification: ok" \
    "$work/verify.log"
check "the unsigned build does not verify" fails verifies "$unsigned"
cp "$signed" "$work/tampered.exe"
printf 'X' | dd of="$work/tampered.exe" bs=1 seek=4096 conv=notrunc status=none
check "a signed file with one byte changed does not verify" fails verifies "$work/tampered.exe"
check "SHA256SUMS names Zindle.exe alone" test "$(sed 's/^[0-9a-f]\{64\}  //' "$out/SHA256SUMS")" = Zindle.exe
sums_match() { (cd "$out" && sha256sum --quiet -c SHA256SUMS); }
check "SHA256SUMS matches the signed file" sums_match
check "no key or password is left in the release" \
    test -z "$(find "$out" -maxdepth 1 \( -name '*.p12' -o -name '*.key' -o -name '*password*' \) -print)"

if [ "$failures" != 0 ]; then
    echo "$failures checks failed" >&2
    exit 1
fi
echo "the release build is reproducible, signed and verified"
