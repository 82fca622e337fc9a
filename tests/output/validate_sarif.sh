#!/usr/bin/env bash
# Validates the SARIF logs that sarif_sample writes with the SARIF Multitool
# (JSON schema and SARIF rules). The tool is installed from npm into a
# folder of the user's cache on first use. Exits 77 (skipped) only when the
# npm registry cannot be reached.
set -euo pipefail

sample=$1        # the sarif_sample program
prefix=$2        # npm prefix for the tool, in the cache folder
work=$3          # scratch folder for the logs
version=5.7.0
skip=77

tool_dir="$prefix/node_modules/@microsoft/sarif-multitool-linux"
case "$(uname -s)" in
  Darwin) tool_dir="$prefix/node_modules/@microsoft/sarif-multitool-darwin" ;;
esac
tool="$tool_dir/Sarif.Multitool"

installed() { [[ -f "$tool" ]] && grep -q "\"version\": *\"$version\"" "$tool_dir/package.json" 2>/dev/null; }
if ! installed; then
  if ! command -v npm >/dev/null; then
    echo "SKIPPED: npm is not installed, so the SARIF validator cannot be fetched"
    exit $skip
  fi
  # Build folders share the prefix: one installs at a time.
  mkdir -p "$prefix"
  exec 9>"$prefix/.install-lock"
  flock 9
  if ! installed; then
    if ! timeout 60 npm ping >/dev/null 2>&1; then
      echo "SKIPPED: the npm registry is unreachable, so the SARIF validator cannot be fetched"
      exit $skip
    fi
    echo "installing @microsoft/sarif-multitool@$version into $prefix"
    timeout 540 npm install --no-save --no-audit --no-fund --prefix "$prefix" "@microsoft/sarif-multitool@$version"
  fi
  flock -u 9
fi
if [[ ! -f "$tool" ]]; then
  echo "FAILED: the SARIF validator was not installed at $tool"
  exit 1
fi
chmod u+x "$tool"

rm -rf "$work"
mkdir -p "$work"
"$sample" "$work"

export DOTNET_CLI_TELEMETRY_OPTOUT=1
logs=("$work/findings.sarif" "$work/empty.sarif")
report="$work/validation.sarif"
# Without the network: the helpUri of every rule is not fetched (see the config).
"$tool" validate "${logs[@]}" --output "$report" --log ForceOverwrite \
  --config "$(dirname "$0")/sarif_validation_config.xml"
if [[ ! -s "$report" ]]; then
  echo "FAILED: the validator wrote no report"
  exit 1
fi
# Any result or notification at error level fails; a result without a level
# is a warning.
node -e '
  const log = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"));
  const results = log.runs.flatMap(run => run.results || []);
  const notes = log.runs.flatMap(run => (run.invocations || []).flatMap(i => [
    ...(i.toolExecutionNotifications || []), ...(i.toolConfigurationNotifications || [])]));
  const bad = results.filter(r => r.level === "error")
    .concat(notes.filter(n => (n.level || "warning") === "error"));
  const failed = log.runs.some(run => (run.invocations || []).some(i => i.executionSuccessful === false));
  for (const r of bad) console.log(JSON.stringify(r));
  if (failed) console.log("the validator did not run to completion");
  if (bad.length || failed) {
    console.log("FAILED: the logs are not valid SARIF 2.1.0");
    process.exit(1);
  }
  console.log(`valid SARIF 2.1.0: ${process.argv.slice(2).join(", ")} (${results.length} warnings)`);
' "$report" "${logs[@]}"
