#pragma once
// One deflate stream whose pieces end with a sync flush, as an RFB server writes ZRLE blocks.

#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace tessary::rfb::testing {

class ZlibWriter {
 public:
  ZlibWriter() {
    if (deflateInit(&z_, Z_DEFAULT_COMPRESSION) != Z_OK) std::abort();
  }
  ~ZlibWriter() { deflateEnd(&z_); }
  ZlibWriter(const ZlibWriter&) = delete;
  ZlibWriter& operator=(const ZlibWriter&) = delete;

  std::vector<std::uint8_t> block(const std::vector<std::uint8_t>& raw) {
    std::vector<std::uint8_t> out(deflateBound(&z_, raw.size()) + 64);
    z_.next_in = const_cast<Bytef*>(raw.data());
    z_.avail_in = static_cast<uInt>(raw.size());
    z_.next_out = out.data();
    z_.avail_out = static_cast<uInt>(out.size());
    const int ret = deflate(&z_, Z_SYNC_FLUSH);  // Z_BUF_ERROR: nothing new to flush
    if ((ret != Z_OK && ret != Z_BUF_ERROR) || z_.avail_in != 0) std::abort();
    out.resize(out.size() - z_.avail_out);
    return out;
  }

 private:
  z_stream z_{};
};

}  // namespace tessary::rfb::testing
