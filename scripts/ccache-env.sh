# Sourced by the build scripts: a compiler launcher when ccache is there (into `launcher`),
# so that a machine that built before builds again in a fraction of the time.
launcher=()
if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
    # Paths below the clone's root are hashed relative to it, and the build folder not at
    # all, so that a clone at another path hits what this machine built before. The batch
    # files of the unity builds are written at configure time, just before they compile.
    # What the caller set stays.
    export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD}
    export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
    export CCACHE_SLOPPINESS=${CCACHE_SLOPPINESS:-include_file_ctime,include_file_mtime,time_macros}
    # The cache named now, while HOME is still the caller's: the test command runs its stages
    # with a HOME of its own. Its temporary files go inside it, not into the session's
    # runtime folder, ccache's default (which even asking for a setting makes there).
    CCACHE_DIR=${CCACHE_DIR:-$(env -u XDG_RUNTIME_DIR ccache -k cache_dir)}
    export CCACHE_DIR CCACHE_TEMPDIR=${CCACHE_TEMPDIR:-$CCACHE_DIR/tmp}
fi
