#pragma once
// Starts the broker requests the sign-in screens ask for: two-factor, the forced password
// change, the recovery questions and the password-reset steps, each writing its outcome into
// the screen (or the account setup's form) it came from while that is still shown.

#include "tessary/broker/http.hpp"
#include "tessary/runtime/runtime.hpp"
#include "tessary/signin/effects.hpp"

namespace tessary::signin {

class BrokerStageTasks final : public StageTasks {
 public:
  // The tasks run on a runtime of this object's own, so the screens can start them before the
  // application (and its runtime) exists; it stops with this object.
  explicit BrokerStageTasks(broker::HttpSettings http = {});
  void start(StageTask task, session::ScreenTicket origin, FormPlace place) override;

 private:
  broker::HttpSettings http_;
  rt::Runtime runtime_;
};

}  // namespace tessary::signin
