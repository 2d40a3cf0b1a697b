#pragma once
// Where a sign-in stage task writes its result: the stage screen it was started from, or a form
// of the account setup shown over the running session it was started from. Every write lands
// only while that screen is still current (by identity); otherwise it is dropped.

#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "tessary/session/app_screen.hpp"

namespace tessary::broker_tasks {

// Under the screen lock: when the screen `ticket` names is still current, `decide(current)` may
// give the screen to put in its place. The replaced screen is dropped after unlocking. True when
// it replaced.
template <class Decide>
bool replace_if_current(const session::ScreenTicket& ticket, Decide&& decide) {
  std::optional<session::AppScreen> old;
  {
    std::lock_guard lock(ticket.shared->mutex());
    if (ticket.shared->generation() != ticket.generation) return false;
    std::optional<session::AppScreen> next = std::forward<Decide>(decide)(ticket.shared->screen());
    if (!next) return false;
    old.emplace(ticket.shared->replace(std::move(*next)));
  }
  return true;
}

template <class Form>
class FormSlot {
 public:
  using Member = Form session::AccountSetup::*;

  // The stage screen itself, whose variant is a Form. Taken while the screen is current; code
  // that runs under the screen lock (a form that spawns its task) reads the generation itself:
  // ScreenTicket{shared, shared->generation()}.
  static FormSlot screen(session::ScreenTicket ticket) { return FormSlot(std::move(ticket), nullptr); }
  // The form `member` of the account setup of the session screen the ticket names.
  static FormSlot account_setup(session::ScreenTicket session_ticket, Member member) {
    return FormSlot(std::move(session_ticket), member);
  }

  const session::ScreenTicket& ticket() const { return ticket_; }
  bool in_session() const { return member_ != nullptr; }

  // Runs edit(Form&) under the lock while the form is shown.
  template <class Edit>
  bool edit(Edit&& edit) const {
    if (member_ == nullptr) return ticket_.template edit<Form>(std::forward<Edit>(edit));
    return ticket_.template edit<session::SessionScreen>([&](session::SessionScreen& s) {
      if (s.record.account_setup) std::forward<Edit>(edit)((*s.record.account_setup).*member_);
    });
  }
  // Replaces the stage screen, or the session (which stops it), while it is shown.
  bool show(session::AppScreen next) const { return ticket_.show(std::move(next)); }

 private:
  FormSlot(session::ScreenTicket ticket, Member member) : ticket_(std::move(ticket)), member_(member) {}
  session::ScreenTicket ticket_;
  Member member_;
};

}  // namespace tessary::broker_tasks
