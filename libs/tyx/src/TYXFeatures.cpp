// Bounded copy of a camera's feature bytes.
#include "TYXFeatures.h"

#include <algorithm>

void TYXFeatures::GetFeatures(const std::uint8_t* bytes, int length) {
    features_.fill(0);
    if (bytes == nullptr || length <= 0) return;
    const std::size_t n = std::min(static_cast<std::size_t>(length), features_.size());
    std::copy(bytes, bytes + n, features_.begin());
}
