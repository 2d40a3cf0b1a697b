/*
 * Builds an RfbHandle on fresh bounded queues and keeps the receiving ends of its input and
 * cut-text queues, so a test can send through the handle and then read what arrived. No connection
 * runs behind it: items stay queued until the test drains them. Draining removes them, so a second
 * call returns just what was sent in between.
 */
#pragma once
// An RfbHandle whose queues the test reads: what the view would send to the RFB sender.

#include <memory>
#include <optional>
#include <vector>

#include "tessary/rfb/client.hpp"
#include "tessary/runtime/queue.hpp"

namespace tessary::view::testing {

struct TestRfb {
  explicit TestRfb(std::uint32_t width = 1920, std::uint32_t height = 1080,
                   std::size_t input_capacity = rfb::kInputQueueSize)
      : TestRfb(rt::BoundedQueue<rfb::RfbInput>::create(input_capacity),
                rt::BoundedQueue<std::string>::create(rfb::kCutTextQueueSize),
                rt::BoundedQueue<std::string>::create(rfb::kCutTextQueueSize), width, height) {}

  std::vector<rfb::RfbInput> inputs() {
    std::vector<rfb::RfbInput> out;
    while (auto item = input_rx.try_recv()) out.push_back(std::move(*item));
    return out;
  }
  std::vector<std::string> cut_texts() {
    std::vector<std::string> out;
    while (auto item = cut_rx.try_recv()) out.push_back(std::move(*item));
    return out;
  }

  rt::Receiver<rfb::RfbInput> input_rx;
  rt::Receiver<std::string> cut_rx;
  std::shared_ptr<rfb::RfbHandle> handle;

 private:
  // The handle gets two senders and the receiver of server_cut; that queue's sender ends with this
  // parameter, so nothing feeds it. Sizes must fit 16 bits, or the handle and its framebuffer
  // disagree.
  TestRfb(std::pair<rt::Sender<rfb::RfbInput>, rt::Receiver<rfb::RfbInput>> input,
          std::pair<rt::Sender<std::string>, rt::Receiver<std::string>> cut,
          std::pair<rt::Sender<std::string>, rt::Receiver<std::string>> server_cut, std::uint32_t width,
          std::uint32_t height)
      : input_rx(std::move(input.second)), cut_rx(std::move(cut.second)) {
    handle = std::make_shared<rfb::RfbHandle>(rfb::RfbHandle{
        "test", {}, static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height),
        std::make_shared<rfb::SharedFramebuffer>(width, height), std::make_shared<rfb::PerfCounters>(),
        std::move(input.first), std::move(cut.first), std::move(server_cut.second)});
    // Set by hand, since no server announces it here.
    handle->features->extended_desktop_size = true;
  }
};

}  // namespace tessary::view::testing
