// Property helpers: updates refuse bad requests whole, finds and resets behave at the edges.
#include "zant/property.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <limits>

#include "zant/harness.h"

namespace {

// Turns a case's description into the suffix of its test name, because gtest accepts only letters,
// digits and underscores there; "1ofmany B on" becomes "1ofmany_B_on". The cast to unsigned char
// keeps isalnum defined for bytes above 127.
template <class Case>
std::string caseName(const ::testing::TestParamInfo<Case>& info) {
    std::string s = info.param.what;
    for (char& c : s)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return s;
}

// One switch-update case. Three elements named A, B and C start in `before`. `request` pairs
// element names with new states. `after` is the state expected whether the call succeeds or not.
// `before` and `after` must each hold three entries, since the test indexes them 0 to 2 without
// checks.
struct SwitchCase {
    const char* what;
    ISRule rule;
    std::vector<ISState> before;
    std::vector<std::pair<const char*, ISState>> request;
    int result;  // 0 or negative
    std::vector<ISState> after;
};

class SwitchUpdate : public ::testing::TestWithParam<SwitchCase> {};

TEST_P(SwitchUpdate, AppliesRuleOrChangesNothing) {
    zant::Harness h;
    const SwitchCase& c = GetParam();
    ISwitch sw[3];
    const char* names[3] = {"A", "B", "C"};
    for (int i = 0; i < 3; ++i)
        IUFillSwitch(&sw[i], names[i], names[i], c.before[static_cast<std::size_t>(i)]);
    ISwitchVectorProperty v;
    IUFillSwitchVector(&v, sw, 3, "dev", "S", "S", "g", IP_RW, c.rule, 0, STATE_IDLE);
    std::vector<ISState> states;
    std::vector<char*> reqNames;
    // The two arrays are filled side by side, so states[i] goes with reqNames[i]; the const_cast
    // only matches the char* parameter type of the update call.
    for (auto& r : c.request) {
        reqNames.push_back(const_cast<char*>(r.first));
        states.push_back(r.second);
    }
    const int rc = IUUpdateSwitch(&v, states.data(), reqNames.data(), static_cast<int>(states.size()));
    // Only the sign is checked, so any negative code counts as a refusal.
    if (c.result == 0)
        EXPECT_EQ(rc, 0) << c.what;
    else
        EXPECT_LT(rc, 0) << c.what;
    // After a refusal each element must still hold its `before` state: a request is applied whole
    // or not at all.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(sw[i].s, c.after[static_cast<std::size_t>(i)]) << c.what << " element " << i;
}

constexpr ISState ON = SWITCH_ON, OFF = SWITCH_OFF;

// "1ofmany two on" asks for B and C in a one-of-many vector and is refused, so A stays on.
// "1ofmany other off" turns off B, which is already off; it succeeds and changes nothing. In
// "unknown element", a valid B ON is not applied because Q in the same request is unknown.
INSTANTIATE_TEST_SUITE_P(
    Rules, SwitchUpdate,
    ::testing::Values(
        SwitchCase{"1ofmany B on", ISR_1OFMANY, {ON, OFF, OFF}, {{"B", ON}}, 0, {OFF, ON, OFF}},
        SwitchCase{"1ofmany two on", ISR_1OFMANY, {ON, OFF, OFF}, {{"B", ON}, {"C", ON}}, -1, {ON, OFF, OFF}},
        SwitchCase{"1ofmany none on", ISR_1OFMANY, {ON, OFF, OFF}, {{"A", OFF}}, -1, {ON, OFF, OFF}},
        SwitchCase{"1ofmany other off", ISR_1OFMANY, {ON, OFF, OFF}, {{"B", OFF}}, 0, {ON, OFF, OFF}},
        SwitchCase{"atmost1 all off", ISR_ATMOST1, {ON, OFF, OFF}, {{"A", OFF}}, 0, {OFF, OFF, OFF}},
        SwitchCase{
            "atmost1 two on", ISR_ATMOST1, {OFF, OFF, OFF}, {{"A", ON}, {"B", ON}}, -1, {OFF, OFF, OFF}},
        SwitchCase{"anyofmany two on", ISR_NOFMANY, {OFF, OFF, ON}, {{"A", ON}, {"B", ON}}, 0, {ON, ON, ON}},
        SwitchCase{
            "unknown element", ISR_1OFMANY, {ON, OFF, OFF}, {{"B", ON}, {"Q", OFF}}, -1, {ON, OFF, OFF}}),
    caseName<SwitchCase>);

// One number-update case: the element `name` gets `value`, and `ok` says whether the whole
// two-element request must be accepted.
struct NumberCase {
    const char* what;
    const char* name;
    double value;
    bool ok;
};

class NumberUpdate : public ::testing::TestWithParam<NumberCase> {};

TEST_P(NumberUpdate, RefusesWholeRequestOnAnyBadValue) {
    zant::Harness h;
    const NumberCase& c = GetParam();
    INumber n[2];
    IUFillNumber(&n[0], "LO", "", "%g", 0, 10, 1, 5);
    IUFillNumber(&n[1], "FREE", "", "%g", 0, 0, 0, 5);  // min == max: no range
    INumberVectorProperty v;
    IUFillNumberVector(&v, n, 2, "dev", "N", "", "g", IP_RW, 0, STATE_IDLE);
    // The other element always gets a valid value, so a refusal must leave it alone too.
    const char* other = std::string(c.name) == "LO" ? "FREE" : "LO";
    // The tested value goes first. The other element gets 7, which fits both LO's range of 0 to 10
    // and the unbounded FREE.
    double values[2] = {c.value, 7};
    char* names[2] = {const_cast<char*>(c.name), const_cast<char*>(other)};
    const int rc = IUUpdateNumber(&v, values, names, 2);
    if (c.ok) {
        EXPECT_EQ(rc, 0) << c.what;
        EXPECT_EQ(IUFindNumber(&v, c.name)->value, c.value);
        EXPECT_EQ(IUFindNumber(&v, other)->value, 7);
    } else {
        EXPECT_LT(rc, 0) << c.what;
        // Both elements were filled with 5, so finding 5 in each shows that neither took its value
        // when the request was refused.
        EXPECT_EQ(n[0].value, 5);
        EXPECT_EQ(n[1].value, 5);
        // The range message is checked only for finite values sent to LO; the test does not pin
        // the text for NaN or for unknown names.
        if (std::string(c.name) == "LO" && std::isfinite(c.value)) {
            EXPECT_TRUE(h.sawMessage("LO is outside its range [0, 10]")) << c.what;
        }
    }
}

// 10 equals LO's maximum and is accepted, so the bound is inclusive, while 10.5 and -1 fall
// outside it. FREE has min == max, so 1e9 passes, yet NaN and infinity are refused even there.
INSTANTIATE_TEST_SUITE_P(
    Ranges, NumberUpdate,
    ::testing::Values(NumberCase{"inside", "LO", 10, true}, NumberCase{"above", "LO", 10.5, false},
                      NumberCase{"below", "LO", -1, false},
                      NumberCase{"NaN", "LO", std::numeric_limits<double>::quiet_NaN(), false},
                      NumberCase{"NaN unbounded", "FREE", std::numeric_limits<double>::quiet_NaN(), false},
                      NumberCase{"inf unbounded", "FREE", std::numeric_limits<double>::infinity(), false},
                      NumberCase{"large unbounded", "FREE", 1e9, true},
                      NumberCase{"unknown element", "NOPE", 1, false}),
    caseName<NumberCase>);

TEST(Property, FindsAndResetsAtTheEdges) {
    zant::Harness h;
    ISwitchVectorProperty empty;
    // A vector with a null element array and a count of 0: both finds must report nothing, and the
    // reset must return without touching any element.
    IUFillSwitchVector(&empty, nullptr, 0, "dev", "E", "", "g", IP_RW, ISR_ATMOST1, 0, STATE_IDLE);
    EXPECT_EQ(IUFindOnSwitchIndex(&empty), -1);
    EXPECT_EQ(IUFindOnSwitch(&empty), nullptr);
    IUResetSwitch(&empty);

    ISwitch sw[3];
    IUFillSwitch(&sw[0], "A", "", SWITCH_OFF);
    IUFillSwitch(&sw[1], "B", "", SWITCH_ON);
    IUFillSwitch(&sw[2], "C", "", SWITCH_OFF);
    ISwitchVectorProperty v;
    IUFillSwitchVector(&v, sw, 3, "dev", "S", "", "g", IP_RW, ISR_1OFMANY, 0, STATE_IDLE);
    // Only B is on, so the index is 1.
    EXPECT_EQ(IUFindOnSwitchIndex(&v), 1);
    EXPECT_EQ(IUFindSwitch(&v, "C"), &sw[2]);
    EXPECT_EQ(IUFindSwitch(&v, "D"), nullptr);
    // An owner may lower the count: elements beyond it are invisible.
    v.nsp = 1;
    // With nsp at 1, only A is searched. B's on state and B's name both go unseen, although sw[1]
    // is still on.
    EXPECT_EQ(IUFindOnSwitchIndex(&v), -1);
    EXPECT_EQ(IUFindSwitch(&v, "B"), nullptr);
    // The count is restored to 3 before the reset so that the reset reaches all three elements;
    // afterwards no switch is on.
    v.nsp = 3;
    IUResetSwitch(&v);
    EXPECT_EQ(IUFindOnSwitchIndex(&v), -1);

    IText t[1];
    IUFillText(&t[0], "T", "", "first");
    ITextVectorProperty tv;
    IUFillTextVector(&tv, t, 1, "dev", "TV", "", "g", IP_RW, 0, STATE_IDLE);
    char* texts[1] = {const_cast<char*>("second")};
    char* names[1] = {const_cast<char*>("T")};
    EXPECT_EQ(IUUpdateText(&tv, texts, names, 1), 0);
    EXPECT_STREQ(t[0].text, "second");
    char* bad[1] = {const_cast<char*>("U")};
    // "U" names no element of the vector, so the update is refused.
    EXPECT_LT(IUUpdateText(&tv, texts, bad, 1), 0);
    IUFreeTexts(t, 1);
}

}  // namespace
