// How simulator rules and transcript searches name commands: an exact text, a prefix or a
// regular expression (matched against the whole command).
#pragma once

#include <memory>
#include <regex>
#include <string>

namespace mountsim {

class Pattern {
public:
    enum class Kind { Exact, Prefix, Regex };
    static Pattern exact(std::string text) { return Pattern(Kind::Exact, std::move(text)); }
    static Pattern prefix(std::string text) { return Pattern(Kind::Prefix, std::move(text)); }
    static Pattern regex(std::string text) { return Pattern(Kind::Regex, std::move(text)); }
    // Anything at all.
    static Pattern any() { return prefix(""); }
    // A bare string is an exact command.
    Pattern(const char* text) : Pattern(Kind::Exact, text) {}         // NOLINT: implicit on purpose
    Pattern(const std::string& text) : Pattern(Kind::Exact, text) {}  // NOLINT

    bool matches(const std::string& command) const;
    Kind kind() const { return kind_; }
    const std::string& text() const { return text_; }

private:
    Pattern(Kind kind, std::string text);
    Kind kind_;
    std::string text_;
    std::shared_ptr<std::regex> regex_;
};

}  // namespace mountsim
