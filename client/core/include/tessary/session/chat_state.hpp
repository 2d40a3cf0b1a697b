#pragma once
// The chat of one session: its contacts, what the user is typing, the history and the last send
// error, shared by the chat receive task and the chat window under one lock. The window draws
// the history row by row under that lock, so it is never copied whole.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tessary::session {

enum class ChatRoute { Support, Internal, External };

struct ChatContact {
  std::string name;   // trimmed; the address when no name was given
  std::string email;  // trimmed, ASCII lower case
  ChatRoute route = ChatRoute::External;
  friend bool operator==(const ChatContact&, const ChatContact&) = default;
};

struct ChatEntry {
  std::string from;
  std::string to;
  std::string text;
  bool incoming = false;
  friend bool operator==(const ChatEntry&, const ChatEntry&) = default;
};

// Every message of the session, oldest first. A peer could send messages without end, so only
// the newest ones are kept (far more than a conversation holds).
class ChatHistory {
 public:
  static constexpr std::size_t kMaxEntries = 100'000;
  static constexpr std::size_t kMaxTextBytes = std::size_t{32} << 20;

  // True when older entries had to go to make room.
  bool append(ChatEntry entry) {
    text_bytes_ += size_of(entry);
    entries_.push_back(std::move(entry));
    ++appended_;
    bool dropped = false;
    while (entries_.size() > 1 && (entries_.size() > kMaxEntries || text_bytes_ > kMaxTextBytes)) {
      text_bytes_ -= size_of(entries_.front());
      entries_.pop_front();
      dropped = true;
    }
    return dropped;
  }

  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  const ChatEntry& operator[](std::size_t i) const { return entries_[i]; }
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }
  const ChatEntry& back() const { return entries_.back(); }
  // Entries appended so far, dropped ones included: it changes exactly when a message arrives.
  std::uint64_t appended() const { return appended_; }

 private:
  static std::size_t size_of(const ChatEntry& e) { return e.from.size() + e.to.size() + e.text.size(); }

  std::deque<ChatEntry> entries_;
  std::size_t text_bytes_ = 0;
  std::uint64_t appended_ = 0;
};

struct ChatState {
  explicit ChatState(std::vector<ChatContact> list = {}) : contacts(std::move(list)) {}

  // Guards every member below; hold it briefly (the screen lock, if taken, comes first).
  mutable std::mutex mutex;
  std::vector<ChatContact> contacts;  // the built-in support contact first
  std::string compose;                // edited in place by the chat window
  ChatHistory history;
  std::optional<std::string> error;  // the last failed send, until a send succeeds
  std::size_t selected = 0;          // index into contacts
};

}  // namespace tessary::session
