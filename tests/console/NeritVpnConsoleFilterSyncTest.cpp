// The filter form against the stand-in agent as a second process: what reaches the agent
// for each change, in which grouping, and what the form shows and enables meanwhile.
#include "console/NeritVpnConsoleFilterSync.h"
#include "console/NeritVpnConsoleBuilders.h"
#include "console/NeritVpnConsoleUi.h"
#include "console/VpnRangeRulesEditor.h"
#include "console/VpnRangeRulesModel.h"
#include "console/agent/NeritVpnAgentProxy.h"

#include "ConsoleManyRanges.h"

#include "core/runtime/KaCoreApplication.h"
#include "gui/controls/KaCheckBox.h"
#include "gui/controls/KaComboBox.h"
#include "gui/controls/KaLabel.h"
#include "gui/controls/KaLineEdit.h"
#include "gui/controls/KaPushButton.h"
#include "gui/controls/KaSpinBox.h"
#include "gui/views/KaTableView.h"
#include "gui/widgets/KeyEvent.h"
#include "ipc/RingQueue.h"
#include "ipc/RpcQueueNames.h"

#include "support/ipc_loop_child.h"
#include "support/ipc_test_domain.h"
#include "support/neritvpn_test_agent_process.h"
#include "support/rpc_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using neritvpn::test::manyRanges;
using neritvpn::test::TestAgentProcess;
using Push = std::vector<std::string>; // the ten values in the order received

constexpr const char* kAgentPath = "hollin/NeritVpnAgent";
const std::vector<std::string> kKeys = {"filter/protocol",    "filter/forward_mode", "filter/src_ip", "filter/dst_ip",
                                        "filter/port_min",    "filter/port_max",     "vpn/full_mode", "vpn/range_mode",
                                        "vpn/allowed_ranges", "vpn/blocked_ranges"};
const Push kPassThrough = {"0", "0", "", "", "0", "65535", "false", "0", "", ""};

class FilterSyncTest : public ::testing::Test {
protected:
    void SetUp() override {
        neritvpn::test::trackAgentObject(domain_, kAgentPath, "NeritVpnAgent", ka::ipc::test::selfPid());
        page_.reset(buildNeritVpnConsoleFilteringPage_(ui_));
        sync_ = std::make_unique<NeritVpnConsoleFilterSync>(proxy_, connected_, suppressed_, ui_, &loop_);
        sync_->connectChangeHandlers();
        // Start-up as the controller runs it: defaults under the guard, box unchecked.
        suppressed_ = true;
        neritVpnConsoleApplyPassThroughDefaults(NeritVpnFilterControls::fromUi(ui_));
        suppressed_ = false;
        ui_.filteringActiveCheck->setCheckState(KaCheckBox::Unchecked);
        sync_->applyFormEnabling();
    }

    void connectAgent() {
        proxy_ = std::make_shared<NeritVpnAgentProxy>(domain_.name(), kAgentPath, "NeritVpnConsole");
        connected_ = true;
        sync_->requestPush();
        sync_->applyFormEnabling();
    }

    // Connects, then checks "Filtering active"; each sends its one push.
    void connectAndActivate(TestAgentProcess& agent) {
        connectAgent();
        ASSERT_EQ(settledPushes(agent).size(), 1u);
        setChecked(ui_.filteringActiveCheck, true);
        ASSERT_EQ(settledPushes(agent).size(), 1u);
    }

    void dropAgent() {
        connected_ = false;
        proxy_.reset();
        sync_->applyFormEnabling();
    }

    void setChecked(KaCheckBox* box, bool on) { box->setCheckState(on ? KaCheckBox::Checked : KaCheckBox::Unchecked); }

    // One received call as [key, value]; the test fails on anything else. Read by hand:
    // the framework's JSON reader would turn a text like "10." into a number.
    static std::pair<std::string, std::string> parseCall(const std::string& line) {
        const std::string prefix = "call setRemoteConfig [";
        EXPECT_EQ(line.rfind(prefix, 0), 0u) << line;
        std::vector<std::string> texts;
        std::size_t at = prefix.size();
        while (at < line.size() && texts.size() < 2) {
            if (line[at++] != '"')
                continue;
            std::string text;
            for (; at < line.size() && line[at] != '"'; ++at)
                text += line[at] == '\\' && at + 1 < line.size() ? line[++at] : line[at];
            ++at;
            texts.push_back(text);
        }
        EXPECT_EQ(texts.size(), 2u) << line;
        texts.resize(2);
        return {texts[0], texts[1]};
    }

    // Reads calls until `count` have come (or the limit passed), turning the loop meanwhile.
    std::vector<std::pair<std::string, std::string>> readCalls(TestAgentProcess& agent, std::size_t count) {
        std::vector<std::pair<std::string, std::string>> calls;
        ka::ipc::test::pumpUntil(
            loop_,
            [&] {
                const std::string line = agent.nextLine(3ms);
                if (!line.empty())
                    calls.push_back(parseCall(line));
                return calls.size() >= count;
            },
            30s);
        return calls;
    }

    // Groups calls into pushes, checking that every push is whole and in key order.
    static std::vector<Push> groupPushes(const std::vector<std::pair<std::string, std::string>>& calls) {
        EXPECT_EQ(calls.size() % kKeys.size(), 0u) << "a partial push";
        std::vector<Push> pushes;
        for (std::size_t i = 0; i + kKeys.size() <= calls.size(); i += kKeys.size()) {
            Push push;
            for (std::size_t k = 0; k < kKeys.size(); ++k) {
                EXPECT_EQ(calls[i + k].first, kKeys[k]) << "push " << i / kKeys.size();
                push.push_back(calls[i + k].second);
            }
            pushes.push_back(push);
        }
        return pushes;
    }

    // Everything the agent receives until the form is idle and nothing more arrives.
    std::vector<Push> settledPushes(TestAgentProcess& agent) { return groupPushes(settledCalls(agent)); }
    std::vector<std::pair<std::string, std::string>> settledCalls(TestAgentProcess& agent) {
        std::vector<std::pair<std::string, std::string>> calls;
        const auto quietFor = 300ms;
        auto lastHeard = std::chrono::steady_clock::now();
        ka::ipc::test::pumpUntil(
            loop_,
            [&] {
                const std::string line = agent.nextLine(3ms);
                if (!line.empty()) {
                    calls.push_back(parseCall(line));
                    lastHeard = std::chrono::steady_clock::now();
                }
                const bool idle = !sync_->isPushRunning() && !sync_->isPushPending() && !sync_->isTypingPending();
                return idle && std::chrono::steady_clock::now() - lastHeard >= quietFor;
            },
            60s);
        return calls;
    }

    Push formValues() const {
        Push values;
        for (const auto& [key, value] : neritVpnConsoleFilterValues(true, NeritVpnFilterControls::fromUi(ui_)))
            values.push_back(value);
        return values;
    }

    KaCoreApplication loop_;
    ka::ipc::test::IpcTestDomain domain_;
    NeritVpnConsoleUi ui_{};
    std::unique_ptr<KaWidget> page_;
    std::shared_ptr<NeritVpnAgentProxy> proxy_;
    bool connected_ = false;
    bool suppressed_ = false;
    std::unique_ptr<NeritVpnConsoleFilterSync> sync_;
};

TEST_F(FilterSyncTest, EachChangeReachesTheAgentAsOneWholePush) {
    TestAgentProcess agent(domain_);
    ASSERT_TRUE(agent.ready());
    struct Step {
        const char* what;
        std::function<void()> act;
        std::vector<Push> expected;
    };
    const std::vector<Step> steps = {
        {"a change while disconnected", [&] { ui_.destinationIpEdit->setText("10.0.0.1"); }, {}},
        {"connecting sends the pass-through policy", [&] { connectAgent(); }, {kPassThrough}},
        {"a value held while inactive is not sent",
         [&] { setChecked(ui_.routeAllTrafficCheck, true); },
         {kPassThrough}},
        {"checking sends the form as it stands",
         [&] { setChecked(ui_.filteringActiveCheck, true); },
         {{"0", "0", "", "10.0.0.1", "0", "65535", "true", "0", "", ""}}},
        {"a protocol",
         [&] { ui_.protocolCombo->setCurrentIndex(2); },
         {{"2", "0", "", "10.0.0.1", "0", "65535", "true", "0", "", ""}}},
        {"a port",
         [&] { ui_.portMinSpin->setValue(443); },
         {{"2", "0", "", "10.0.0.1", "443", "65535", "true", "0", "", ""}}},
        {"the range mode with the stored ranges",
         [&] { ui_.rangeModeCombo->setCurrentIndex(2); },
         {{"2", "0", "", "10.0.0.1", "443", "65535", "true", "2", "", ""}}},
        {"a rule text",
         [&] { ui_.blockedRangesEdit->setText("10.1.0.0/16"); },
         {{"2", "0", "", "10.0.0.1", "443", "65535", "true", "2", "", "10.1.0.0/16"}}},
        {"unchecking sends one pass-through push and keeps the form",
         [&] { setChecked(ui_.filteringActiveCheck, false); },
         {kPassThrough}},
    };
    for (const Step& step : steps) {
        step.act();
        EXPECT_EQ(settledPushes(agent), step.expected) << step.what;
    }
    // Unchecked means not applied: the controls and the rule list stay as the user set them.
    const std::vector<std::string> kept = {"2", "0", "", "10.0.0.1", "443", "65535", "true", "2", "", "10.1.0.0/16"};
    EXPECT_EQ(formValues(), kept);
    EXPECT_EQ(ui_.rangeRulesEditor->model()->rowCount(), 1);
    EXPECT_EQ(ui_.rangeRulesEditor->model()->rangeMode(), 2);
    // Checked again, the same form is sent whole.
    setChecked(ui_.filteringActiveCheck, true);
    EXPECT_EQ(settledPushes(agent), std::vector<std::vector<std::string>>{kept});
}

// Keys typed into an address field: nothing goes while the user types or holds a key
// down; the text as it stands goes once, after a pause, on Return or when the field is left.
TEST_F(FilterSyncTest, ATypedAddressGoesOnceTypingPausesOnReturnOrWhenTheFieldIsLeft) {
    TestAgentProcess agent(domain_);
    ASSERT_TRUE(agent.ready());
    connectAndActivate(agent);
    KaLineEdit* field = ui_.sourceIpEdit;
    const auto typeKey = [&](const std::string& text, bool repeat) {
        KeyEvent press(EventType::KeyPress, text.back());
        press.text = text.back();
        press.hasText = true;
        press.autoRepeat = repeat;
        KaCoreApplication::sendEvent(field, &press);
        field->setText(text);
    };
    const auto releaseKey = [&](char key) {
        KeyEvent release(EventType::KeyRelease, key);
        KaCoreApplication::sendEvent(field, &release);
    };

    // Typed: nothing is asked for until the pause after the last key.
    field->requestFocusOwnership_();
    const std::string typed = "10.2.3.4";
    const auto typedAt = std::chrono::steady_clock::now();
    for (std::size_t i = 1; i <= typed.size(); ++i) {
        typeKey(typed.substr(0, i), false);
        releaseKey(typed[i - 1]);
        EXPECT_FALSE(sync_->isPushPending()) << i;
    }
    EXPECT_TRUE(sync_->isTypingPending());
    const std::vector<Push> paused = groupPushes(readCalls(agent, kKeys.size()));
    EXPECT_GE(std::chrono::steady_clock::now() - typedAt, std::chrono::milliseconds(kNeritVpnFilterTypingPauseMs));
    ASSERT_EQ(paused.size(), 1u);
    EXPECT_EQ(paused[0][2], typed);
    EXPECT_TRUE(settledPushes(agent).empty());

    // Return, then leaving the field: each asks for the push at once.
    struct End {
        const char* what;
        const char* text;
        std::function<void()> act;
    };
    const std::vector<End> ends = {
        {"Return", "10.9.9.1", [&] { field->returnPressed(); }},
        {"leaving the field", "10.9.9.2", [&] { ui_.destinationIpEdit->requestFocusOwnership_(); }},
    };
    for (const End& end : ends) {
        field->requestFocusOwnership_();
        field->setText(end.text);
        EXPECT_FALSE(sync_->isPushPending()) << end.what;
        end.act();
        EXPECT_FALSE(sync_->isTypingPending()) << end.what;
        EXPECT_TRUE(sync_->isPushPending()) << end.what;
        const std::vector<Push> pushes = settledPushes(agent);
        ASSERT_EQ(pushes.size(), 1u) << end.what;
        EXPECT_EQ(pushes[0][2], end.text) << end.what;
    }

    // A key held down is no pause, before the keyboard repeats it and between its repeats;
    // its release starts one.
    field->requestFocusOwnership_();
    typeKey("10.9.9.2 ", false);
    ka::ipc::test::pumpFor(loop_, std::chrono::milliseconds(kNeritVpnFilterTypingPauseMs + 200));
    typeKey("10.9.9.2  ", true);
    ka::ipc::test::pumpFor(loop_, std::chrono::milliseconds(kNeritVpnFilterTypingPauseMs + 200));
    EXPECT_FALSE(sync_->isPushPending());
    EXPECT_TRUE(sync_->isTypingPending());
    EXPECT_TRUE(agent.nextLine(10ms).empty()) << "pushed while a key was down";
    releaseKey(' ');
    const std::vector<Push> released = settledPushes(agent);
    ASSERT_EQ(released.size(), 1u);
    EXPECT_EQ(released[0][2], "10.9.9.2  ");
}

// A push made for another control while an address is still being typed carries the
// address as it last went, never the half-typed text.
TEST_F(FilterSyncTest, APushWhileAnAddressIsTypedCarriesItsLastSettledText) {
    TestAgentProcess agent(domain_);
    ASSERT_TRUE(agent.ready());
    connectAndActivate(agent);
    ui_.destinationIpEdit->setText("10.4.4.4");
    ui_.destinationIpEdit->returnPressed();
    ASSERT_EQ(settledPushes(agent).size(), 1u);
    ui_.destinationIpEdit->setText("10.5.");
    ui_.portMaxSpin->setValue(8080);
    const std::vector<Push> pushes = groupPushes(readCalls(agent, kKeys.size()));
    ASSERT_EQ(pushes.size(), 1u);
    EXPECT_EQ(pushes[0][3], "10.4.4.4");
    EXPECT_EQ(pushes[0][5], "8080");
    ui_.destinationIpEdit->setText("10.5.0.1");
    const std::vector<Push> after = settledPushes(agent);
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0], formValues());
}

// Unchecked, nothing typed goes anywhere: the text is taken at once and goes when checked.
TEST_F(FilterSyncTest, TextTypedWhileFilteringIsOffGoesWhenItIsChecked) {
    TestAgentProcess agent(domain_);
    ASSERT_TRUE(agent.ready());
    connectAgent();
    ASSERT_EQ(settledPushes(agent), std::vector<Push>{kPassThrough});
    ui_.sourceIpEdit->setText("10.6.6.6");
    EXPECT_FALSE(sync_->isTypingPending());
    EXPECT_EQ(settledPushes(agent), std::vector<Push>{kPassThrough});
    setChecked(ui_.filteringActiveCheck, true);
    const std::vector<Push> pushes = settledPushes(agent);
    ASSERT_EQ(pushes.size(), 1u);
    EXPECT_EQ(pushes[0][2], "10.6.6.6");
}

TEST_F(FilterSyncTest, AnAgentAnsweringAfter300msGetsWholePushesOnlyAndEndsWithTheForm) {
    TestAgentProcess agent(domain_, R"({"answerDelayMs":300})");
    ASSERT_TRUE(agent.ready());
    connectAndActivate(agent);

    // Eight steps of a port while the first of them is still being pushed.
    for (int port = 1; port <= 8; ++port) {
        ui_.portMinSpin->setValue(port);
        ka::ipc::test::pumpFor(loop_, 20ms);
    }
    EXPECT_TRUE(sync_->isPushRunning());

    const std::vector<Push> pushes = settledPushes(agent);
    // The push under way, then one for everything changed since it started.
    ASSERT_EQ(pushes.size(), 2u);
    EXPECT_EQ(pushes[0][4], "1");
    EXPECT_EQ(pushes.back(), formValues());
    EXPECT_EQ(pushes.back()[4], "8");
}

TEST_F(FilterSyncTest, APushStopsOnceItsAgentIsDroppedAndTheNextAgentGetsTheWholeForm) {
    TestAgentProcess agent(domain_, R"({"answerDelayMs":300})");
    ASSERT_TRUE(agent.ready());
    connectAndActivate(agent);

    ui_.protocolCombo->setCurrentIndex(1);
    const std::vector<std::pair<std::string, std::string>> calls = readCalls(agent, 1);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], std::make_pair(std::string("filter/protocol"), std::string("1")));
    dropAgent();                           // while the agent holds its answer
    ui_.protocolCombo->setCurrentIndex(3); // while disconnected: nothing
    ASSERT_TRUE(ka::ipc::test::pumpUntil(loop_, [&] { return !sync_->isPushRunning(); }));
    EXPECT_TRUE(settledPushes(agent).empty()) << "the rest of the push went on after the drop";

    connectAgent();
    const std::vector<Push> pushes = settledPushes(agent);
    ASSERT_EQ(pushes.size(), 1u);
    EXPECT_EQ(pushes[0], formValues());
    EXPECT_EQ(pushes[0][0], "3");
}

// While a sign-in waits the pushes hold: the key waiting in the agent's queue is taken back
// unread (the agent, stopped until then, never runs it), nothing more is sent, and the whole
// form goes once the hold ends. Meanwhile a key the agent may still have unanswered counts
// as work before the sign-in.
TEST_F(FilterSyncTest, AHoldTakesTheWaitingKeyBackAndTheWholePushGoesAfterIt) {
    TestAgentProcess agent(domain_);
    ASSERT_TRUE(agent.ready());
    sync_->keyLimitMs = 500;
    connectAgent();
    ASSERT_EQ(settledPushes(agent).size(), 1u);
    EXPECT_FALSE(sync_->agentWork().ownRequestOpen);
    agent.kill(SIGSTOP);
    sync_->requestPush();
    // The first key reaches its limit unanswered; the second waits in the queue.
    ka::ipc::test::pumpFor(loop_, 700ms);
    sync_->hold();
    agent.kill(SIGCONT);
    std::string reached;
    ka::ipc::test::pumpUntil(
        loop_, [&] { return !(reached = agent.nextLine(3ms)).empty(); }, 1500ms);
    EXPECT_TRUE(reached.empty()) << "a key reached the agent during the hold: " << reached;
    EXPECT_TRUE(sync_->agentWork().ownRequestOpen) << "the first key may still be the agent's";
    EXPECT_TRUE(sync_->isPushPending());
    sync_->release();
    EXPECT_EQ(settledPushes(agent), std::vector<Push>{kPassThrough});
}

std::string stateOfRow(const VpnRangeRulesModel& model, int row) {
    return model.data(model.index(row, 2), VpnRangeRulesModel::StateRole).toString();
}

// A range list too long for one request never reaches the agent: the push says so, the
// other nine keys still go, and no rule of that list reads as applied until a push of
// the list gets through.
TEST_F(FilterSyncTest, AListTooLongForOneRequestIsReportedAndItsRulesAreNotShownActive) {
    TestAgentProcess agent(domain_);
    ASSERT_TRUE(agent.ready());
    std::vector<NeritVpnFilterPushOutcome> outcomes;
    sync_->pushDone = [&](const NeritVpnFilterPushOutcome& outcome) { outcomes.push_back(outcome); };
    connectAndActivate(agent);
    ui_.blockedRangesEdit->setText("10.9.0.0/16");
    ui_.rangeModeCombo->setCurrentIndex(1); // Allow Only listed
    const std::vector<Push> before = settledPushes(agent);
    ASSERT_FALSE(before.empty());
    EXPECT_EQ(before.back()[7], "1");
    outcomes.clear();

    const std::size_t room = neritVpnConsoleFilterValueRoom(kNeritVpnAllowedRangesKey);
    // 4,096 less 8 id, 4 pid, 4 + 15 name, 4 + 18 key and the value's 4-byte length.
    EXPECT_EQ(room, 4039u);
    const std::string tooLong = manyRanges(320);
    ASSERT_GT(tooLong.size(), room);
    ui_.allowedRangesEdit->setText(tooLong);
    const auto calls = settledCalls(agent);
    ASSERT_EQ(calls.size(), 9u);
    for (const auto& [key, value] : calls)
        EXPECT_NE(key, kNeritVpnAllowedRangesKey);
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_TRUE(outcomes[0].whole);
    ASSERT_EQ(outcomes[0].failed.size(), 1u);
    EXPECT_EQ(outcomes[0].failed[0].key, kNeritVpnAllowedRangesKey);
    EXPECT_EQ(outcomes[0].failed[0].why, "its " + std::to_string(tooLong.size()) +
                                             " bytes are more than the 4039 one request to the agent can carry");
    const VpnRangeRulesModel& model = *ui_.rangeRulesEditor->model();
    ASSERT_EQ(model.rowCount(), 321);
    for (int row = 0; row < 320; ++row) {
        EXPECT_EQ(stateOfRow(model, row), "Not sent") << row;
        EXPECT_FALSE(model.data(model.index(row, 0), VpnRangeRulesModel::ActiveRole).toBool()) << row;
    }
    EXPECT_EQ(stateOfRow(model, 320), "Stored") << "the block list went through";

    // A list that fits goes, and its rules apply again.
    outcomes.clear();
    ui_.allowedRangesEdit->setText(manyRanges(3));
    const std::vector<Push> pushes = settledPushes(agent);
    ASSERT_EQ(pushes.size(), 1u);
    EXPECT_EQ(pushes[0][8], manyRanges(3));
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_TRUE(outcomes[0].failed.empty());
    EXPECT_EQ(stateOfRow(model, 0), "Active");
}

// An agent that takes no key: every key is named, each with the agent's refusal.
TEST_F(FilterSyncTest, KeysTheAgentRefusesAreEachReported) {
    TestAgentProcess agent(domain_, R"({"answers":{"setRemoteConfig":false}})");
    ASSERT_TRUE(agent.ready());
    std::vector<NeritVpnFilterPushOutcome> outcomes;
    sync_->pushDone = [&](const NeritVpnFilterPushOutcome& outcome) { outcomes.push_back(outcome); };
    connectAgent();
    ASSERT_EQ(settledPushes(agent).size(), 1u);
    ASSERT_EQ(outcomes.size(), 1u);
    ASSERT_EQ(outcomes[0].failed.size(), kKeys.size());
    for (std::size_t k = 0; k < kKeys.size(); ++k) {
        EXPECT_EQ(outcomes[0].failed[k].key, kKeys[k]);
        EXPECT_EQ(outcomes[0].failed[k].why, "the agent refused it");
    }
}

std::vector<std::string> statesOf(const VpnRangeRulesModel& model) {
    std::vector<std::string> states;
    for (int row = 0; row < model.rowCount(); ++row)
        states.push_back(stateOfRow(model, row));
    return states;
}

// Two Allow rules and a Block rule through filtering off and on, both range modes, a lost
// agent and one that takes nothing: a rule reads "Active" only once the agent answered the
// push of its list and of the mode that uses it, and only while filtering is on.
TEST_F(FilterSyncTest, RulesReadActiveOnlyOnceTheAgentConfirmedTheirListInForce) {
    using States = std::vector<std::string>;
    auto agent = std::make_unique<TestAgentProcess>(domain_, R"({"answerDelayMs":100})");
    ASSERT_TRUE(agent->ready());
    const VpnRangeRulesModel& model = *ui_.rangeRulesEditor->model();
    suppressed_ = true;
    ui_.allowedRangesEdit->setText("10.1.0.0/16, 10.2.0.0/16");
    ui_.blockedRangesEdit->setText("10.9.0.0/16");
    ui_.rangeModeCombo->setCurrentIndex(1);
    suppressed_ = false;
    EXPECT_EQ(statesOf(model), (States{"Stored", "Stored", "Stored"}));

    // Filtering off: the agent holds mode 0 and no list, and the rules say so.
    connectAgent();
    EXPECT_EQ(settledPushes(*agent), std::vector<Push>{kPassThrough});
    EXPECT_EQ(statesOf(model), (States{"Stored", "Stored", "Stored"}));

    // Checked: on its way at once, "Active" no sooner than the agent took the mode and the
    // list (in this push or an earlier one).
    std::vector<std::pair<std::string, std::string>> heard;
    const auto watchUntilSettled = [&](const std::string& listKey, const std::string& list, const std::string& mode) {
        const std::size_t before = heard.size();
        const auto drain = [&] {
            for (std::string line; !(line = agent->nextLine(3ms)).empty();)
                heard.push_back(parseCall(line));
        };
        const auto took = [&](const std::string& key, const std::string& value) {
            return std::find(heard.begin(), heard.end(), std::make_pair(key, value)) != heard.end();
        };
        ka::ipc::test::pumpUntil(
            loop_,
            [&] {
                drain();
                for (const std::string& state : statesOf(model))
                    if (state == "Active" && (!took("vpn/range_mode", mode) || !took(listKey, list)))
                        ADD_FAILURE() << "\"Active\" before the agent took " << listKey << " in mode " << mode;
                return !sync_->isPushRunning() && !sync_->isPushPending() && heard.size() >= before + kKeys.size();
            },
            30s);
    };
    setChecked(ui_.filteringActiveCheck, true);
    EXPECT_EQ(statesOf(model), (States{"Sending", "Sending", "Stored"}));
    watchUntilSettled("vpn/allowed_ranges", "10.1.0.0/16, 10.2.0.0/16", "1");
    EXPECT_EQ(statesOf(model), (States{"Active", "Active", "Stored"}));

    // "Block Only listed": the Allow rules stop applying at once, the Block rule once taken.
    ui_.rangeModeCombo->setCurrentIndex(2);
    EXPECT_EQ(statesOf(model), (States{"Stored", "Stored", "Sending"}));
    watchUntilSettled("vpn/blocked_ranges", "10.9.0.0/16", "2");
    EXPECT_EQ(statesOf(model), (States{"Stored", "Stored", "Active"}));

    // Unchecked: nothing applies, whatever the agent still holds.
    setChecked(ui_.filteringActiveCheck, false);
    EXPECT_EQ(statesOf(model), (States{"Stored", "Stored", "Stored"}));
    EXPECT_EQ(settledPushes(*agent), std::vector<Push>{kPassThrough});
    EXPECT_EQ(statesOf(model), (States{"Stored", "Stored", "Stored"}));
    setChecked(ui_.filteringActiveCheck, true);
    EXPECT_EQ(statesOf(model), (States{"Stored", "Stored", "Sending"}));
    EXPECT_EQ(settledPushes(*agent).size(), 1u);
    EXPECT_EQ(statesOf(model), (States{"Stored", "Stored", "Active"}));

    // The agent gone: what it held is nobody's now.
    dropAgent();
    EXPECT_EQ(statesOf(model), (States{"Stored", "Stored", "Not sent"}));

    // An agent that takes no key: both lists are said not sent, in any mode.
    agent->kill(SIGKILL);
    agent->wait();
    agent = std::make_unique<TestAgentProcess>(domain_, R"({"answers":{"setRemoteConfig":false}})");
    ASSERT_TRUE(agent->ready());
    connectAgent();
    EXPECT_EQ(statesOf(model), (States{"Stored", "Stored", "Sending"}));
    ASSERT_EQ(settledPushes(*agent).size(), 1u);
    EXPECT_EQ(statesOf(model), (States{"Not sent", "Not sent", "Not sent"}));
}

// The agent's setRemoteConfig served in this process: a request of a held key is taken at
// once and answered only when the test says, after its call gave up (a late answer), as
// by an agent that takes each call and answers it seconds later; every other is answered
// "taken" at once.
class LateConfigAnswers {
public:
    using Requests = ka::ipc::RingQueue<100, std::uint64_t, std::uint32_t, KaString, KaString, KaString>;

    LateConfigAnswers(const KaString& domain, std::set<std::string> held)
        : agent_(domain, kAgentPath), held_(std::move(held)),
          requests_(agent_, ka::ipc::rpcRequestQueueName("setRemoteConfig")) {
        subscription_ = requests_.connect(
            [this](std::uint64_t id, std::uint32_t pid, const KaString&, const KaString& key, const KaString&) {
                if (held_.count(key) != 0)
                    waiting_.push_back({id, pid, key});
                else
                    respond({id, pid, key}, true);
            });
    }
    // Answers the oldest held request of the key; false when none waits.
    bool answerLate(const std::string& key, bool taken) {
        for (auto request = waiting_.begin(); request != waiting_.end(); ++request) {
            if (request->key != key)
                continue;
            const Request answered = *request;
            waiting_.erase(request);
            return respond(answered, taken);
        }
        return false;
    }

private:
    struct Request {
        std::uint64_t id;
        std::uint32_t pid;
        std::string key;
    };
    bool respond(const Request& request, bool taken) {
        ka::ipc::test::RpcResponse answers(agent_, ka::ipc::rpcResponseQueueName("setRemoteConfig", request.pid));
        return answers.push(request.id, true, "", taken);
    }

    ka::ipc::Registry agent_;
    std::set<std::string> held_;
    Requests requests_;
    Requests::Subscription subscription_;
    std::vector<Request> waiting_;
};

// An agent that takes the range mode and the block list but answers them only after their
// limit: the Block rule is neither in force nor unsent but "Unconfirmed", the push names
// both keys as unanswered and the summary says the list is not confirmed. The answers that
// come late settle it: the rule reads "Active" once both were taken, "Not sent" after a
// late refusal; the late answer to a value sent again since tells nothing.
TEST_F(FilterSyncTest, AKeyAnsweredLateIsUnconfirmedUntilItsAnswerSettlesIt) {
    using States = std::vector<std::string>;
    LateConfigAnswers agent(domain_.name(), {"vpn/range_mode", "vpn/blocked_ranges"});
    sync_->keyLimitMs = 200;
    std::vector<NeritVpnFilterPushOutcome> reports;
    std::vector<std::string> late;
    sync_->pushDone = [&](const NeritVpnFilterPushOutcome& outcome) { reports.push_back(outcome); };
    sync_->lateAnswer = [&](const KaString& key, bool taken) { late.push_back(key + (taken ? " taken" : " refused")); };
    const auto failures = [&] {
        std::vector<std::string> said;
        for (const NeritVpnFilterPushOutcome::Failure& failure : reports.back().failed)
            said.push_back(failure.key + ": " + failure.why + (failure.unanswered ? " (unanswered)" : ""));
        return said;
    };
    const auto settled = [&](std::size_t count) {
        return ka::ipc::test::pumpUntil(
            loop_, [&] { return reports.size() >= count && !sync_->isPushRunning() && !sync_->isPushPending(); });
    };
    const VpnRangeRulesModel& model = *ui_.rangeRulesEditor->model();
    const KaLabel& summary = *ui_.rangeRulesEditor->summaryLabel();
    suppressed_ = true;
    ui_.blockedRangesEdit->setText("10.9.0.0/16");
    ui_.rangeModeCombo->setCurrentIndex(2);
    setChecked(ui_.filteringActiveCheck, true);
    suppressed_ = false;
    connectAgent();
    ASSERT_TRUE(settled(1));
    EXPECT_EQ(statesOf(model), States{"Unconfirmed"});
    EXPECT_EQ(failures(), (std::vector<std::string>{"vpn/range_mode: no answer within 200 ms (unanswered)",
                                                    "vpn/blocked_ranges: no answer within 200 ms (unanswered)"}));
    // Said of the list in use only: the allow list is not applied in this mode.
    EXPECT_TRUE(
        summary.getText().endsWith("  |  Block: 1  |  The block list is not confirmed: no answer from the agent"))
        << summary.getText();
    EXPECT_EQ(summary.getText().find("did not reach"), KaString::npos) << summary.getText();

    // The mode's late answer: the list still has none.
    ASSERT_TRUE(agent.answerLate("vpn/range_mode", true));
    ASSERT_TRUE(ka::ipc::test::pumpUntil(loop_, [&] { return reports.size() == 2; }));
    EXPECT_EQ(late, std::vector<std::string>{"vpn/range_mode taken"});
    EXPECT_EQ(statesOf(model), States{"Unconfirmed"});
    EXPECT_EQ(failures(), std::vector<std::string>{"vpn/blocked_ranges: no answer within 200 ms (unanswered)"});
    ASSERT_TRUE(agent.answerLate("vpn/blocked_ranges", true));
    ASSERT_TRUE(ka::ipc::test::pumpUntil(loop_, [&] { return reports.size() == 3; }));
    EXPECT_EQ(statesOf(model), States{"Active"});
    EXPECT_TRUE(failures().empty());
    EXPECT_EQ(summary.getText().find("not confirmed"), KaString::npos) << summary.getText();

    // A late refusal of the list: not sent, whatever the agent held before.
    ui_.blockedRangesEdit->setText("10.8.0.0/16");
    ASSERT_TRUE(settled(4));
    EXPECT_EQ(statesOf(model), States{"Unconfirmed"});
    ASSERT_TRUE(agent.answerLate("vpn/range_mode", true));
    ASSERT_TRUE(agent.answerLate("vpn/blocked_ranges", false));
    ASSERT_TRUE(ka::ipc::test::pumpUntil(loop_, [&] { return reports.size() == 6; }));
    EXPECT_EQ(statesOf(model), States{"Not sent"});
    EXPECT_EQ(failures(), std::vector<std::string>{"vpn/blocked_ranges: the agent refused it"});
    EXPECT_TRUE(summary.getText().endsWith("  |  The block list did not reach the agent")) << summary.getText();

    // Sent again before the late answer came: that answer is old news.
    ui_.blockedRangesEdit->setText("10.7.0.0/16");
    ASSERT_TRUE(settled(7));
    ui_.blockedRangesEdit->setText("10.6.0.0/16");
    ASSERT_TRUE(settled(8));
    late.clear();
    ASSERT_TRUE(agent.answerLate("vpn/blocked_ranges", true)); // for 10.7.0.0/16
    ka::ipc::test::pumpFor(loop_, 300ms);
    EXPECT_TRUE(late.empty());
    EXPECT_EQ(reports.size(), 8u);
    EXPECT_EQ(statesOf(model), States{"Unconfirmed"});
}

TEST_F(FilterSyncTest, EnablingFollowsTheConnectionAndTheCheckBox) {
    struct Case {
        bool connected;
        bool active;
    };
    for (const Case c : {Case{false, false}, Case{false, true}, Case{true, false}, Case{true, true}}) {
        connected_ = c.connected;
        suppressed_ = true; // no agent here: keep the toggle from asking for pushes
        setChecked(ui_.filteringActiveCheck, c.active);
        suppressed_ = false;
        sync_->applyFormEnabling();
        const bool on = c.connected && c.active;
        const std::vector<KaWidget*> controls = {ui_.protocolCombo,
                                                 ui_.forwardModeCombo,
                                                 ui_.sourceIpEdit,
                                                 ui_.destinationIpEdit,
                                                 ui_.portMinSpin,
                                                 ui_.portMaxSpin,
                                                 ui_.routeAllTrafficCheck,
                                                 ui_.rangeModeCombo,
                                                 ui_.allowedRangesEdit,
                                                 ui_.blockedRangesEdit,
                                                 ui_.rangeRulesEditor->searchField(),
                                                 ui_.rangeRulesEditor->newAllowButton(),
                                                 ui_.rangeRulesEditor->newBlockButton(),
                                                 ui_.rangeRulesEditor->table()};
        for (KaWidget* control : controls)
            EXPECT_EQ(control->getEnable(), on) << control->className() << " " << c.connected << c.active;
        EXPECT_TRUE(ui_.filteringActiveCheck->getEnable());
        EXPECT_EQ(ui_.rangeRulesEditor->editing, on);
        EXPECT_FALSE(ui_.rangeRulesEditor->deleteButton()->getEnable()); // no current row
    }
}

TEST_F(FilterSyncTest, SwitchingEditingOffCommitsAndClosesTheOpenCell) {
    connected_ = true;
    suppressed_ = true;
    setChecked(ui_.filteringActiveCheck, true);
    suppressed_ = false;
    sync_->applyFormEnabling();
    VpnRangeRulesEditor* editor = ui_.rangeRulesEditor;
    editor->addRule_(true);
    auto* cell = dynamic_cast<KaLineEdit*>(editor->table()->editor());
    ASSERT_NE(cell, nullptr);
    cell->setText("192.168.10.12");
    EXPECT_TRUE(editor->deleteButton()->getEnable());

    connected_ = false; // the agent was dropped
    sync_->applyFormEnabling();
    EXPECT_EQ(editor->table()->editor(), nullptr);
    EXPECT_EQ(ui_.allowedRangesEdit->text(), "192.168.10.12/32");
    EXPECT_FALSE(editor->deleteButton()->getEnable());
}

} // namespace
