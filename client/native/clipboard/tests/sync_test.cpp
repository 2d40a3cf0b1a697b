// The clipboard sync's cycle against a fake local clipboard: permissions and the switch, echo
// rules, caps, bad envelopes, images both ways, the file-paste hand-off and the end.

#include "../src/latin1.hpp"
#include "fixtures.hpp"
#include "sync_fixture.hpp"
#include "tessary/clipboard/image_codec.hpp"
#include "tessary/log.hpp"

#include <gtest/gtest.h>

namespace tessary::clipboard {
namespace {

using namespace testing;
using Strings = std::vector<std::string>;

TEST(ClipboardSync, WorkspaceTextIsWrittenLocallyAndNotSentBack) {
  SyncRig rig;
  rig.remote(R"({"kind":"text","bytes":"aMOpbGxv"})");
  rig.cycle();
  EXPECT_EQ(rig.clipboard.written_texts, Strings{"héllo"});
  // The poll of that cycle and the next ones read it back: it came from the workspace.
  rig.cycle();
  rig.cycle();
  EXPECT_TRUE(rig.sent().empty());
  EXPECT_TRUE(rig.cut_texts().empty());
}

TEST(ClipboardSync, PermissionsAndTheSwitchDecideEachDirection) {
  struct Case {
    const char* name;
    bool copy_out, paste_in, switch_on;
    bool writes_local, reads_local;
  };
  const Case cases[] = {
      {"both", true, true, true, true, true},
      {"copy-out only", true, false, true, true, false},
      {"paste-in only", false, true, true, false, true},
      {"switch off", true, true, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log::Capture log;
    int pastes = 0;
    SyncRig rig({c.copy_out, c.paste_in, true},
                [&](LocalClipboard&, session::FileTransferHandle&, rt::Sender<mux::Payload>&, std::uint64_t&) { ++pastes; });
    rig.services->clipboard_sync_enabled = c.switch_on;
    rig.clipboard.copy_text("local");
    rig.remote_text("remote");
    rig.remote("not json");
    ASSERT_EQ(rig.server_cut->try_send("cut"), rt::SendStatus::ok);
    rig.services->paste_files_requested = true;
    rig.cycle();
    rig.cycle();

    EXPECT_EQ(rig.clipboard.written_texts, c.writes_local ? (Strings{"remote", "cut"}) : Strings{});
    // Dropped items are not even decoded.
    EXPECT_EQ(log.contains("clipboard: bad envelope"), c.writes_local);
    EXPECT_EQ(rig.clipboard.text_reads > 0, c.reads_local);
    EXPECT_EQ(rig.clipboard.image_reads > 0, c.reads_local);
    if (c.reads_local && !c.writes_local) {
      EXPECT_EQ(rig.sent_texts(), Strings{"local"});
    }
    EXPECT_EQ(pastes, c.reads_local ? 1 : 0);
    // A request is consumed either way.
    EXPECT_FALSE(rig.services->paste_files_requested.load());
  }
}

// With the clipboard channel nothing goes by RFB cut text, which carries Latin-1 alone and which
// an RFB server takes after the channel's copy; without it (the envelope cannot go) cut text does.
TEST(ClipboardSync, EachNewLocalTextGoesOutOnceOnTheChannelAlone) {
  SyncRig rig;
  for (const char* copy : {"A", "A", "B", "A", "café"}) {
    rig.clipboard.copy_text(copy);
    rig.cycle();
  }
  EXPECT_EQ(rig.sent_texts(), (Strings{"A", "B", "A", "café"}));
  EXPECT_TRUE(rig.cut_texts().empty());
  // An empty clipboard text is never sent.
  rig.clipboard.copy_text("");
  rig.cycle();
  EXPECT_TRUE(rig.sent().empty());

  SyncRig closed;
  closed.outbound.reset();
  closed.clipboard.copy_text("Grüße");
  closed.cycle();
  EXPECT_EQ(closed.cut_texts(), Strings{"Grüße"});
}

// A paste into the remote view sends its text on the channel ahead of the stroke; the sync
// knows it as sent from here: not sent again by the poll, its echoes not written back.
TEST(ClipboardSync, APastedTextGoesOnTheChannelAndItsEchoesAreOurs) {
  const std::string text = "Ωmega paste ß €";
  SyncRig rig;
  rig.clipboard.copy_text("before");
  rig.cycle();
  (void)rig.sent_texts();
  const auto outbox = rig.services->clipboard_paste_slot.get();
  ASSERT_TRUE(outbox && *outbox);
  // Pasted before the poll has seen the copy.
  rig.clipboard.copy_text(text);
  ASSERT_TRUE((*outbox)->send_text(text));
  EXPECT_EQ(rig.sent_texts(), Strings{text});
  ASSERT_EQ(rig.server_cut->try_send("?mega paste ß ?"), rt::SendStatus::ok);
  rig.remote_text(text);
  rig.cycle();
  rig.cycle();
  EXPECT_TRUE(rig.sent().empty()) << "the poll does not send it again";
  EXPECT_TRUE(rig.cut_texts().empty());
  EXPECT_TRUE(rig.clipboard.written_texts.empty());
  EXPECT_EQ(rig.clipboard.text, text);

  // Without paste-in there is no way in; with the channel gone nothing goes.
  SyncRig copy_out_only(Grants{.copy_out = true, .paste_in = false});
  EXPECT_FALSE(copy_out_only.services->clipboard_paste_slot.get());
  rig.outbound.reset();
  EXPECT_FALSE((*outbox)->send_text("more"));
}

TEST(ClipboardSync, TheLocalClipboardIsReadEvery750Milliseconds) {
  SyncRig rig;
  rig.cycle(kCycleSleep);  // the first cycle reads at once
  EXPECT_EQ(rig.clipboard.text_reads, 1);
  for (int i = 0; i < 4; ++i) rig.cycle(kCycleSleep);  // 600 ms later
  EXPECT_EQ(rig.clipboard.text_reads, 1);
  rig.cycle(kCycleSleep);  // 750 ms
  EXPECT_EQ(rig.clipboard.text_reads, 2);
}

// The echo rules, one sequence of clipboard events per case, each followed by a whole poll cycle.
TEST(ClipboardSync, EchoRules) {
  enum class Do {
    LocalText, LocalTextAndImage, LocalImage, RemoteText, RemoteImage, CutText, RemoteAndCutText,
    RemoteTextAndImage,  // the workspace announcing a text and a picture together
    RemoteTextAndOurImage,  // the same with the picture LocalImage copies
    RemoteImageAndCutText,  // a picture from the workspace and, in the same cycle, a cut text
    Nothing,
    Later  // nothing, and the next cycle once every echo is over
  };
  struct Step {
    Do what;
    std::string text = {};
    std::string cut = {};  // RemoteAndCutText: what the cut text says, when not the same
  };
  struct Case {
    const char* rule;
    std::vector<Step> steps;
    Strings written;  // texts written into the local clipboard
    std::size_t images_written;
    Strings sent;  // channel-3 envelopes ("<png>" for an image)
    Strings cut;   // RFB cut texts
    Grants grants = {};
  };
  const Grants copy_out_only{.copy_out = true, .paste_in = false};
  const Case cases[] = {
      {"a text copied locally is sent once, also with an image beside it",
       {{Do::LocalTextAndImage, "T"}, {Do::Nothing}, {Do::Nothing}},
       {}, 0, {"T", "<png>"}, {}},
      {"a text from the workspace is not sent back",
       {{Do::RemoteText, "A"}, {Do::Nothing}, {Do::CutText, "A"}},
       {"A"}, 0, {}, {}},
      {"the workspace's copy made again after a local copy is written again",
       {{Do::RemoteText, "A"}, {Do::LocalText, "B"}, {Do::RemoteText, "A"}},
       {"A", "A"}, 0, {"B"}, {}},
      {"so is one by RFB cut text, and each copy's twin on the other path is not",
       {{Do::RemoteAndCutText, "A"}, {Do::LocalText, "B"}, {Do::CutText, "A"}, {Do::RemoteText, "A"}},
       {"A", "A"}, 0, {"B"}, {}},
      {"the other path's copy coming after a local copy does not undo it",
       {{Do::RemoteText, "A"}, {Do::LocalText, "B"}, {Do::CutText, "A"}, {Do::Nothing}},
       {"A"}, 0, {"B"}, {}},
      {"and after a local image",
       {{Do::RemoteText, "A"}, {Do::LocalImage}, {Do::RemoteText, "A"}},
       {"A", "A"}, 0, {"<png>"}, {}},
      {"a text copied again here after a picture goes out again",
       {{Do::LocalText, "T"}, {Do::LocalImage}, {Do::LocalText, "T"}},
       {}, 0, {"T", "<png>", "T"}, {}},
      {"so does a picture copied again after a text",
       {{Do::LocalImage}, {Do::LocalText, "T"}, {Do::LocalImage}, {Do::Nothing}},
       {}, 0, {"<png>", "T", "<png>"}, {}},
      {"and a picture copied again after a text from the workspace",
       {{Do::LocalImage}, {Do::RemoteText, "A"}, {Do::LocalImage}},
       {"A"}, 0, {"<png>", "<png>"}, {}},
      {"another remote text in between makes it new again",
       {{Do::RemoteText, "A"}, {Do::CutText, "B"}, {Do::RemoteText, "A"}},
       {"A", "B", "A"}, 0, {}, {}},
      {"an image from the workspace is sent back once",
       {{Do::RemoteImage}, {Do::Nothing}, {Do::Nothing}},
       {}, 1, {"<png>"}, {}},
      {"the user's own text coming back on both paths is neither written nor sent again",
       {{Do::LocalText, "C"}, {Do::RemoteAndCutText, "C"}, {Do::RemoteText, "C"}},
       {}, 0, {"C"}, {}},

      // RFB cut text is ISO-8859-1 with LF line ends; an RFB server sends "?" for the rest.
      {"a text Latin-1 cannot carry goes by the envelope alone; its cut-text form coming back is ours",
       {{Do::LocalText, "Ωmega ß €"}, {Do::CutText, "?mega ß ?"}, {Do::RemoteText, "?mega ß ?"}},
       {}, 0, {"Ωmega ß €"}, {}},
      {"so does one with CR LF line ends, which come back as LF",
       {{Do::LocalText, "one\r\ntwo\rthree"}, {Do::CutText, "one\ntwo\nthree"}},
       {}, 0, {"one\r\ntwo\rthree"}, {}},
      {"a Latin-1 text goes by the envelope alone too",
       {{Do::LocalText, "Grüße\tà bientôt"}, {Do::Nothing}},
       {}, 0, {"Grüße\tà bientôt"}, {}},
      {"the workspace's text beyond Latin-1 with its cut-text form after it, in one cycle",
       {{Do::RemoteAndCutText, "日本語", "???"}, {Do::Nothing}},
       {"日本語"}, 0, {}, {}},
      {"or in the next",
       {{Do::RemoteText, "日本語"}, {Do::CutText, "???"}, {Do::Nothing}},
       {"日本語"}, 0, {}, {}},
      {"its cut-text form first is written, then the whole text over it",
       {{Do::CutText, "???"}, {Do::RemoteText, "日本語"}, {Do::Nothing}},
       {"???", "日本語"}, 0, {}, {}},
      {"that text made again there after a copy here crosses again, its cut-text form still not",
       {{Do::RemoteAndCutText, "日本語", "???"}, {Do::LocalText, "B"}, {Do::RemoteAndCutText, "日本語", "???"}},
       {"日本語", "日本語"}, 0, {"B"}, {}},
      {"question marks copied there after another copy are a copy of their own",
       {{Do::RemoteAndCutText, "日本語", "???"}, {Do::RemoteAndCutText, "X"}, {Do::CutText, "???"}},
       {"日本語", "X", "???"}, 0, {}, {}},

      // The paths keep their own order, not each other's: a picture on the envelope path may
      // come before the cut text of the text copied here ahead of it.
      {"our text's cut-text form coming in the cycle of a picture from the workspace is still ours",
       {{Do::LocalText, "Grüße € zurück"}, {Do::RemoteImageAndCutText, "", "Grüße ? zurück"}, {Do::Nothing}},
       {}, 1, {"Grüße € zurück", "<png>"}, {}},
      {"or in the cycle after it",
       {{Do::LocalText, "Grüße € zurück"}, {Do::RemoteImage}, {Do::CutText, "Grüße ? zurück"}, {Do::Nothing}},
       {}, 1, {"Grüße € zurück", "<png>"}, {}},
      {"so is a Latin-1 text's own cut text",
       {{Do::LocalText, "Grüße"}, {Do::RemoteImageAndCutText, "", "Grüße"}, {Do::Nothing}},
       {}, 1, {"Grüße", "<png>"}, {}},
      {"as when our text came back by both paths, the envelope's first",
       {{Do::LocalText, "C"}, {Do::RemoteAndCutText, "C"}, {Do::RemoteImage}, {Do::CutText, "C"}},
       {"C"}, 1, {"C", "<png>"}, {}},
      {"once that cut text came, the same text from there after a picture is a copy of its own",
       {{Do::LocalText, "Ωmega"}, {Do::CutText, "?mega"}, {Do::RemoteImage}, {Do::CutText, "?mega"}},
       {"?mega"}, 1, {"Ωmega", "<png>"}, {}},

      // Copies sent from here are remembered until their echoes are back or a few seconds
      // have passed: a late echo of an older copy is ours, and a text is taken as the form
      // of ours only while an echo of it is due.
      {"late echoes of an older copy, on either path, never land over the newer copy",
       {{Do::LocalText, "ΩaN"}, {Do::LocalText, "ΩbN"}, {Do::RemoteAndCutText, "ΩaN", "?aN"}, {Do::CutText, "?bN"},
        {Do::Nothing}},
       {}, 0, {"ΩaN", "ΩbN"}, {}},
      {"nor that older copy's form from a server that read it as ISO-8859-1",
       {{Do::LocalText, "ΩaN"}, {Do::LocalText, "ΩbN"}, {Do::RemoteText, "?aN"}, {Do::Nothing}},
       {}, 0, {"ΩaN", "ΩbN"}, {}},
      {"once the echoes are over, our text's question marks copied there cross",
       {{Do::LocalText, "Ωmega"}, {Do::CutText, "?mega"}, {Do::Later}, {Do::RemoteAndCutText, "?mega"}, {Do::Nothing}},
       {"?mega"}, 0, {"Ωmega"}, {}},
      {"so do its LF line ends",
       {{Do::LocalText, "one\r\ntwo"}, {Do::Later}, {Do::RemoteAndCutText, "one\ntwo"}, {Do::Nothing}},
       {"one\ntwo"}, 0, {"one\r\ntwo"}, {}},
      {"but cut text alone announcing them again, however late, is never a better copy",
       {{Do::LocalText, "Ωmega"}, {Do::CutText, "?mega"}, {Do::Later}, {Do::CutText, "?mega"}, {Do::Later},
        {Do::CutText, "?mega"}},
       {}, 0, {"Ωmega"}, {}},

      // x11vnc sends the selection's UTF-8 bytes as cut text, which reads as one character a byte.
      {"an RFB server's cut text of our text's UTF-8 bytes is ours, and never a better copy",
       {{Do::LocalText, "café"}, {Do::CutText, "caf\xC3\x83\xC2\xA9"}, {Do::Later}, {Do::CutText, "caf\xC3\x83\xC2\xA9"}},
       {}, 0, {"café"}, {}},
      {"nor after the workspace's own text",
       {{Do::RemoteText, "Ωx"}, {Do::CutText, "\xC3\x8E\xC2\xA9x"}, {Do::Nothing}},
       {"Ωx"}, 0, {}, {}},

      {"a picture sent from here is not sent back when the workspace announces it again beside a text",
       {{Do::LocalImage}, {Do::RemoteTextAndOurImage, "A"}, {Do::Nothing}, {Do::RemoteTextAndOurImage, "A"}, {Do::Nothing}},
       {"A", "A"}, 2, {"<png>"}, {}},
      {"a picture from the workspace beside a text goes back once, and not when announced again",
       {{Do::RemoteTextAndImage, "A"}, {Do::Nothing}, {Do::RemoteTextAndImage, "A"}, {Do::Nothing}},
       {"A", "A"}, 2, {"<png>"}, {}},
      {"but it goes again when copied here again after a text",
       {{Do::LocalImage}, {Do::RemoteTextAndOurImage, "A"}, {Do::LocalText, "T"}, {Do::LocalImage}},
       {"A"}, 1, {"<png>", "T", "<png>"}, {}},

      // Without paste-in the local clipboard is never read: a copy here is not seen.
      {"copy-out only: the workspace's copy made again after one here is written again",
       {{Do::RemoteText, "A"}, {Do::LocalText, "B"}, {Do::RemoteText, "A"}},
       {"A", "A"}, 0, {}, {}, copy_out_only},
      {"copy-out only: each copy's twin on the other path is still not",
       {{Do::RemoteAndCutText, "A"}, {Do::LocalText, "B"}, {Do::CutText, "A"}, {Do::RemoteText, "A"}},
       {"A", "A"}, 0, {}, {}, copy_out_only},
      {"copy-out only: nor the cut-text form of one beyond Latin-1",
       {{Do::RemoteText, "Ωmega"}, {Do::CutText, "?mega"}},
       {"Ωmega"}, 0, {}, {}, copy_out_only},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule);
    SyncRig rig(c.grants);
    for (const Step& step : c.steps) {
      switch (step.what) {
        case Do::LocalText: rig.clipboard.copy_text(step.text); break;
        case Do::LocalTextAndImage: rig.clipboard.copy_text_and_image(step.text, gradient(4, 4)); break;
        case Do::LocalImage: rig.clipboard.copy_image(gradient(4, 4, 7)); break;
        case Do::RemoteText: rig.remote_text(step.text); break;
        case Do::RemoteImage: rig.remote_png(png_of(gradient(2, 2))); break;
        case Do::CutText: ASSERT_EQ(rig.server_cut->try_send(std::string(step.text)), rt::SendStatus::ok); break;
        case Do::RemoteAndCutText:
          rig.remote_text(step.text);
          ASSERT_EQ(rig.server_cut->try_send(std::string(step.cut.empty() ? step.text : step.cut)), rt::SendStatus::ok);
          break;
        case Do::RemoteTextAndImage:
          rig.remote_text(step.text);
          rig.remote_png(png_of(gradient(2, 2)));
          break;
        case Do::RemoteTextAndOurImage:
          rig.remote_text(step.text);
          rig.remote_png(png_of(gradient(4, 4, 7)));
          break;
        case Do::RemoteImageAndCutText:
          rig.remote_png(png_of(gradient(2, 2)));
          ASSERT_EQ(rig.server_cut->try_send(std::string(step.cut)), rt::SendStatus::ok);
          break;
        case Do::Nothing: break;
        case Do::Later: rig.cycle(kEchoWindow); break;
      }
      rig.cycle();
    }
    EXPECT_EQ(rig.clipboard.written_texts, c.written);
    EXPECT_EQ(rig.clipboard.written_images.size(), c.images_written);
    EXPECT_EQ(rig.sent_texts(), c.sent);
    EXPECT_EQ(rig.cut_texts(), c.cut);
  }
}

// Two clients of one workspace that announces each change of its clipboard to both, on both
// paths: every copy reaches the other client, nothing goes round, and a copy made again after
// another crosses again.
TEST(ClipboardSync, TwoClientsOfOneWorkspaceNeverLoop) {
  SyncRig a, b;
  SyncRig* rigs[] = {&a, &b};
  std::optional<protocol::ClipboardEnvelope> held;  // the workspace's clipboard
  int announcements = 0;
  auto announce = [&](const protocol::ClipboardEnvelope& env) {
    if (held == env) return;
    held = env;
    ++announcements;
    auto bytes = protocol::encode_clipboard_envelope(env);
    ASSERT_TRUE(bytes.ok());
    for (SyncRig* rig : rigs) {
      rig->remote(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
      if (const auto* t = std::get_if<protocol::ClipboardEnvelope::Text>(&env.body)) {
        std::vector<std::uint8_t> text;
        ASSERT_FALSE(protocol::base64_decode(t->bytes, text));
        ASSERT_EQ(rig->server_cut->try_send(std::string(text.begin(), text.end())), rt::SendStatus::ok);
      }
    }
  };
  // Until nothing moves; the count of announcements it took.
  auto settle = [&] {
    const int before = announcements;
    for (int round = 0; round < 20; ++round) {
      for (SyncRig* rig : rigs) {
        rig->cycle();
        for (const auto& env : rig->sent()) announce(env);
        for (std::string& t : rig->cut_texts())
          announce({protocol::ClipboardEnvelope::Text{protocol::base64_encode(t)}});
      }
    }
    return announcements - before;
  };
  const RgbaImage picture = gradient(4, 4, 5);
  struct Copy {
    SyncRig* on;
    std::optional<std::string> text;  // else the picture
    int announcements;
  };
  const Copy copies[] = {
      {&a, "X", 1}, {&b, "Y", 1}, {&a, "X", 1},  // X again after Y
      {&a, std::nullopt, 1}, {&b, "Z", 1}, {&a, std::nullopt, 1},  // the picture again after Z
      {&a, std::nullopt, 0},  // the same picture once more: nothing new
  };
  for (const Copy& c : copies) {
    SCOPED_TRACE(c.text.value_or("<picture>"));
    if (c.text)
      c.on->clipboard.copy_text(*c.text);
    else
      c.on->clipboard.copy_image(picture);
    // A picture goes back once from the client that had not held it: the same picture, which
    // the workspace already holds.
    EXPECT_EQ(settle(), c.announcements);
    for (SyncRig* rig : rigs) {
      if (c.text) {
        EXPECT_EQ(rig->clipboard.text, c.text);
      } else {
        ASSERT_NE(rig->clipboard.image, nullptr);
        EXPECT_EQ(*rig->clipboard.image, picture);
      }
    }
  }
}

// A workspace whose clipboard holds a text and a picture announces both on every change, a
// picture received from the client included: what the client sends back goes round once at most.
TEST(ClipboardSync, AWorkspaceAnnouncingATextAndAPictureTogetherSettles) {
  struct Case {
    const char* name;
    bool picture_from_here;  // else the workspace's own
  };
  for (const Case c : {Case{"its own picture", false}, Case{"a picture copied here", true}}) {
    SCOPED_TRACE(c.name);
    SyncRig rig;
    const std::vector<std::uint8_t> picture = png_of(gradient(6, 6, 1));
    int announcements = 0;
    auto announce = [&] {
      ++announcements;
      rig.remote_text("caption");
      rig.remote_png(picture);
    };
    if (c.picture_from_here)
      rig.clipboard.copy_image(std::get<RgbaImage>(decode_image(picture)));
    else
      announce();
    std::size_t sent = 0;
    for (int round = 0; round < 20; ++round) {
      rig.cycle();
      for (const auto& env : rig.sent()) {
        ASSERT_NE(std::get_if<protocol::ClipboardEnvelope::Png>(&env.body), nullptr);
        ++sent;
        announce();
      }
    }
    EXPECT_EQ(sent, 1u) << "the picture goes to the workspace once";
    EXPECT_LE(announcements, 2);
    ASSERT_NE(rig.clipboard.image, nullptr);
    EXPECT_EQ(*rig.clipboard.image, std::get<RgbaImage>(decode_image(picture)));
  }
}

// Mutter's order: the workspace's text comes while another window has the keyboard (the write
// is refused), a copy is made here (a text or a picture), then the window has the keyboard back.
// Wherever in the cycle the refusal and the keyboard's return fall, and whatever the clipboard
// held before, the copy made here is what both sides end with; without a copy here the
// workspace's text lands. With and without paste-in.
TEST(ClipboardSync, ARefusedWorkspaceTextNeverLandsOverACopyMadeHereAfterIt) {
  enum class Copy { none, text, picture };
  const RgbaImage before_picture = gradient(3, 3, 1), here_picture = gradient(3, 3, 2);
  for (const bool paste_in : {true, false}) {
    for (const bool picture_before : {false, true}) {
      for (const Copy copy_here : {Copy::none, Copy::text, Copy::picture}) {
        for (int refused_at = 0; refused_at < 5; ++refused_at) {
          for (int back_after = 1; back_after <= 11; ++back_after) {
            SCOPED_TRACE(::testing::Message() << "paste-in " << paste_in << ", picture before " << picture_before
                                              << ", copy here " << int(copy_here) << ", refused at " << refused_at
                                              << ", keyboard back after " << back_after << " cycles");
            SyncRig rig({.copy_out = true, .paste_in = paste_in});
            if (picture_before)
              rig.clipboard.copy_image(before_picture);
            else
              rig.clipboard.copy_text("before");
            rig.cycle(kCycleSleep);
            for (int i = 0; i < refused_at; ++i) rig.cycle(kCycleSleep);
            rig.clipboard.keyboard_away();
            rig.remote_text("there");
            rig.cycle(kCycleSleep);
            if (copy_here == Copy::text) rig.clipboard.copy_text("here");
            if (copy_here == Copy::picture) rig.clipboard.copy_image(here_picture);
            for (int i = 0; i < back_after; ++i) rig.cycle(kCycleSleep);
            rig.clipboard.keyboard_back();
            for (int i = 0; i < 12; ++i) rig.cycle(kCycleSleep);
            if (copy_here == Copy::picture) {
              ASSERT_NE(rig.clipboard.image, nullptr);
              EXPECT_EQ(*rig.clipboard.image, here_picture);
            } else {
              EXPECT_EQ(rig.clipboard.text, copy_here == Copy::text ? "here" : "there");
            }
            EXPECT_EQ(rig.clipboard.written_texts, copy_here == Copy::none ? Strings{"there"} : Strings{});
            if (paste_in) {
              Strings sent{picture_before ? "<png>" : "before"};
              if (copy_here == Copy::text) sent.push_back("here");
              if (copy_here == Copy::picture) sent.push_back("<png>");
              EXPECT_EQ(rig.sent_texts(), sent);
            }
          }
        }
      }
    }
  }
}

// A server cut text is moved from the queue and kept once, shared by both echo rules. The fake
// keeps two copies of its own: what was written and what its clipboard now holds.
TEST(ClipboardSync, AServerCutTextIsKeptOnce) {
  SyncRig rig(Grants{.copy_out = true, .paste_in = false});
  const std::size_t n = 16u << 20;
  ASSERT_EQ(rig.server_cut->try_send(std::string(n, 'A')), rt::SendStatus::ok);
  HeapWatch heap;
  rig.cycle();
  ASSERT_EQ(rig.clipboard.written_texts.size(), 1u);
  EXPECT_LT(heap.peak(), 2 * n + (1u << 20));
}

TEST(ClipboardSync, OutboundTextIsCutAtTheCapOnACharacterBoundary) {
  struct Case {
    const char* name;
    std::string text;
    std::size_t enveloped;
  };
  const Case cases[] = {
      {"at the cap", std::string(kOutboundTextCap, 'a'), kOutboundTextCap},
      {"one byte over", std::string(kOutboundTextCap + 1, 'a'), kOutboundTextCap},
      {"a two-byte character across the cap", std::string(kOutboundTextCap - 1, 'a') + "é", kOutboundTextCap - 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log::Capture log;
    SyncRig rig;
    rig.clipboard.copy_text(c.text);
    rig.cycle();
    auto sent = rig.sent_texts();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], c.text.substr(0, c.enveloped));
    // Nothing goes beside it by cut text.
    EXPECT_TRUE(rig.cut_texts().empty());
    auto events = log.with_message("clipboard: truncating outbound text");
    if (c.text.size() > kOutboundTextCap) {
      ASSERT_EQ(events.size(), 1u);
      EXPECT_EQ(*events[0].field("len"), std::to_string(c.text.size()));
      EXPECT_EQ(*events[0].field("cap"), "1048576");
      EXPECT_EQ(events[0].level, log::Level::debug);
    } else {
      EXPECT_TRUE(events.empty());
    }
  }
}

TEST(ClipboardSync, CutUtf8NeverSplitsACharacter) {
  EXPECT_EQ(cut_utf8("abc", 5), "abc");
  EXPECT_EQ(cut_utf8("ab€", 4), "ab");  // € is three bytes
  EXPECT_EQ(cut_utf8("ab€", 5), "ab€");
  EXPECT_EQ(cut_utf8("😀", 3), "");
}

// What an RFB server makes of a text for cut text (TigerVNC's Xvnc does exactly this), as the
// echo rules recognise it.
TEST(ClipboardSync, TheCutTextFormOfAText) {
  struct Case {
    const char* text;
    bool carried;     // cut text carries it as it is
    const char* form;  // what comes back, read as UTF-8
  };
  const Case cases[] = {
      {"plain", true, "plain"},
      {"Grüße ÿ\u00a0", true, "Grüße ÿ\u00a0"},
      {"Ωmega ß €", false, "?mega ß ?"},
      {"日本語", false, "???"},
      {"a\U0001F600b", false, "a?b"},  // four bytes, one character
      {"one\r\ntwo\rthree\r\r\nfour\n", false, "one\ntwo\nthree\n\nfour\n"},
      {"", true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(cut_text_carries(c.text), c.carried);
    EXPECT_TRUE(is_cut_text_form(c.form, c.text));
    const std::string longer = std::string(c.form) + "more";
    EXPECT_FALSE(is_cut_text_form(longer, c.text));
    EXPECT_TRUE(is_cut_text_form(longer, c.text, true)) << "the start of a longer text's";
    if (*c.form != 0) {
      EXPECT_FALSE(is_cut_text_form(std::string(c.form).substr(1), c.text)) << "shorter";
      EXPECT_FALSE(is_cut_text_form(std::string(c.form) + "?", c.text));
    }
  }
  EXPECT_TRUE(is_utf8_bytes_form("caf\xC3\x83\xC2\xA9", "café"));
  EXPECT_FALSE(is_utf8_bytes_form("café", "café"));
  EXPECT_FALSE(is_utf8_bytes_form("plain", "plain")) << "ASCII reads the same either way";
  EXPECT_FALSE(is_utf8_bytes_form("caf\xC3\x83\xC2\xA9!", "café"));
  EXPECT_FALSE(is_cut_text_form("Grüsse", "Grüße"));
  EXPECT_FALSE(is_cut_text_form("?", "ß")) << "ß is in Latin-1";
}

TEST(ClipboardSync, BadEnvelopesAreDroppedWithOrWithoutAnEvent) {
  struct Case {
    const char* name;
    std::string json;
    bool event;
  };
  const Case cases[] = {
      {"not JSON", "{\"kind\":", true},
      {"unknown kind", R"({"kind":"gif","bytes":""})", true},
      {"bytes missing", R"({"kind":"text"})", true},
      {"invalid base64", R"({"kind":"text","bytes":"a$=="})", false},
      {"not UTF-8", R"({"kind":"text","bytes":"/w=="})", false},
      {"image base64 invalid", R"({"kind":"png","bytes":"***"})", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log::Capture log;
    SyncRig rig;
    rig.remote(c.json);
    rig.cycle();
    EXPECT_TRUE(rig.clipboard.written_texts.empty());
    EXPECT_TRUE(rig.clipboard.written_images.empty());
    auto events = log.with_message("clipboard: bad envelope");
    EXPECT_EQ(events.size(), c.event ? 1u : 0u);
    if (c.event) {
      EXPECT_NE(events[0].field("error"), nullptr);
    }
  }
}

TEST(ClipboardSync, AFloodOfBadEnvelopesIsCutAndRateLimited) {
  log::Capture log;
  SyncRig rig;
  // A 200,000-character kind, 20 times in one cycle.
  const std::string kind(200000, 'k');
  for (int i = 0; i < 20; ++i) rig.remote(R"({"kind":")" + kind + R"(","bytes":""})");
  rig.cycle();
  auto events = log.with_message("clipboard: bad envelope");
  ASSERT_FALSE(events.empty());
  EXPECT_LT(events.size(), 20u) << "one line per envelope";
  for (const auto& e : events) {
    if (const auto* error = e.field("error")) {
      EXPECT_LE(error->size(), 1100u);
    }
  }
}

// A local clipboard that refuses every write, and a workspace that sends text after text: a few
// lines, not one per text.
TEST(ClipboardSync, WritesRefusedAgainAndAgainAreLoggedAFewTimes) {
  log::Capture log;
  SyncRig rig;
  rig.clipboard.fail_writes = true;
  for (int i = 0; i < 50; ++i) {
    rig.remote_text("text " + std::to_string(i));
    ASSERT_EQ(rig.server_cut->try_send("cut " + std::to_string(i)), rt::SendStatus::ok);
    rig.cycle(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(log.with_message("clipboard: set_text failed").size(), 5u);
  EXPECT_EQ(log.with_message("clipboard: set_text (rfb) failed").size(), 5u);
}

TEST(ClipboardSync, AFailedWriteChangesNothing) {
  log::Capture log;
  SyncRig rig;
  rig.clipboard.fail_writes = true;
  rig.remote_text("A");
  rig.remote_png(png_of(gradient(2, 2)));
  ASSERT_EQ(rig.server_cut->try_send("B"), rt::SendStatus::ok);
  rig.cycle();
  EXPECT_EQ(*log.with_message("clipboard: set_text failed").at(0).field("error"), "denied");
  EXPECT_EQ(log.with_message("clipboard: set_image failed").size(), 1u);
  EXPECT_EQ(log.with_message("clipboard: set_text (rfb) failed").size(), 1u);
  // Not remembered: the same text is tried again once the clipboard works.
  rig.clipboard.fail_writes = false;
  rig.remote_text("A");
  rig.cycle();
  EXPECT_EQ(rig.clipboard.written_texts, Strings{"A"});
}

// A Wayland compositor takes the clipboard only from the window with the keyboard: a workspace
// text refused meanwhile is written once the clipboard takes it, unless a newer copy came.
TEST(ClipboardSync, AWorkspaceTextTheClipboardRefusedIsWrittenOnceItIsTaken) {
  struct Case {
    const char* name;
    std::optional<std::string> copied_here, sent_next;  // while refused
    Strings written, sent;
  };
  const Case cases[] = {
      {"written when taken, not sent back", std::nullopt, std::nullopt, {"A"}, {}},
      {"a copy here meanwhile is newer", "C", std::nullopt, {}, {"C"}},
      {"so is the workspace's next text", std::nullopt, "B", {"B"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SyncRig rig;
    rig.clipboard.fail_writes = true;
    rig.remote_text("A");
    rig.cycle();
    rig.cycle();
    if (c.copied_here) rig.clipboard.copy_text(*c.copied_here);
    if (c.sent_next) rig.remote_text(*c.sent_next);
    rig.cycle();
    rig.clipboard.fail_writes = false;
    rig.cycle();
    rig.cycle();
    EXPECT_EQ(rig.clipboard.written_texts, c.written);
    EXPECT_EQ(rig.sent_texts(), c.sent);
  }
}

TEST(ClipboardSync, WorkspaceImagesAreDecodedAndCapped) {
  log::Capture log;
  SyncRig rig;
  const RgbaImage img = gradient(30, 20);
  rig.remote_png(png_of(img));
  rig.cycle();
  ASSERT_EQ(rig.clipboard.written_images.size(), 1u);
  EXPECT_EQ(rig.clipboard.written_images[0], img);
  rig.cycle();
  EXPECT_EQ(rig.sent_texts(), Strings{"<png>"}) << "not remembered: read back and sent once";
  rig.cycle();
  EXPECT_TRUE(rig.sent().empty());

  // A JPEG in a "png" envelope is an image too.
  rig.remote_png(make_flat_jpeg(8, 8, 9, 9, 9));
  rig.cycle();
  ASSERT_EQ(rig.clipboard.written_images.size(), 2u);
  EXPECT_EQ(rig.clipboard.written_images[1].width, 8u);

  // A header claiming 60,000 x 60,000 is refused before any pixel buffer.
  HeapWatch heap;
  rig.remote_png(png_claiming(60000, 60000));
  rig.cycle();
  EXPECT_LT(heap.peak(), 1u << 20);
  EXPECT_EQ(rig.clipboard.written_images.size(), 2u);
  auto events = log.with_message("clipboard: png decode failed");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(*events[0].field("error"), "image of 60000x60000 is over the limit");
}

TEST(ClipboardSync, LocalImagesGoOutAsPngOncePerChange) {
  SyncRig rig;
  const RgbaImage img = gradient(40, 10, 3);
  rig.clipboard.copy_image(img);
  rig.cycle();
  auto sent = rig.sent();
  ASSERT_EQ(sent.size(), 1u);
  const auto* png = std::get_if<protocol::ClipboardEnvelope::Png>(&sent[0].body);
  ASSERT_NE(png, nullptr);
  std::vector<std::uint8_t> bytes;
  ASSERT_FALSE(protocol::base64_decode(png->bytes, bytes));
  auto back = decode_image(bytes);
  ASSERT_EQ(back.index(), 0u);
  EXPECT_EQ(std::get<RgbaImage>(back), img);

  rig.cycle();
  EXPECT_TRUE(rig.sent().empty());
  // Too few bytes for the size it claims: skipped without a word.
  RgbaImage broken = gradient(8, 8);
  broken.rgba.resize(10);
  rig.clipboard.copy_image(broken);
  rig.cycle();
  EXPECT_TRUE(rig.sent().empty());
}

TEST(ClipboardSync, AnImageOverTheCapIsReportedAtEveryPollButReadOnceWhenChangesAreKnown) {
  for (bool tracks : {false, true}) {
    SCOPED_TRACE(tracks ? "owner-change notices" : "no notices");
    log::Capture log;
    SyncRig rig;
    rig.clipboard.tracks_generation = tracks;
    rig.clipboard.copy_image(noise(600, 600));  // about 1.4 MB as PNG
    for (int i = 0; i < 3; ++i) rig.cycle();
    auto events = log.with_message("clipboard: dropping outbound image (over cap)");
    ASSERT_EQ(events.size(), 3u);
    EXPECT_GT(std::stoul(*events[0].field("len")), kOutboundPngCap);
    EXPECT_EQ(*events[2].field("len"), *events[0].field("len"));
    EXPECT_EQ(*events[0].field("cap"), "1048576");
    EXPECT_TRUE(rig.sent().empty());
    EXPECT_EQ(rig.clipboard.image_reads, tracks ? 1 : 3);
    // A change is read at once.
    rig.clipboard.copy_image(gradient(4, 4));
    rig.cycle();
    EXPECT_EQ(rig.sent_texts(), Strings{"<png>"});
  }
}

TEST(ClipboardSync, FilePasteRunsOnlyWithUploadsAndCountsOnTheSession) {
  std::vector<std::uint64_t> sequences;
  auto paste = [&](LocalClipboard&, session::FileTransferHandle&, rt::Sender<mux::Payload>&, std::uint64_t& seq) {
    sequences.push_back(++seq);
  };
  SyncRig with({true, true, true}, paste);
  with.services->paste_files_requested = true;
  with.cycle(kCycleSleep);
  with.cycle(kCycleSleep);  // one request, one paste
  with.services->paste_files_requested = true;
  with.cycle(kCycleSleep);
  EXPECT_EQ(sequences, (std::vector<std::uint64_t>{1, 2}));

  SyncRig without({true, true, false}, paste);
  without.services->paste_files_requested = true;
  without.cycle();
  EXPECT_EQ(sequences.size(), 2u);
  EXPECT_FALSE(without.services->paste_files_requested.load());
}

TEST(ClipboardSync, FinishesWhenTheSessionStopsOrChannelThreeCloses) {
  SyncRig stop;
  EXPECT_FALSE(stop.sync->finished());
  stop.services->session_stopped = true;
  EXPECT_TRUE(stop.sync->finished());

  SyncRig closed;
  closed.remote_text("last");
  closed.inbound.reset();
  EXPECT_FALSE(closed.sync->finished()) << "an item still waits";
  closed.cycle();
  EXPECT_EQ(closed.clipboard.written_texts, Strings{"last"});
  EXPECT_TRUE(closed.sync->finished());
}

TEST(ClipboardSync, ATaskWhoseClipboardCannotOpenWarnsAndEnds) {
  log::Capture log;
  SyncRig rig;
  auto [in_tx, in_rx] = rt::BoundedQueue<mux::Payload>::create(1);
  auto [out_tx, out_rx] = rt::BoundedQueue<mux::Payload>::create(1);
  session::ClipboardLink link{std::move(in_rx), std::move(out_tx), nullptr, std::nullopt, rig.services, true, true,
                              std::nullopt};
  clipboard_sync_task(std::move(link), [] { return Result<std::unique_ptr<LocalClipboard>>(Failure{"no display"}); },
                      rt::SystemClock::instance());
  auto events = log.with_message("clipboard: cannot open the local clipboard");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, log::Level::warn);
  EXPECT_EQ(events[0].target, "tessary");
  EXPECT_EQ(*events[0].field("error"), "no display");
}

}  // namespace
}  // namespace tessary::clipboard
