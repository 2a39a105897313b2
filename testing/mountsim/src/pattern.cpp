// Command patterns shared by the dispatch table, fault rules and transcript searches.
#include "mountsim/pattern.h"

namespace mountsim {

Pattern::Pattern(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {
    if (kind_ == Kind::Regex) regex_ = std::make_shared<std::regex>(text_, std::regex::ECMAScript);
}

bool Pattern::matches(const std::string& command) const {
    switch (kind_) {
        case Kind::Exact:
            return command == text_;
        case Kind::Prefix:
            return command.compare(0, text_.size(), text_) == 0;
        case Kind::Regex:
            return std::regex_match(command, *regex_);
    }
    return false;
}

}  // namespace mountsim
