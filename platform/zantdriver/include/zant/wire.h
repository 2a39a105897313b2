// The client protocol: one XML element per message, one message per line, in both directions.
// Line feeds and every other control character inside texts travel as character references.
//
// Client -> driver
//   <getp d="DEV"/>                                  ask for properties (d optional: all devices)
//   <newn d p><e n="EL">1.5</e>...</newn>            new numbers
//   <news d p><e n="EL">On|Off</e>...</news>         new switch states
//   <newt d p><e n="EL">text</e>...</newt>           new texts
//   <newb d p><e n="EL" sz="N" f=".fits">BASE64</e>...</newb>   new BLOBs (sz: decoded bytes)
//   defx / setx lines from another driver reach ISSnoopDevice when the driver asked for them
//   (IDSnoopDevice); others, and del lines, are dropped.
// Driver -> client
//   <defn|defs|deft|defl|defb d p l g pm r to st ts m> one <e n l ...>value</e> per element
//       number elements carry fm (display format), mn, mx, sp; values are plain numbers
//       pm: ro|wo|rw   r (switches): 1ofmany|atmost1|anyofmany   st: Idle|Ok|Busy|Alert
//   <setn|sets|sett|setl|setb d p st to ts m> elements with n and value only;
//       BLOB elements: <e n sz="N" f=".fits">BASE64</e>
//   <del d p ts m/>                                  delete one property (p) or the whole device
//   <msg d ts lv>text</msg>                          a message; lv: the logger's level tag if any
//   <getp d p/>                                      ask for another device's properties (snoop;
//                                                    no p: all of them)
// Attribute names: d device, p property, n element, l label, g group, pm permission, r rule,
// to time-out (s), st state, ts timestamp (UTC, ISO 8601), m message.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "zant/property.h"

namespace zant::wire {

// Longest input line accepted; longer lines are dropped with an error (no driver takes bulk
// data from clients).
constexpr std::size_t MAX_LINE = 4u << 20;

const char* stateName(IPState s);
bool parseState(const char* text, IPState& s);
const char* switchName(ISState s);  // "On" / "Off"
bool parseSwitch(const char* text, ISState& s);
const char* permName(IPerm p);
const char* ruleName(ISRule r);

// Escapes text for XML content or attribute values. Bytes that are not valid UTF-8 or not
// allowed in XML become U+FFFD, so an instrument's reply can never forge or break a message.
std::string escape(std::string_view text);
// Valid UTF-8 with every XML-forbidden character replaced by U+FFFD (no escaping).
std::string sanitize(std::string_view text);

std::string base64Encode(const void* data, std::size_t len);
// Appends the encoding to `out` (no intermediate copy: BLOBs can be large).
void base64Append(std::string& out, const void* data, std::size_t len);
// False on a malformed input (bad character or length).
bool base64Decode(std::string_view text, std::vector<unsigned char>& out);

// A number as the wire carries it: shortest text that reads back to the same double.
std::string formatNumber(double v);

}  // namespace zant::wire
