#pragma once
// Operations on a session's TransferState: the two logs, record lookup, failure reasons turned into
// user texts, and byte counts for people.

#include "tessary/session/transfer_state.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tessary::files {

using session::TransferDirection;
using session::TransferRecord;
using session::TransferState;
using session::TransferStatus;

// Each takes the state's lock, appends one line and releases it; the oldest lines beyond
// TransferState::kLogLimit are dropped.
void push_activity(TransferState& state, std::string text);
void push_activity_str(TransferState& state, std::string_view text);
void push_breadcrumb(TransferState& state, std::string text);
void push_breadcrumb_str(TransferState& state, std::string_view text);

// The newest record with exactly this id, or nullptr. The caller holds the lock.
TransferRecord* find_transfer(std::vector<TransferRecord>& transfers, std::string_view transfer_id);
const TransferRecord* find_transfer(const std::vector<TransferRecord>& transfers, std::string_view transfer_id);

// Inserts a new record at the front; beyond TransferState::kRecordLimit the oldest record that
// is not live is dropped (the oldest of all when every one is live). The caller holds the lock.
void insert_transfer(std::vector<TransferRecord>& transfers, TransferRecord record);

// The user text for a short failure code ("sha256-mismatch", "over-ui-cap:…", a server's own
// text, …); the code is trimmed of Unicode white space first.
std::string transfer_failure_text(std::string_view reason);

// Marks the newest record of the id Failed with the reason's text and appends
// "{Upload|Download} failed for {name}: {text}". An unknown id only gets the activity line.
void record_transfer_failure(TransferState& state, std::string_view transfer_id, std::string_view reason);

// "512 B", "1.5 KiB", "100.0 MiB", "1.0 GiB": binary units, one decimal, ties to even.
std::string format_size(std::uint64_t bytes);

}  // namespace tessary::files
