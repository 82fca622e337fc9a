#!/usr/bin/env bash
# `vesk check` on the framework's full tree and per edit inside it, with the
# CPU time and peak memory of each process.
#
#   bench/corpus_bench.sh [BUILD_DIR] [VESK]     (defaults: build, BUILD_DIR/vesk)
#
# The tree is unpacked into BUILD_DIR/bench-corpus; each module's fr.po is
# copied under 40 more language names there, to reach the weight of the
# released tree's catalogues. Set RUNS to repeat every measurement (the best
# run is kept: the machine may be shared).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(dirname "$here")
build=$(cd "${1:-$repo/build}" && pwd)
vesk=${2:-$build/vesk}
runs=${RUNS:-1}
[[ -x $vesk ]] || { echo "no vesk program at $vesk" >&2; exit 2; }
[[ -x /usr/bin/time ]] || { echo "needs /usr/bin/time (Debian package time)" >&2; exit 2; }

work=$build/bench-corpus
# The shared folder lies beside the checkout (or beside its worktrees' folder).
unpack=""
for candidate in "$repo/../shared/corpus/unpack" "$repo/../../shared/corpus/unpack"; do
    if [[ -x $candidate ]]; then unpack=$candidate; break; fi
done
[[ -n $unpack ]] || { echo "no shared/corpus/unpack beside the checkout" >&2; exit 2; }
tree=$("$unpack" "$work")
languages="ar bg ca cs da de el es es_MX et fa fi fr_BE fr_CA gu he hr hu id it ja ka ko lt lv mk mn nb nl pl pt
pt_BR ro ru sk sl sq sr sv th"
if [[ ! -f $work/.languages ]]; then
    while IFS= read -r -d '' po; do
        for lang in $languages; do cp "$po" "$(dirname "$po")/$lang.po"; done
    done < <(find "$tree" -name fr.po -print0)
    touch "$work/.languages"
fi

# A community module beside the tree that depends on the framework.
community=$work/community/vesk_bench_sale
if [[ ! -f $community/__manifest__.py ]]; then
    mkdir -p "$community/models" "$community/views"
    cat > "$community/__manifest__.py" <<'EOF'
{
    "name": "Bench sale extension",
    "version": "17.0.1.0.0",
    "license": "LGPL-3",
    "author": "Bench",
    "depends": ["sale_management", "stock"],
    "data": ["views/sale_order_views.xml"],
}
EOF
    echo "from . import models" > "$community/__init__.py"
    echo "from . import sale_order" > "$community/models/__init__.py"
    cat > "$community/models/sale_order.py" <<'EOF'
from odoo import api, fields, models


class SaleOrder(models.Model):
    _inherit = "sale.order"

    bench_note = fields.Char()
    bench_partner_id = fields.Many2one("res.partner")

    @api.depends("order_line.price_total")
    def _compute_bench(self):
        for order in self:
            order.bench_note = order.partner_id.name
EOF
    cat > "$community/views/sale_order_views.xml" <<'EOF'
<?xml version="1.0" encoding="utf-8"?>
<odoo>
    <record id="view_order_form" model="ir.ui.view">
        <field name="name">sale.order.form.bench</field>
        <field name="model">sale.order</field>
        <field name="inherit_id" ref="sale.view_order_form"/>
        <field name="arch" type="xml">
            <field name="partner_id" position="after">
                <field name="bench_note"/>
                <field name="bench_partner_id"/>
            </field>
        </field>
    </record>
</odoo>
EOF
fi

addons=$tree/odoo/addons
# Prints "label cpu_s wall_s peak_mb" for the best of `runs` runs of a command
# (with `cold` set, each run starts from an empty index store; `prepare` is
# run, unmeasured, before each run).
measure() {
    local label=$1; shift
    local best="" line
    for ((i = 0; i < runs; i++)); do
        if [[ -n ${cold:-} ]]; then rm -rf "$XDG_CACHE_HOME"; fi
        if [[ -n ${prepare:-} ]]; then eval "$prepare"; fi
        /usr/bin/time -o "$work/time.txt" -f "%U %S %e %M" "$@" > /dev/null 2> /dev/null || true
        line=$(tail -1 "$work/time.txt" | awk '{printf "%.2f %.2f %.0f", $1 + $2, $3, $4 / 1024}')
        if [[ -z $best ]] || awk -v a="${line%% *}" -v b="${best%% *}" 'BEGIN { exit !(a < b) }'; then best=$line; fi
    done
    last=$best
    printf '%-44s cpu %7ss  wall %6ss  peak %5s MB%s\n' "$label" $best "$(ratio "$best")"
}
# " = N× the read" of a measurement's wall time, once the read is measured.
read_wall=""
ratio() {
    [[ -n $read_wall ]] || return 0
    awk -v wall="$(echo "$1" | cut -d' ' -f2)" -v read="$read_wall" \
        'BEGIN { if (read > 0) printf "  (wall = %.1f× the read)", wall / read }'
}

bytes=$(find "$tree" -type f \( -name '*.py' -o -name '*.js' -o -name '*.xml' -o -name '*.po' -o -name '*.pot' \) \
    -print0 | du -cb --files0-from=- | tail -1 | cut -f1)
echo "tree: $tree ($((bytes / 1000000)) MB of lintable files)"
file_list=$work/lintable.txt
find "$tree" -type f \( -name '*.py' -o -name '*.js' -o -name '*.xml' -o -name '*.po' -o -name '*.pot' \) \
    -print0 > "$file_list"
# The same bytes as `check` reads, in one process; the first run may find
# them out of the page cache, so the read is measured warm (it runs twice
# and the faster run counts) whatever RUNS says.
xargs -0 -n 100000 cat -- < "$file_list" > /dev/null
saved_runs=$runs; runs=$((runs < 2 ? 2 : runs))
measure "read the lintable bytes (one process)" bash -c "xargs -0 -n 100000 cat -- < '$file_list'"
runs=$saved_runs
read_wall=$(echo "$last" | cut -d' ' -f2)
export XDG_CACHE_HOME=$work/cache
cold=1 measure "check: full tree (empty index store)" "$vesk" check --exit-zero "$tree"
measure "check: full tree, --ignore PO007" "$vesk" check --exit-zero --ignore PO007 "$tree"
# The fix loop on a copy of the tree, made afresh before each run: against
# the cold check above it may take 3× the time and 2× the memory.
fixed=$work/fixed
cold=1 prepare="rm -rf '$fixed'; cp -r '$tree' '$fixed'" measure "check --fix: copy of the full tree" \
    "$vesk" check --fix --exit-zero "$fixed"
rm -rf "$fixed"
event="{\"hook_event_name\":\"PostToolUse\",\"tool_input\":{\"file_path\":\"$addons/sale/models/sale_order.py\"}}"
# Per edit: "cold" starts from an empty index store (the user's cache folder
# is pointed into the work folder), "warm" finds the indexes stored by the
# run before, as an editor's next save does.
export XDG_CACHE_HOME=$work/cache
for state in cold warm; do
    edit() {
        if [[ $state == cold ]]; then
            cold=1 measure "$@"
            "${@:2}" > /dev/null 2>&1 || true  # fill the store for the warm runs
        else
            measure "$@"
        fi
    }
    edit "check, $state: one file (sale_order.py)" "$vesk" check --exit-zero "$addons/sale/models/sale_order.py"
    edit "check, $state: one module (sale)" "$vesk" check --exit-zero "$addons/sale"
    edit "check, $state: community module" "$vesk" check --exit-zero --addons-path "$addons" "$community"
    edit "hook, $state: one file (sale_order.py)" bash -c "printf '%s' '$event' | '$vesk' hook"
done
