// Guarded cells: the exceptions their operations raise.
#include "Control/Concurrent/Strict.hpp"

namespace Control::Concurrent::Strict {

// Supplies the fixed messages of the two exceptions raised by `waitFull`: SelfDeadlock before a
// thread would block on itself, Cancelled when the token ends its wait.
const char* Cancelled::what() const noexcept {
  return "cancelled";
}

SelfDeadlock::SelfDeadlock()
    : std::logic_error("Control.Concurrent.Strict: a cell was used from inside its own update "
                       "on the same thread; the cell is empty until the update returns, so this "
                       "would wait forever") {}

} // namespace Control::Concurrent::Strict
