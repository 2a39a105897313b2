// Where every outgoing message goes: one lock, then standard output (wire form) and standard
// error, or a capturing sink installed by the test harness.
#pragma once
#include <functional>
#include <string>

#include "zant/event.h"

namespace zant {

using EventSink = std::function<void(const Event&)>;

// Sends one event under the output lock. Safe from any thread.
void emit(const Event& ev);
// Replaces the destination (null: standard output and standard error). Returns the old one.
EventSink setEventSink(EventSink sink);
// The wire line for an event (without the final line feed); empty for events that are not sent.
std::string toWire(const Event& ev);
// True once a write to standard output failed: the loop then ends.
bool outputBroken();
void resetOutput();
// "YYYY-MM-DDTHH:MM:SS" in UTC, now.
std::string timestampNow();
// Timestamped line on standard error (or the sink, as a Log event).
void logLine(const std::string& text);

}  // namespace zant
