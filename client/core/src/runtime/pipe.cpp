/*
 * Builds an in-memory two-way connection from two one-way channels, each end reading the channel
 * the other writes.
 */
#include "tessary/runtime/pipe.hpp"

namespace tessary::rt {

std::pair<DuplexPipeEnd, DuplexPipeEnd> make_duplex_pipe(boost::asio::any_io_executor executor,
                                                         std::size_t buffer_size) {
  // A requested size of 0 becomes 1, so each channel is given a non-zero capacity.
  auto a_to_b = std::make_shared<detail::PipeChannel>(std::max<std::size_t>(buffer_size, 1));
  auto b_to_a = std::make_shared<detail::PipeChannel>(std::max<std::size_t>(buffer_size, 1));
  return {DuplexPipeEnd(PipeReadHalf(b_to_a, executor), PipeWriteHalf(a_to_b, executor)),
          DuplexPipeEnd(PipeReadHalf(a_to_b, executor), PipeWriteHalf(b_to_a, executor))};
}

}  // namespace tessary::rt
