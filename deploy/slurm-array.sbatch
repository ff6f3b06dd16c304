#!/usr/bin/env bash
# Converts one folder of images as a Slurm job array: array task I converts shard I of N, every
# task writing into the same output folder on a shared file system.
#
#   sbatch deploy/slurm-array.sbatch INPUT_DIR OUTPUT_DIR [quillmark-cli options ...]
#
# The array index starts at 1 (--array=1-8), as --shard counts from 1: task I runs
# --shard I/8. The number of shards N is SHARDS below (8), and the array must be 1-N. For another
# N, change both, or give both on the command line:
#   sbatch --array=1-32 --export=ALL,SHARDS=32 deploy/slurm-array.sbatch /shared/in /shared/out -f png
# A task that failed or ran out of time is simply submitted again, alone, with the same N; it
# converts only the outputs that are still missing (--skip-existing):
#   sbatch --array=5 deploy/slurm-array.sbatch /shared/in /shared/out -f png
#
# Reports: OUTPUT_DIR/.reports/shard-I.jsonl, replaced by each run of task I (QM_REPORTS names
# another folder). Environment: QM_CLI (default quillmark-cli on PATH), QM_CLASH
# (--skip-existing, or --overwrite where the file system cannot rename without replacing; see
# docs/scale-out.md).
#
#SBATCH --job-name=quillmark
#SBATCH --array=1-8
#SBATCH --ntasks=1
#SBATCH --cpus-per-task=4
#SBATCH --mem=4G
#SBATCH --time=02:00:00
#SBATCH --output=quillmark-%A_%a.log
# 120 s before the time limit the converter gets SIGTERM: it finishes the entries in work, leaves
# no partial file and exits with 143. Resubmit the task to convert the rest.
#SBATCH --signal=TERM@120
set -euo pipefail

SHARDS=${SHARDS:-8}

if [ $# -lt 2 ]; then
  echo "usage: sbatch [--array=1-N --export=ALL,SHARDS=N] $0 INPUT_DIR OUTPUT_DIR [quillmark-cli options ...]" >&2
  exit 2
fi
input_dir=$1 output_dir=$2
shift 2

: "${SLURM_ARRAY_TASK_ID:?run this script with sbatch --array=1-$SHARDS}"
shard=$SLURM_ARRAY_TASK_ID
if [ "$shard" -lt 1 ] || [ "$shard" -gt "$SHARDS" ]; then
  echo "slurm-array.sbatch: array index $shard is outside 1-$SHARDS; use --array=1-$SHARDS (indexes start at 1)" >&2
  exit 2
fi

cli=${QM_CLI:-quillmark-cli}
reports=${QM_REPORTS:-$output_dir/.reports}
clash=${QM_CLASH:---skip-existing}
jobs=${SLURM_CPUS_PER_TASK:-1}
mkdir -p "$output_dir" "$reports"

# srun makes the converter a job step, so the --signal above reaches it; its exit status is the
# task's (0 all converted or skipped, 1 some entries failed, 2 usage error, 143 stopped by SIGTERM).
srun --ntasks=1 --cpus-per-task="$jobs" \
  "$cli" -q -j "$jobs" -o "$output_dir" "$clash" \
  --report "$reports/shard-$shard.jsonl" --shard "$shard/$SHARDS" \
  "$@" "$input_dir"
