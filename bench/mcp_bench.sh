#!/usr/bin/env bash
# The MCP server's tree-wide tools against the command line on the same tree:
# five `check {}` and five `upgrade_check {"target": "18.0"}` calls in one
# session, each call's round trip, and (with strace) the session's `stat` and
# `readlink` calls next to those of one `vesk check` of the tree.
#
#   bench/mcp_bench.sh [BUILD_DIR] [VESK]     (defaults: build, BUILD_DIR/vesk)
#
# The tree is 51 modules of the framework's 17.0 release, closed under their
# dependencies (`base`, `web` and `mail` among them), copied into
# BUILD_DIR/bench-mcp. The command line runs once before the measurements, so
# that its index store is warm, as a developer's is.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(dirname "$here")
build=$(cd "${1:-$repo/build}" && pwd)
vesk=${2:-$build/vesk}
[[ -x $vesk ]] || { echo "no vesk program at $vesk" >&2; exit 2; }

unpack=""
for candidate in "$repo/../shared/corpus/unpack" "$repo/../../shared/corpus/unpack"; do
    if [[ -x $candidate ]]; then unpack=$candidate; break; fi
done
[[ -n $unpack ]] || { echo "no shared/corpus/unpack beside the checkout" >&2; exit 2; }
framework=$("$unpack" "$build/bench-corpus")

modules="analytic attachment_indexation auth_ldap auth_password_policy auth_signup auth_totp auth_totp_mail
auth_totp_mail_enforce barcodes barcodes_gs1_nomenclature base base_geolocalize base_import base_import_module
base_install_request base_setup base_sparse_field bus contacts data_recycle fleet gamification google_account
google_gmail google_recaptcha http_routing hw_drivers hw_escpos hw_posbox_homepage iap lunch mail mail_bot
maintenance microsoft_account microsoft_outlook onboarding phone_validation privacy_lookup rating resource
sales_team social_media transifex uom utm web web_editor web_hierarchy web_tour web_unsplash"
tree=$build/bench-mcp
if [[ ! -d $tree/web ]]; then
    mkdir -p "$tree"
    for m in $modules; do
        if [[ -d $framework/odoo/addons/$m ]]; then cp -r "$framework/odoo/addons/$m" "$tree/"; else cp -r "$framework/addons/$m" "$tree/"; fi
    done
fi
cd "$tree"
"$vesk" check --exit-zero . >/dev/null 2>&1 || true

init='{"jsonrpc":"2.0","id":0,"method":"initialize","params":{}}'
session() {  # tool, arguments: five calls of the tool
    echo "$init"
    for i in 1 2 3 4 5; do
        echo "{\"jsonrpc\":\"2.0\",\"id\":$i,\"method\":\"tools/call\",\"params\":{\"name\":\"$1\",\"arguments\":$2}}"
    done
}

timed() {  # tool, arguments: the round trip of each call, in ms
    local times=()
    coproc SERVER { "$vesk" mcp 2>/dev/null; }
    local reply
    echo "$init" >&"${SERVER[1]}"
    read -r reply <&"${SERVER[0]}"
    for i in 1 2 3 4 5; do
        local start=$(date +%s%N)
        echo "{\"jsonrpc\":\"2.0\",\"id\":$i,\"method\":\"tools/call\",\"params\":{\"name\":\"$1\",\"arguments\":$2}}" >&"${SERVER[1]}"
        read -r reply <&"${SERVER[0]}"
        times+=($(( ($(date +%s%N) - start) / 1000000 )))
    done
    eval "exec ${SERVER[1]}>&-"
    wait "$SERVER_PID" || true
    echo "$1: ${times[*]} ms"
}

timed check '{}'
timed upgrade_check '{"target":"18.0"}'
cli_start=$(date +%s%N)
"$vesk" check --exit-zero . >/dev/null 2>&1
echo "vesk check: $(( ($(date +%s%N) - cli_start) / 1000000 )) ms"

if command -v strace >/dev/null; then
    calls() {  # strace summary file: stat and readlink counts
        awk '$NF ~ /^(newfstatat|stat|lstat|statx|readlink)$/ { n[$NF] += $4 }
             END { printf "stat %d, readlink %d", n["newfstatat"] + n["stat"] + n["lstat"] + n["statx"], n["readlink"] }' "$1"
    }
    summary=$(mktemp)
    session check '{}' | strace -f -c -o "$summary" "$vesk" mcp >/dev/null 2>&1
    echo "five check calls: $(calls "$summary")"
    session upgrade_check '{"target":"18.0"}' | strace -f -c -o "$summary" "$vesk" mcp >/dev/null 2>&1
    echo "five upgrade_check calls: $(calls "$summary")"
    strace -f -c -o "$summary" "$vesk" check --exit-zero . >/dev/null 2>&1
    echo "one vesk check: $(calls "$summary")"
    strace -f -c -o "$summary" "$vesk" upgrade-check --target 18.0 . >/dev/null 2>&1 || true
    echo "one vesk upgrade-check: $(calls "$summary")"
    rm -f "$summary"
fi
