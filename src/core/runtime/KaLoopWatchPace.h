#pragma once

// Decides whether a loop that ran out of work watches for a post before it sleeps. The
// watch pays only when a post from another thread ends it: the loop then takes that post
// and the ones behind it without a sleep and the two system calls of a wake-up. A watch
// that ends otherwise (its time ran out, a watched descriptor turned ready, another
// thread took the core) burned its processor for nothing a sleep would have missed, so
// a loop whose watches keep ending that way (one answering descriptors, or an idle one)
// sleeps at once for a while and then tries one watch again. Own thread only.
class KaLoopWatchPace {
public:
    enum class End {
        Post,      // work was posted: the watch paid
        Ready,     // a watched descriptor turned ready, or the loop must stop
        TimeUp,    // nothing came
        CoreTaken, // a yield came back late: another thread holds the core
    };

    // Fruitless watches in a row after which the loop sleeps at once, and for how many
    // idle turns it then does.
    static constexpr int kFruitlessInARow = 2;
    static constexpr int kTurnsWithoutWatch = 64;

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
            return;
        }
        // A loop that keeps yielding a taken core waits behind its holder, while a
        // sleeping one that a post wakes is run first.
        if (end == End::CoreTaken || ++fruitlessInARow_ >= kFruitlessInARow) {
            fruitlessInARow_ = 0;
            turnsWithoutWatch_ = kTurnsWithoutWatch;
        }
    }

private:
    int fruitlessInARow_ = 0;
    int turnsWithoutWatch_ = 0;
};
