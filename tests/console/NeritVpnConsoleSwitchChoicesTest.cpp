#include "console/NeritVpnConsoleSwitchChoices.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// A namespace of this file's own: the test trees compile test files in unity batches.
namespace switch_choices_test {

namespace {

std::string said(const NeritVpnSwitchChoice& choice) {
    return choice.vpnId.toStdString() + (choice.on ? " on" : " off");
}

// Presses made while the call in flight waits, then how that call ends.
struct Phase {
    std::vector<const char*> presses;
    bool made;
};

struct Played {
    std::vector<std::string> sent;
    std::string active;
};

// Plays the presses against an agent that applies a switch when it is made: each call that
// ends at the end of a phase ends as the phase says, and what is sent after the last phase
// is made.
Played play(const char* active, const std::vector<Phase>& phases) {
    NeritVpnConsoleSwitchChoices choices;
    Played run{{}, active};
    KaString agent = active;
    const auto end = [&](bool made) {
        const NeritVpnSwitchChoice flying = *choices.inFlight();
        const std::optional<NeritVpnSwitchChoice> next = choices.callEnded(made, agent);
        if (made)
            agent = NeritVpnConsoleSwitchChoices::applied(agent, flying);
        if (next)
            run.sent.push_back(said(*next));
    };
    for (const Phase& phase : phases) {
        for (const char* vpn : phase.presses) {
            const bool on = choices.pressTurnsOn(vpn, agent);
            if (const std::optional<NeritVpnSwitchChoice> now = choices.choose({vpn, on}))
                run.sent.push_back(said(*now));
        }
        if (choices.inFlight())
            end(phase.made);
    }
    for (int guard = 0; choices.inFlight() && guard < 10; ++guard)
        end(true);
    run.active = agent.toStdString();
    return run;
}

// What reaches the agent of presses made while a switch call is in flight: once that call
// ends, the one switch the latest choices still need, and nothing when they cancel out.
TEST(NeritVpnConsoleSwitchChoices, PressesWhileACallIsInFlightSendWhatTheLatestChoicesStillNeed) {
    const struct {
        const char* name;
        const char* active;
        std::vector<Phase> phases;
        std::vector<std::string> sent;
        const char* activeAfter;
    } cases[] = {
        {"one press goes at once", "", {{{"Office"}, true}}, {"Office on"}, "Office"},
        {"a press on the spinning badge takes its switch back",
         "",
         {{{"Office", "Office"}, true}},
         {"Office on", "Office off"},
         ""},
        {"taken back after a refusal: nothing more", "", {{{"Office", "Office"}, false}}, {"Office on"}, ""},
        {"Office, Lab, Office: Office's call already does it",
         "",
         {{{"Office", "Lab", "Office"}, true}},
         {"Office on"},
         "Office"},
        {"Office, Lab: Lab once Office's call is answered",
         "",
         {{{"Office", "Lab"}, true}},
         {"Office on", "Lab on"},
         "Lab"},
        {"Office refused, Lab still goes", "", {{{"Office", "Lab"}, false}}, {"Office on", "Lab on"}, "Lab"},
        {"three rows: the last one", "", {{{"Office", "Lab", "Home"}, true}}, {"Office on", "Home on"}, "Home"},
        {"on Office, Lab and back: Lab taken, Office again",
         "Office",
         {{{"Lab", "Office"}, true}},
         {"Lab on", "Office on"},
         "Office"},
        {"on Office, Lab and back: Lab refused, nothing more",
         "Office",
         {{{"Lab", "Office"}, false}},
         {"Lab on"},
         "Office"},
        {"on Office, Lab on and off: Lab taken, then off",
         "Office",
         {{{"Lab", "Lab"}, true}},
         {"Lab on", "Lab off"},
         ""},
        {"on Office, Lab on and off: Lab refused, Office stays",
         "Office",
         {{{"Lab", "Lab"}, false}},
         {"Lab on"},
         "Office"},
        {"off and on again", "Office", {{{"Office", "Office"}, true}}, {"Office off", "Office on"}, "Office"},
        {"on, off, on: cancelled", "", {{{"Office", "Office", "Office"}, true}}, {"Office on"}, "Office"},
        {"presses during the follow-up wait for it",
         "",
         {{{"Office", "Lab"}, true}, {{"Lab"}, true}},
         {"Office on", "Lab on", "Lab off"},
         ""},
        {"a press after the calls ended goes at once",
         "",
         {{{"Office"}, true}, {{"Lab"}, true}},
         {"Office on", "Lab on"},
         "Lab"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Played run = play(c.active, c.phases);
        EXPECT_EQ(run.sent, c.sent);
        EXPECT_EQ(run.active, c.activeAfter);
    }
}

// The badges show the latest choice pending; the card says what waits; a choice kept when
// the agent is lost is never sent, and said so.
TEST(NeritVpnConsoleSwitchChoices, TheLatestChoiceIsWhatWaitsAndWhatTheBadgesShow) {
    NeritVpnConsoleSwitchChoices choices;
    EXPECT_TRUE(choices.pressTurnsOn("Office", ""));
    EXPECT_FALSE(choices.pressTurnsOn(" Office ", "Office")) << "a press on the VPN this machine is on leaves it";
    ASSERT_EQ(choices.choose({"Office", true}), (NeritVpnSwitchChoice{"Office", true}));
    EXPECT_FALSE(choices.waiting("").has_value());
    EXPECT_EQ(choices.latest(""), (NeritVpnSwitchChoice{"Office", true}));
    EXPECT_FALSE(choices.pressTurnsOn("Office", "")) << "the call in flight puts this machine on Office";

    EXPECT_FALSE(choices.choose({"Lab", true}).has_value());
    EXPECT_EQ(choices.waiting(""), (NeritVpnSwitchChoice{"Lab", true}));
    EXPECT_EQ(choices.latest(""), (NeritVpnSwitchChoice{"Lab", true}));
    EXPECT_TRUE(choices.pressTurnsOn("Office", ""));
    EXPECT_FALSE(choices.pressTurnsOn("Lab", ""));

    // Back to Office: what is in flight already does it.
    EXPECT_FALSE(choices.choose({"Office", true}).has_value());
    EXPECT_FALSE(choices.waiting("").has_value());
    EXPECT_EQ(choices.latest(""), (NeritVpnSwitchChoice{"Office", true}));

    // Office taken back: Lab's press still stands.
    EXPECT_FALSE(choices.pressTurnsOn("Office", ""));
    EXPECT_FALSE(choices.choose({"Office", false}).has_value());
    EXPECT_EQ(choices.waiting(""), (NeritVpnSwitchChoice{"Lab", true}));
    EXPECT_TRUE(choices.clear("")) << "a choice waited";
    EXPECT_FALSE(choices.inFlight().has_value());
    EXPECT_FALSE(choices.clear(""));

    // A sign-out drops what waits; the call in flight goes on and ends as usual.
    ASSERT_TRUE(choices.choose({"Office", true}).has_value());
    EXPECT_FALSE(choices.choose({"Lab", true}).has_value());
    EXPECT_TRUE(choices.dropWaiting(""));
    EXPECT_EQ(choices.inFlight(), (NeritVpnSwitchChoice{"Office", true}));
    EXPECT_FALSE(choices.callEnded(true, "").has_value());
    EXPECT_FALSE(choices.inFlight().has_value());
}

} // namespace

} // namespace switch_choices_test
