/*
 * Maps control messages to and from JSON as one tagged variant. The overloads in the inner
 * namespace describe the members of the single messages, and the one for ControlMsg joins them
 * under the type key. Reading uses that key to choose which member list applies; encoding starts
 * from the alternative held in body.
 */
#include "tessary/protocol/control.hpp"

#include "tessary/json/record.hpp"

namespace tessary::protocol {
namespace control {

// A hello missing sid, cap or ver is refused, whereas one without the two preference members still
// decodes with their defaults.
constexpr auto describe(json::Tag<ControlMsg::Hello>) {
  using H = ControlMsg::Hello;
  return json::variant_record<H>("ControlMsg::Hello", json::required("sid", &H::sid), json::required("cap", &H::cap),
                                 json::required("ver", &H::ver),
                                 json::defaulted("encoder_preference", &H::encoder_preference),
                                 json::defaulted("client_preferences", &H::client_preferences));
}

// ice_servers is left out of the written text while it equals its default, and reading such a text
// restores that default. The other defaulted members are written even when unchanged.
constexpr auto describe(json::Tag<ControlMsg::Welcome>) {
  using W = ControlMsg::Welcome;
  return json::variant_record<W>("ControlMsg::Welcome", json::required("geometry", &W::geometry),
                                 json::required("channels", &W::channels), json::defaulted("abilities", &W::abilities),
                                 json::defaulted("encoder_preference", &W::encoder_preference),
                                 json::defaulted("client_preferences", &W::client_preferences),
                                 json::defaulted("ice_servers", &W::ice_servers).omit_if_default());
}

constexpr auto describe(json::Tag<ControlMsg::Ping>) {
  using P = ControlMsg::Ping;
  return json::variant_record<P>("ControlMsg::Ping", json::required("n", &P::n), json::required("ts_us", &P::ts_us));
}

// Carries the same members as Ping, so on the wire the type tag alone tells them apart.
constexpr auto describe(json::Tag<ControlMsg::Pong>) {
  using P = ControlMsg::Pong;
  return json::variant_record<P>("ControlMsg::Pong", json::required("n", &P::n), json::required("ts_us", &P::ts_us));
}

constexpr auto describe(json::Tag<ControlMsg::Disconnect>) {
  using D = ControlMsg::Disconnect;
  return json::variant_record<D>("ControlMsg::Disconnect", json::required("reason", &D::reason));
}

}  // namespace control

// The tag may follow other members in the incoming object. On writing it comes first: a ping goes
// out as type, n, ts_us. Renaming a string here breaks peers that use the old one.
constexpr auto describe(json::Tag<ControlMsg>) {
  using M = ControlMsg;
  return json::tagged<M>("ControlMsg", "type", &M::body, json::alt<M::Hello>("hello"),
                         json::alt<M::Welcome>("welcome"), json::alt<M::Ping>("ping"), json::alt<M::Pong>("pong"),
                         json::alt<M::Disconnect>("disconnect"));
}

json::Result<ControlMsg> decode_control_msg(std::string_view payload) { return json::read<ControlMsg>(payload); }

// Takes a value parsed earlier, so its errors give a message but no position.
json::Result<ControlMsg> read_control_msg(const json::Value& v) { return json::read<ControlMsg>(v); }

json::Result<std::string> encode_control_msg(const ControlMsg& msg) { return json::write(msg); }

}  // namespace tessary::protocol
