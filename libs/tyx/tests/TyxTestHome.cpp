// Every Tyx test process looks up its home folder through the test's temporary HOME.
#include "TyxTestSupport.h"

namespace {
const bool installed = [] {
    tyx::setPasswordHomeLookup(tyxtest::homeFromTestEnvironment);
    return true;
}();
}  // namespace
