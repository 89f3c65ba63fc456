#!/bin/bash
# A Slurm job array: copper at 20 keV, 102400 electrons (100 chunks of 1024) cut into four shards of
# 25 chunks, one per array task. For a larger run raise --electrons and the chunks per task together.
#SBATCH --job-name=cu-shards --array=0-3 --cpus-per-task=2 --output=shard-%a.log
emcsim bulk --element CU --energy 20 --electrons 102400 --seed 7 --chunks $((SLURM_ARRAY_TASK_ID * 25)):25 \
  --threads "$SLURM_CPUS_PER_TASK" --format json > "shard-$SLURM_ARRAY_TASK_ID.json"
