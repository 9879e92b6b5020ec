# Process trees, for the scripts that stop what they started and the checks that look for
# what is left. Sourced.

# PID, the processes below it and, with a second argument "group", the members of its process
# group (a process that left the tree but kept the group is found too), or with "session" the
# members of its process group and of its session, one a line.
process_tree() {
    ps -e -o pid=,ppid=,pgid=,sid= | awk -v root="$1" -v group="${2:-}" '
        { parent[$1] = $2; leader[$1] = $3; session[$1] = $4 }
        END {
            found[root] = 1
            if (group == "group" || group == "session") for (p in leader) if (leader[p] == root) found[p] = 1
            # Only a session PID leads: a step whose setsid failed is in the session of its caller.
            if (group == "session" && session[root] == root) for (p in session) if (session[p] == root) found[p] = 1
            do {
                more = 0
                for (p in parent) if (!(p in found) && (parent[p] in found)) { found[p] = 1; more = 1 }
            } while (more)
            for (p in found) print p
        }'
}

# The processes below PID, one a line.
descendants() {
    process_tree "$1" | grep -vx "$1" || true
}

# Those of the processes given that still run (a zombie has ended). Read from /proc without a
# process per pid: a stop polls it on a loaded machine.
still_running() {
    local pid stat
    for pid in "$@"; do
        { read -r stat <"/proc/$pid/stat"; } 2>/dev/null || continue
        stat=${stat##*) }
        [[ ${stat:0:1} != Z ]] && echo "$pid"
    done
    return 0
}
