#pragma once

#include <algorithm>

// Decides whether a loop that ran out of work watches for a post before it sleeps. The
// watch pays only when a post from another thread ends it: the loop then takes that post
// and the ones behind it without a sleep and the two system calls of a wake-up. A watch
// that ends otherwise (its time ran out, a watched descriptor turned ready, another
// thread took the core) burned its processor for nothing a sleep would have missed, so
// a loop whose watches keep ending that way (one answering descriptors, or an idle one)
// sleeps at once for a while and then tries one watch again. Each pause that follows
// another with no post between them lasts twice as long, up to a limit: a loop that
// answers descriptors for good pays for two watches in about a thousand idle turns, and
// the first post that ends a watch brings the short pause back. Own thread only.
class KaLoopWatchPace {
public:
    enum class End {
        Post,      // work was posted: the watch paid
        Ready,     // a watched descriptor turned ready, or the loop must stop
        TimeUp,    // nothing came
        CoreTaken, // a yield came back late: another thread holds the core
    };

    // Fruitless watches in a row after which the loop sleeps at once, for how many idle
    // turns it then does at first, and at most.
    static constexpr int kFruitlessInARow = 2;
    static constexpr int kTurnsWithoutWatch = 64;
    static constexpr int kLongestTurnsWithoutWatch = 1024;

    // Whether this idle turn watches; a turn that does not counts one off the pause.
    bool watchNow() {
        if (turnsWithoutWatch_ == 0)
            return true;
        --turnsWithoutWatch_;
        return false;
    }

    void watchEnded(End end) {
        if (end == End::Post) {
            fruitlessInARow_ = 0;
            nextPause_ = kTurnsWithoutWatch;
            return;
        }
        // A loop that keeps yielding a taken core waits behind its holder, while a
        // sleeping one that a post wakes is run first.
        if (end == End::CoreTaken || ++fruitlessInARow_ >= kFruitlessInARow) {
            fruitlessInARow_ = 0;
            turnsWithoutWatch_ = nextPause_;
            nextPause_ = std::min(2 * nextPause_, kLongestTurnsWithoutWatch);
        }
    }

private:
    int fruitlessInARow_ = 0;
    int turnsWithoutWatch_ = 0;
    int nextPause_ = kTurnsWithoutWatch;
};
