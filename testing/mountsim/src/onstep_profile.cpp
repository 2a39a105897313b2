// The OnStep controller as the simulator plays it, written from OnStep's command texts on top of
// the generic LX200 set: focuser checks, firmware texts, and the controller's settings, which it
// keeps in the shared model.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "mountsim/profiles.h"

namespace mountsim {

namespace {

// OnStep's one-byte answers, sent without a trailing '#'.
const Reply ACCEPT = Reply::text("1");
const Reply REFUSE = Reply::text("0");

Reply noReply() {
    return Reply::none();
}

// A command is refused when it starts with any prefix the test listed in onStep.refused; with no
// prefixes listed, nothing is refused.
bool refused(const std::string& command, const MountModel& m) {
    for (const auto& prefix : m.onStep.refused)
        if (command.compare(0, prefix.size(), prefix) == 0) return true;
    return false;
}

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// The output goes through a 96-byte buffer, so text longer than 95 characters is cut.
std::string format(const char* fmt, ...) {
    char buf[96];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, args);
    va_end(args);
    return buf;
}

// The number between a command's `prefixLength` leading bytes and its '#'.
int number(const std::string& command, std::size_t prefixLength) {
    // The digits run from prefixLength up to just before the final byte. For example, ":SX95,1#"
    // with prefix 6 gives substr(6, 1) = "1", so 1. Text that is not a number gives 0.
    return std::atoi(command.substr(prefixLength, command.size() - prefixLength - 1).c_str());
}

// A one-byte command that changes the model when accepted.
template <class Change>
void acknowledged(Dispatch& d, const Pattern& pattern, Change change) {
    // A refused command returns "0" and leaves the model untouched; otherwise the change runs
    // first and "1" follows.
    d.on(pattern, [change](const std::string& c, MountModel& m) {
        if (refused(c, m)) return REFUSE;
        change(c, m);
        return ACCEPT;
    });
}

// A command without a reply that changes the model.
template <class Change>
void silent(Dispatch& d, const Pattern& pattern, Change change) {
    // The change is never refused here; these commands always go silent.
    d.on(pattern, [change](const std::string& c, MountModel& m) {
        change(c, m);
        return noReply();
    });
}

// The generic handler of `sample`'s command, answering '0' when the test refuses it.
void refusable(Dispatch& d, const std::string& prefix, const std::string& sample) {
    // Finds the handler that currently answers a sample command and copies it by value, so the
    // wrapper keeps calling that copy. When nothing matches the sample, no wrapper is installed.
    const Handler* found = d.find(sample);
    if (found == nullptr) return;
    Handler generic = *found;
    d.on(Pattern::prefix(prefix),
         [generic](const std::string& c, MountModel& m) { return refused(c, m) ? REFUSE : generic(c, m); });
}

void installSetUp(Dispatch& d) {
    // Focuser presence is reported as a bare "1" or "0" with no '#'.
    d.on(":FA#",
         [](const std::string&, MountModel& m) { return Reply::text(m.onStep.focuser1 ? "1" : "0"); });
    d.on(":fA#",
         [](const std::string&, MountModel& m) { return Reply::text(m.onStep.focuser2 ? "1" : "0"); });
    d.on(":GVD#", [](const std::string&, MountModel& m) { return Reply::text(m.onStep.firmwareDate + "#"); });
    d.on(":GVT#", [](const std::string&, MountModel& m) { return Reply::text(m.onStep.firmwareTime + "#"); });
    d.on(":GVN#",
         [](const std::string&, MountModel& m) { return Reply::text(m.onStep.firmwareNumber + "#"); });
    d.on(":GVP#", [](const std::string&, MountModel& m) { return Reply::text(m.onStep.firmwareName + "#"); });
    // These wrap the generic setters so that a test can force "0" while every other reply still
    // comes from the generic code.
    refusable(d, ":Sh", ":Sh-10#");
    refusable(d, ":So", ":So89#");
    // Longitude east-positive degrees and minutes, up to and including 360 (for 0).
    d.on(Pattern::prefix(":Sg"), [](const std::string& c, MountModel& m) {
        int degrees = 0, minutes = 0;
        char tail = 0;
        // The %c must read '#' right after the minutes, so ":Sg120:30#" is accepted and ":Sg120#"
        // is refused. 360 is only allowed with 0 minutes.
        if (refused(c, m) || std::sscanf(c.c_str() + 3, "%d:%d%c", &degrees, &minutes, &tail) != 3 ||
            tail != '#' || degrees < 0 || degrees > 360 || minutes < 0 || minutes > 59 ||
            (degrees == 360 && minutes > 0))
            return REFUSE;
        // For example, 120:30 gives 120.5, and 360:00 is stored as 0.
        m.longitude = degrees == 360 ? 0 : degrees + minutes / 60.0;
        return ACCEPT;
    });
    refusable(d, ":St", ":St+45:30:00#");
}

void installSettings(Dispatch& d) {
    // The digit of ":R5#" is kept as the slew rate; no reply follows.
    silent(d, Pattern::regex(":R[0-9]#"),
           [](const std::string& c, MountModel& m) { m.onStep.slewRate = c[2] - '0'; });
    // The last accepted compensation letter replaces the earlier one and is what statusText
    // reports.
    acknowledged(d, ":To#", [](const std::string&, MountModel& m) { m.onStep.compensation = 'o'; });
    acknowledged(d, ":Tr#", [](const std::string&, MountModel& m) { m.onStep.compensation = 'r'; });
    acknowledged(d, ":Tn#", [](const std::string&, MountModel& m) { m.onStep.compensation = 'n'; });
    // The axis choice only affects the status string's 's' flag, which statusText adds when
    // compensation is on and dualAxis is false.
    acknowledged(d, ":T1#", [](const std::string&, MountModel& m) { m.onStep.dualAxis = false; });
    acknowledged(d, ":T2#", [](const std::string&, MountModel& m) { m.onStep.dualAxis = true; });
    // A running count of frequency steps that can go negative; :TR# resets it to 0.
    silent(d, ":T+#", [](const std::string&, MountModel& m) { ++m.onStep.frequencySteps; });
    silent(d, ":T-#", [](const std::string&, MountModel& m) { --m.onStep.frequencySteps; });
    silent(d, ":TR#", [](const std::string&, MountModel& m) { m.onStep.frequencySteps = 0; });
    // Any non-zero value, for example ":SX95,1#", enables the setting, and a value that is not a
    // number gives 0, which disables it.
    acknowledged(d, Pattern::prefix(":SX95,"),
                 [](const std::string& c, MountModel& m) { m.onStep.autoFlip = number(c, 6) != 0; });
    acknowledged(d, Pattern::prefix(":SX98,"),
                 [](const std::string& c, MountModel& m) { m.onStep.homePause = number(c, 6) != 0; });
    // Each accepted continue only counts up; the value after the comma is ignored.
    acknowledged(d, Pattern::prefix(":SX99,"),
                 [](const std::string&, MountModel& m) { ++m.onStep.homePauseContinues; });
    // The regex admits only W, E or B as the seventh byte, so no other side can be stored.
    acknowledged(d, Pattern::regex(":SX96,[WEB]#"),
                 [](const std::string& c, MountModel& m) { m.onStep.preferredSide = c[6]; });
    // The backlash digits start after the four-byte code; for example, ":$BD15#" stores 15.
    acknowledged(d, Pattern::prefix(":$BD"),
                 [](const std::string& c, MountModel& m) { m.onStep.backlashDec = number(c, 4); });
    acknowledged(d, Pattern::prefix(":$BR"),
                 [](const std::string& c, MountModel& m) { m.onStep.backlashRa = number(c, 4); });
    acknowledged(d, Pattern::prefix(":SXE9,"),
                 [](const std::string& c, MountModel& m) { m.onStep.meridianEast = number(c, 6); });
    acknowledged(d, Pattern::prefix(":SXEA,"),
                 [](const std::string& c, MountModel& m) { m.onStep.meridianWest = number(c, 6); });
    // Environment values arrive as whole numbers through number(), while the readings below print
    // them with one decimal.
    silent(d, Pattern::prefix(":SX9A,"),
           [](const std::string& c, MountModel& m) { m.onStep.temperature = number(c, 6); });
    silent(d, Pattern::prefix(":SX9C,"),
           [](const std::string& c, MountModel& m) { m.onStep.humidity = number(c, 6); });
    silent(d, Pattern::prefix(":SX9B,"),
           [](const std::string& c, MountModel& m) { m.onStep.pressure = number(c, 6); });
    // c[4] is the output index and the digits after the comma are its value; for example,
    // ":SXG3,12#" stores 12 in outputs[3].
    silent(d, Pattern::regex(":SXG[0-9],[0-9]+#"), [](const std::string& c, MountModel& m) {
        m.onStep.outputs[static_cast<std::size_t>(c[4] - '0')] = number(c, 6);
    });
    // Home return and reset only count how many times they were sent.
    silent(d, ":hC#", [](const std::string&, MountModel& m) { ++m.onStep.homeReturns; });
    silent(d, ":hF#", [](const std::string&, MountModel& m) { ++m.onStep.homeResets; });
    // The reticle commands come with a leading '#', which the framer keeps as noise.
    silent(d, ":B+#", [](const std::string&, MountModel& m) { ++m.onStep.reticle; });
    silent(d, ":B-#", [](const std::string&, MountModel& m) { --m.onStep.reticle; });
}

// The status string: motion, park and home, compensation, PEC, time sync, mount type, then the
// error character last.
std::string statusText(MountModel& m) {
    OnStepState& o = m.onStep;
    // A test-supplied status is returned verbatim, without the '#' that the built string gets, and
    // park polls are not used up.
    if (!o.status.empty()) return o.status;
    std::string s;
    // "n" means slewing, "N" means tracking with no park in progress, and "nN" covers everything
    // else.
    if (m.slewing)
        s += "n";
    else if (m.tracking && !m.parked && o.parkPolls == 0)
        s += "N";
    else
        s += "nN";
    // Each poll during a park uses up one count. After :hP# sets 2, the first two polls show 'I'
    // and the second sets parked, so the third shows 'P'.
    if (o.parkPolls > 0) {
        s += 'I';
        if (--o.parkPolls == 0) m.parked = true;
    } else if (o.parkFailed) {
        s += 'F';
    } else {
        s += m.parked ? 'P' : 'p';
    }
    if (o.atHome) s += 'H';
    if (o.waitingAtHome) s += 'w';
    if (o.homePause) s += 'u';
    if (o.compensation == 'o') s += 't';
    if (o.compensation == 'r') s += 'r';
    // 's' is added for any compensation other than 'n' while dualAxis is off.
    if (o.compensation != 'n' && !o.dualAxis) s += 's';
    // A space in pecRecord means nothing is added; any other character is copied in.
    if (o.pecRecord != ' ') s += o.pecRecord;
    if (o.ppsSync) s += 'S';
    // The mount type and then the error character close the string, before the '#'.
    s += o.mountType;
    s += o.error;
    return s + "#";
}

// ":hR#" and kin: the controller answers a lone '1' with no '#', or what the test asked for.
Reply unanswered(const std::string& c, const MountModel& m) {
    // The refusal check comes first, so a refused command gets "0" even when a custom reply is
    // set.
    if (refused(c, m)) return REFUSE;
    // With no custom reply the answer is "1" without '#'; a custom reply is sent exactly as given.
    return m.onStep.unansweredReply.empty() ? ACCEPT : Reply::text(m.onStep.unansweredReply);
}

template <class Read>
void reading(Dispatch& d, const Pattern& pattern, Read read) {
    // Appends the '#' terminator to each read value.
    d.on(pattern, [read](const std::string&, MountModel& m) { return Reply::text(read(m) + "#"); });
}

void installStatus(Dispatch& d) {
    // Calling this changes the model while a park is counting down, so the order of :GU# polls
    // matters.
    d.on(":GU#", [](const std::string&, MountModel& m) { return Reply::text(statusText(m)); });
    reading(d, ":Gm#", [](const MountModel& m) { return m.onStep.pierSide; });
    reading(d, ":%BD#", [](const MountModel& m) { return format("%d", m.onStep.backlashDec); });
    reading(d, ":%BR#", [](const MountModel& m) { return format("%d", m.onStep.backlashRa); });
    reading(d, ":GX90#", [](const MountModel& m) { return format("%.2f", m.onStep.guideRate); });
    reading(d, ":GX95#", [](const MountModel& m) { return std::string(m.onStep.autoFlip ? "1" : "0"); });
    reading(d, ":GX96#", [](const MountModel& m) { return std::string(1, m.onStep.preferredSide); });
    reading(d, ":GXE9#", [](const MountModel& m) { return format("%d", m.onStep.meridianEast); });
    reading(d, ":GXEA#", [](const MountModel& m) { return format("%d", m.onStep.meridianWest); });
    reading(d, ":GX9A#", [](const MountModel& m) { return format("%.1f", m.onStep.temperature); });
    reading(d, ":GX9C#", [](const MountModel& m) { return format("%.1f", m.onStep.humidity); });
    reading(d, ":GX9B#", [](const MountModel& m) { return format("%.1f", m.onStep.pressure); });
    reading(d, ":GX9E#", [](const MountModel& m) { return format("%.1f", m.onStep.dewPoint); });
    reading(d, ":GX02#", [](const MountModel& m) { return format("%.1f", m.onStep.polarErrorAlt); });
    reading(d, ":GX03#", [](const MountModel& m) { return format("%.1f", m.onStep.polarErrorAz); });
}

void installParkAndSync(Dispatch& d) {
    // Parking is finished by status polls rather than by the model's own parking flag, which
    // stopAll clears here.
    silent(d, ":hP#", [](const std::string&, MountModel& m) {
        m.stopAll();
        m.tracking = false;
        m.onStep.parkFailed = false;
        m.onStep.parkPolls = 2;
    });
    d.on(":hR#", [](const std::string& c, MountModel& m) {
        // The model changes only when the command is not refused; the reply comes from unanswered,
        // which checks the refusal again.
        if (!refused(c, m)) {
            m.parked = false;
            m.tracking = true;
        }
        return unanswered(c, m);
    });
    d.on(":hQ#", [](const std::string& c, MountModel& m) { return unanswered(c, m); });
    d.on(":Te#", [](const std::string& c, MountModel& m) {
        if (!refused(c, m)) m.tracking = true;
        return unanswered(c, m);
    });
    d.on(":Td#", [](const std::string& c, MountModel& m) {
        if (!refused(c, m)) m.tracking = false;
        return unanswered(c, m);
    });
    // Only the reply "N/A" moves the mount onto the stored target; any other sync reply is echoed
    // and the position stays the same.
    d.on(":CM#", [](const std::string&, MountModel& m) {
        if (m.onStep.syncReply == "N/A") {
            m.ra = m.targetRa;
            m.dec = m.targetDec;
        }
        return Reply::text(m.onStep.syncReply + "#");
    });
    // RA and Dec rate commands are accepted or refused but change nothing.
    acknowledged(d, Pattern::prefix(":RA"), [](const std::string&, MountModel&) {});
    acknowledged(d, Pattern::prefix(":RE"), [](const std::string&, MountModel&) {});
    // The date answers one byte here, not the generic controller's texts.
    const Handler* found = d.find(":SC01/01/21#");
    // Without a generic date handler to wrap, :SC is left as it was.
    if (found != nullptr) {
        Handler generic = *found;
        d.on(Pattern::prefix(":SC"), [generic](const std::string& c, MountModel& m) {
            if (refused(c, m)) return REFUSE;
            // Only the first byte of the generic reply decides the answer: a leading "1" gives
            // "1", and anything else gives "0".
            return generic(c, m).bytes().compare(0, 1, "1") == 0 ? ACCEPT : REFUSE;
        });
    }
}

void installAlignmentAndPec(Dispatch& d) {
    // The three counts are joined into one string; for example, max 9, current 1 and 3 stars give
    // "913#".
    reading(d, ":A?#", [](const MountModel& m) {
        return format("%d%d%d", m.onStep.alignMax, m.onStep.alignCurrent, m.onStep.alignStars);
    });
    // Choosing a star count restarts the alignment at star 1, and :A+# then counts up from there.
    acknowledged(d, Pattern::regex(":A[1-9]#"), [](const std::string& c, MountModel& m) {
        m.onStep.alignStars = c[2] - '0';
        m.onStep.alignCurrent = 1;
    });
    acknowledged(d, ":A+#", [](const std::string&, MountModel& m) { ++m.onStep.alignCurrent; });
    silent(d, ":AW#", [](const std::string&, MountModel& m) { m.onStep.alignWritten = true; });
    silent(d, ":MP#", [](const std::string&, MountModel& m) { ++m.onStep.polarRefines; });
    // The status letter is followed by a dot whenever pecIndex is set.
    reading(d, ":$QZ?#", [](const MountModel& m) {
        return std::string(1, m.onStep.pecStatus) + (m.onStep.pecIndex ? "." : "");
    });
    silent(d, ":$QZZ#", [](const std::string&, MountModel& m) { m.onStep.pecRecord = ' '; });
    silent(d, ":$QZ/#", [](const std::string&, MountModel& m) { m.onStep.pecStatus = 'R'; });
    silent(d, ":$QZ!#", [](const std::string&, MountModel& m) { m.onStep.pecRecord = 'R'; });
    silent(d, ":$QZ+#", [](const std::string&, MountModel& m) { m.onStep.pecStatus = 'P'; });
    silent(d, ":$QZ-#", [](const std::string&, MountModel& m) { m.onStep.pecStatus = 'I'; });
}

void installFocusers(Dispatch& d) {
    reading(d, ":FG#", [](const MountModel& m) { return format("%ld", m.onStep.focus1Position); });
    reading(d, ":FT#", [](const MountModel& m) { return std::string(m.onStep.focus1Moving ? "M" : "S"); });
    reading(d, ":FM#", [](const MountModel& m) { return format("%ld", m.onStep.focus1Max); });
    reading(d, ":FI#", [](const MountModel& m) { return format("%ld", m.onStep.focus1Min); });
    reading(d, ":fG#", [](const MountModel& m) { return format("%ld", m.onStep.focus2Position); });
    // The regex requires plain digits, so a sign or decimal point does not match this pattern.
    silent(d, Pattern::regex(":FS[0-9]+#"),
           [](const std::string& c, MountModel& m) { m.onStep.focus1Position = number(c, 3); });
    silent(d, Pattern::prefix(":FR"), [](const std::string& c, MountModel& m) {
        // atof stops at the '#', so ":FR-50#" moves the position back 50 steps; fractions are
        // dropped.
        m.onStep.focus1Position += static_cast<long>(std::atof(c.substr(3).c_str()));
    });
    silent(d, ":FQ#", [](const std::string&, MountModel& m) {
        m.focuserMotion = 0;
        m.focuserSpeed = 0;
        m.onStep.focus1Moving = false;
    });
    silent(d, ":FH#", [](const std::string&, MountModel& m) {
        // Home is the midpoint of the limits; for example, min 0 and max 10000 give 5000.
        m.onStep.focus1Position = (m.onStep.focus1Min + m.onStep.focus1Max) / 2;
    });
    silent(d, ":FZ#", [](const std::string&, MountModel& m) { m.onStep.focus1Position = 0; });
    // On this controller the speed digit sets the second focuser's rate.
    silent(d, Pattern::regex(":F[1-4]#"),
           [](const std::string& c, MountModel& m) { m.onStep.focus2Rate = c[2] - '0'; });
    silent(d, ":f+#", [](const std::string&, MountModel& m) { m.onStep.focus2Motion = 1; });
    silent(d, ":f-#", [](const std::string&, MountModel& m) { m.onStep.focus2Motion = -1; });
    silent(d, ":fQ#", [](const std::string&, MountModel& m) { m.onStep.focus2Motion = 0; });
    // Relative moves for the second focuser go through number(), so a value that is not a number
    // moves it by 0.
    silent(d, Pattern::prefix(":fR"),
           [](const std::string& c, MountModel& m) { m.onStep.focus2Position += number(c, 3); });
}

}  // namespace

void installLx200OnStep(Dispatch& dispatch) {
    // The generic set is installed first, so the find lookups in installSetUp and
    // installParkAndSync have its handlers to wrap.
    installLx200Generic(dispatch);
    installSetUp(dispatch);
    installSettings(dispatch);
    installStatus(dispatch);
    installParkAndSync(dispatch);
    installAlignmentAndPec(dispatch);
    installFocusers(dispatch);
}

}  // namespace mountsim
