/*
 * Offers named entry points that read clipboard and diagnostics messages out of already parsed
 * JSON values and write a clipboard message as text, each handing back the JSON layer's result,
 * value or error, unchanged.
 */
#include <utility>

#include "tessary/relay/clipboard.hpp"
#include "tessary/relay/diagnostics.hpp"

namespace tessary::relay {

json::Result<ClipboardMsg> decode_clipboard_msg(const json::Value& v) { return json::read<ClipboardMsg>(v); }

json::Result<ClipboardItem> decode_clipboard_item(const json::Value& v) { return json::read<ClipboardItem>(v); }

json::Result<ClipboardFormat> decode_clipboard_format(const json::Value& v) { return json::read<ClipboardFormat>(v); }

json::Result<std::vector<ClipboardFileEntry>> decode_clipboard_file_entries(const json::Value& v) {
  return json::read<std::vector<ClipboardFileEntry>>(v);
}

json::Result<std::string> encode_clipboard_msg(const ClipboardMsg& msg) { return json::write(msg); }

// Takes the body over and keeps it alive in a local until the typed read has finished. A caller
// that still needs its document must pass a copy.
json::Result<KelnDiagMessage> deserialize_diag_message(json::Value body) {
  const json::Value held = std::move(body);
  return json::read<KelnDiagMessage>(held);
}

}  // namespace tessary::relay
