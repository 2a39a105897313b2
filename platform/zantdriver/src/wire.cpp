// Encoding helpers of the client protocol: names of states and rules, XML escaping with UTF-8
// repair, base64 and number text.
#include "zant/wire.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace zant::wire {

namespace {
// The array index equals the IPState value, which both stateName and parseState rely on.
constexpr const char* STATES[] = {"Idle", "Ok", "Busy", "Alert"};
constexpr const char REPLACEMENT[] = "\xEF\xBF\xBD";  // U+FFFD

// Length of a valid UTF-8 sequence at p (1..4), or 0 when the bytes there are not valid.
std::size_t utf8Length(const unsigned char* p, std::size_t avail, unsigned& cp) {
    // The lead byte fixes the sequence length. C0, C1 and F5 to FF are refused outright, since
    // they can only begin overlong or out-of-range sequences. For example, C3 A9 gives cp = (0x03
    // << 6) | 0x29 = 0xE9 with length 2.
    const unsigned char c = p[0];
    std::size_t len;
    if (c < 0x80) {
        cp = c;
        return 1;
    } else if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
        cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        cp = c & 0x07;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is invalid, so walk replaces only its first byte.
    if (avail < len) return 0;
    for (std::size_t i = 1; i < len; ++i) {
        if ((p[i] & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (p[i] & 0x3F);
    }
    // Overlong three- and four-byte forms and values past U+10FFFF are refused; E0 80 80 decodes
    // to 0, which is below 0x800.
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF))) return 0;
    // UTF-16 surrogate halves are not characters and may not appear in UTF-8.
    if (cp >= 0xD800 && cp <= 0xDFFF) return 0;
    return len;
}

bool xmlAllowed(unsigned cp) {
    // XML allows only tab, LF and CR below space; U+FFFE and U+FFFF are refused too, and every
    // other code point passes.
    if (cp < 0x20) return cp == 0x09 || cp == 0x0A || cp == 0x0D;
    return cp != 0xFFFE && cp != 0xFFFF;
}

// Calls out once per code point with the value and the bytes to emit. An invalid byte costs
// exactly one byte, so decoding resumes at the next byte. A valid but disallowed character gives
// up its whole length. For example, "a\xFFb" yields a, U+FFFD, b.
template <class Out>
void walk(std::string_view text, Out&& out) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t i = 0;
    while (i < text.size()) {
        unsigned cp = 0;
        std::size_t len = utf8Length(p + i, text.size() - i, cp);
        if (len == 0 || !xmlAllowed(cp)) {
            out(0xFFFD, std::string_view(REPLACEMENT, 3));
            i += len == 0 ? 1 : len;
        } else {
            out(cp, text.substr(i, len));
            i += len;
        }
    }
}
}  // namespace

const char* stateName(IPState s) {
    // Any value outside Idle..Alert is shown as Alert.
    return (s >= STATE_IDLE && s <= STATE_ALERT) ? STATES[s] : "Alert";
}

bool parseState(const char* text, IPState& s) {
    // The match is exact and case-sensitive; on failure s is left unchanged.
    for (int i = 0; i < 4; ++i)
        if (text && std::strcmp(text, STATES[i]) == 0) {
            s = static_cast<IPState>(i);
            return true;
        }
    return false;
}

const char* switchName(ISState s) {
    return s == SWITCH_ON ? "On" : "Off";
}

bool parseSwitch(const char* text, ISState& s) {
    if (!text) return false;
    if (std::strcmp(text, "On") == 0) {
        s = SWITCH_ON;
        return true;
    }
    if (std::strcmp(text, "Off") == 0) {
        s = SWITCH_OFF;
        return true;
    }
    return false;
}

const char* permName(IPerm p) {
    switch (p) {
        case IP_RO:
            return "ro";
        case IP_WO:
            return "wo";
        // Any other value, including a corrupt one, is written as rw.
        default:
            return "rw";
    }
}

const char* ruleName(ISRule r) {
    switch (r) {
        case ISR_ATMOST1:
            return "atmost1";
        case ISR_NOFMANY:
            return "anyofmany";
        // Any other rule is written as 1ofmany.
        default:
            return "1ofmany";
    }
}

// Repairs the UTF-8 and drops nothing but invalid or disallowed bytes, which become U+FFFD; markup
// characters are not escaped.
std::string sanitize(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    walk(text, [&](unsigned, std::string_view bytes) { out.append(bytes); });
    return out;
}

std::string escape(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 16);
    walk(text, [&](unsigned cp, std::string_view bytes) {
        switch (cp) {
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '&':
                out += "&amp;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&apos;";
                break;
            // Tab, LF and CR become character references, so they survive XML attribute-value
            // normalization, which would otherwise turn them into spaces.
            case '\n':
                out += "&#10;";
                break;
            case '\r':
                out += "&#13;";
                break;
            case '\t':
                out += "&#9;";
                break;
            default:
                out.append(bytes);
        }
    });
    return out;
}

std::string base64Encode(const void* data, std::size_t len) {
    std::string out;
    base64Append(out, data, len);
    return out;
}

void base64Append(std::string& out, const void* data, std::size_t len) {
    static const char table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const auto* p = static_cast<const unsigned char*>(data);
    // Sized once and written through a pointer: BLOBs of tens of megabytes pass through here.
    const std::size_t start = out.size();
    // Every started group of three bytes takes four characters: 5 bytes give (5 + 2) / 3 * 4 = 8.
    out.resize(start + (len + 2) / 3 * 4);
    char* o = &out[start];
    std::size_t i = 0;
    // Only full three-byte groups are handled here; i + 2 < len keeps the last read inside the
    // input.
    for (; i + 2 < len; i += 3) {
        const unsigned v = (p[i] << 16) | (p[i + 1] << 8) | p[i + 2];
        o[0] = table[(v >> 18) & 63];
        o[1] = table[(v >> 12) & 63];
        o[2] = table[(v >> 6) & 63];
        o[3] = table[v & 63];
        o += 4;
    }
    // A tail of one byte gives two characters plus "==", and a tail of two bytes gives three
    // characters plus "=".
    if (i < len) {
        unsigned v = p[i] << 16;
        if (i + 1 < len) v |= p[i + 1] << 8;
        o[0] = table[(v >> 18) & 63];
        o[1] = table[(v >> 12) & 63];
        o[2] = (i + 1 < len) ? table[(v >> 6) & 63] : '=';
        o[3] = '=';
    }
}

// Six bits are gathered per character and a byte is emitted whenever eight are held. Whitespace is
// skipped and '=' is counted. For example, "QQ==" gives 16 and 16, so one byte (1040 >> 4) & 0xFF
// = 65, leaving 4 bits, and the call succeeds. A lone "Q" leaves 6 bits and fails. On failure out
// keeps the bytes decoded so far.
bool base64Decode(std::string_view text, std::vector<unsigned char>& out) {
    out.clear();
    out.reserve(text.size() / 4 * 3);
    unsigned acc = 0;
    int bits = 0;
    std::size_t pad = 0;
    for (char ch : text) {
        int v;
        if (ch >= 'A' && ch <= 'Z')
            v = ch - 'A';
        else if (ch >= 'a' && ch <= 'z')
            v = ch - 'a' + 26;
        else if (ch >= '0' && ch <= '9')
            v = ch - '0' + 52;
        else if (ch == '+')
            v = 62;
        else if (ch == '/')
            v = 63;
        else if (ch == '=') {
            ++pad;
            continue;
        } else if (ch == ' ' || ch == '\n' || ch == '\r' || ch == '\t') {
            continue;
        } else {
            return false;
        }
        if (pad) return false;  // data after padding
        acc = (acc << 6) | static_cast<unsigned>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<unsigned char>((acc >> bits) & 0xFF));
        }
    }
    return pad <= 2 && bits < 6;
}

std::string formatNumber(double v) {
    // to_chars writes the shortest text that reads back as the same double, so 0.1 gives "0.1".
    // The non-finite values get fixed words because to_chars spells them its own way.
    if (!std::isfinite(v)) return std::isnan(v) ? "nan" : (v > 0 ? "inf" : "-inf");
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, res.ptr);
}

}  // namespace zant::wire
