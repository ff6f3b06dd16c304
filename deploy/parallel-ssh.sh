#!/usr/bin/env bash
# Converts one folder of images on several machines at once with GNU parallel over SSH: one part
# (shard) of the list per host, every host writing into the same shared output folder.
#
#   deploy/parallel-ssh.sh HOSTS_FILE INPUT_DIR OUTPUT_DIR [quillmark-cli options ...]
#
#   HOSTS_FILE  one SSH login a line (host, user@host, or "ssh -p 2222 user@host"); blank lines
#               and lines starting with '#' are ignored. The number of hosts is the number of
#               shards.
#   INPUT_DIR   absolute path of the source folder, mounted at the same path on every host.
#   OUTPUT_DIR  absolute path of the output folder on the shared mount (created when missing).
#               Reports go to OUTPUT_DIR/.reports/shard-I.jsonl unless QM_REPORTS names a folder.
#
# Example:
#   deploy/parallel-ssh.sh hosts.txt /srv/share/scans /srv/share/scans-png -f png --pages all -r
#
# Environment:
#   QM_CLI      the converter on the hosts (default: quillmark-cli, found on PATH)
#   QM_REPORTS  folder for the per-shard reports, absolute and shared (default OUTPUT_DIR/.reports)
#   QM_CLASH    clash rule, --skip-existing (default) or --overwrite (see docs/scale-out.md)
#   QM_RETRIES  how often a failed shard is started again, on another host when there is one
#               (default 3)
#
# Every shard runs with --skip-existing, so running this script again (or a retry) converts only
# the outputs that are still missing. Exit status: 0 when every shard ended with status 0,
# otherwise the number of shards that did not (at most 101, as GNU parallel counts them).
set -euo pipefail

usage() {
  sed -n '2,/^set -euo/p' "$0" | sed -e '/^set -euo/d' -e 's/^# \{0,1\}//' >&2
  exit 2
}

[ $# -ge 3 ] || usage
hosts_file=$1 input_dir=$2 output_dir=$3
shift 3
extra=("$@")

cli=${QM_CLI:-quillmark-cli}
reports=${QM_REPORTS:-$output_dir/.reports}
clash=${QM_CLASH:---skip-existing}
retries=${QM_RETRIES:-3}

command -v parallel >/dev/null || { echo "parallel-ssh.sh: GNU parallel is not installed" >&2; exit 2; }
[ -r "$hosts_file" ] || { echo "parallel-ssh.sh: cannot read the hosts file $hosts_file" >&2; exit 2; }
for d in "$input_dir" "$output_dir" "$reports"; do
  case $d in
    /*) ;;
    *) echo "parallel-ssh.sh: $d is not an absolute path; every host must find it at the same path" >&2; exit 2 ;;
  esac
done
case $clash in
  --skip-existing | --overwrite) ;;
  *) echo "parallel-ssh.sh: QM_CLASH is --skip-existing or --overwrite, not '$clash'" >&2; exit 2 ;;
esac

# One shard per host: the hosts that are listed, without comments and blank lines.
logins=$(mktemp)
trap 'rm -f "$logins"' EXIT
grep -v -e '^[[:space:]]*#' -e '^[[:space:]]*$' "$hosts_file" >"$logins" || true
shards=$(wc -l <"$logins")
[ "$shards" -ge 1 ] || { echo "parallel-ssh.sh: $hosts_file lists no host" >&2; exit 2; }

mkdir -p "$output_dir" "$reports"
echo "parallel-ssh.sh: $shards shards of $input_dir into $output_dir, reports in $reports" >&2

# -j1: one shard at a time on each host (each shard converts with every core of its host).
# -q: every word is passed to the remote shell quoted, so paths with spaces survive.
# --retries: a shard whose exit status is not 0 runs again, on another host when one is free;
#   with --skip-existing it converts only what is still missing.
# --joblog: one line per shard attempt, with its host and exit status.
# Shard numbers run from 1 to the number of hosts. The shard's report is replaced on each
# attempt, so the last attempt's report lists every entry of the shard (converted or skipped).
seq 1 "$shards" | parallel --sshloginfile "$logins" -j1 --retries "$retries" \
  --joblog "$reports/joblog.txt" --line-buffer --tagstring 'shard {}' -q \
  "$cli" -q -o "$output_dir" "$clash" --report "$reports/shard-{}.jsonl" --shard "{}/$shards" \
  "${extra[@]}" "$input_dir"
