# Sourced by the benchmark scripts. Sets cores, the cores that benchmarks are pinned to:
# PMR_BENCH_CORES when set, else the last two cores this process may run on, and none (no
# pinning) when it may run on fewer than four, where the machine's other work would share the two
# anyway; and pin, the command that runs a benchmark on them (empty when there are none).
cores=${PMR_BENCH_CORES:-}
if [ -z "$cores" ]; then
    allowed=()
    for range in $(sed -n 's/^Cpus_allowed_list:[[:space:]]*//p' /proc/self/status | tr ',' ' '); do
        allowed+=($(seq "${range%-*}" "${range#*-}"))
    done
    if [ "${#allowed[@]}" -ge 4 ]; then cores="${allowed[-2]},${allowed[-1]}"; fi
fi
pin=()
[ -z "$cores" ] || pin=(taskset -c "$cores")
