/*
 * Checks how text becomes chat contacts and which source that text is taken from. The plain tests
 * pass strings to the line, domain, file and address-book parsers and compare whole contacts,
 * route included. The fixture tests run gather_chat_contacts against real files and a stub
 * exporter. The environment steers both the routes and the sources, so tests that depend on a
 * variable set or clear it through a scoped override.
 */
#include "tessary/chat/contacts.hpp"
#include "tessary/testing/env.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

namespace tessary::chat {
namespace {

using tessary::testing::ScopedEnv;
using tessary::testing::TempDir;

// An empty contact means that the line must be refused.
struct LineCase {
  const char* line;
  std::optional<ChatContact> contact;
};

TEST(ChatContacts, OneLineGivesAtMostOneContact) {
  // "@example.com" is 12 characters long, so 242 letters before it make exactly 254, the longest
  // address accepted; at255 is one letter over.
  const std::string at254 = std::string(254 - 12, 'a') + "@example.com";
  const std::string at255 = "a" + at254;
  ASSERT_EQ(at254.size(), 254u);
  const LineCase cases[] = {
      {" Ann , ANN@Example.COM ", ChatContact{"Ann", "ann@example.com", ChatRoute::External}},
      {"\u00a0Bo\u3000,\tbo@x.org", ChatContact{"Bo", "bo@x.org", ChatRoute::External}},  // Unicode blanks
      {"  Cy@X.org ", ChatContact{"cy@x.org", "cy@x.org", ChatRoute::External}},           // address only
      {" ,dee@x.org", ChatContact{"dee@x.org", "dee@x.org", ChatRoute::External}},         // blank name
      {"Ed,ed@x.org,third,fourth", ChatContact{"Ed", "ed@x.org", ChatRoute::External}},
      {"\"Fay, F\",fay@x.org", std::nullopt},  // quotes are not special: the address field is ' F"'
      {"Name,Email", std::nullopt},  // a header line
      {"", std::nullopt},
      {"Gus,", std::nullopt},
      {"Hal,hal.example.org", std::nullopt},
      {"Max,SUPPORT@Tessary.Example", ChatContact{"Max", "support@tessary.example", ChatRoute::Support}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_contact_line(c.line), c.contact) << "'" << c.line << "'";
  }
  EXPECT_TRUE(parse_contact_line("x," + at254));
  EXPECT_FALSE(parse_contact_line("x," + at255));
  // With its four blanks the field is 258 characters long, so a length check made before trimming
  // would refuse it.
  EXPECT_EQ(parse_contact_line("x,  " + at254 + "  ")->email, at254) << "the limit counts the trimmed address";
}

TEST(ChatContacts, InternalDomainsAndTheSupportDomain) {
  // The value is untidy on purpose: a leading blank, an "@", capitals and an empty item. The first
  // two cases are Internal only if the entries are normalised and the empty one does not end the
  // list.
  ScopedEnv internal("TESSARY_CHAT_INTERNAL_DOMAINS", " @Corp.Example ,,other.example");
  const struct {
    const char* email;
    ChatRoute route;
  } cases[] = {
      {"a@corp.example", ChatRoute::Internal},
      {"B@OTHER.EXAMPLE", ChatRoute::Internal},
      {"c@sub.corp.example", ChatRoute::External},  // a subdomain is not the domain
      {"d@corp.example.net", ChatRoute::External},
      {"e@xcorp.example", ChatRoute::External},
      {"f@else.example", ChatRoute::External},
      {"g@tessary.example", ChatRoute::Support},
  };
  for (const auto& c : cases) {
    const auto contact = classify_chat_contact("", c.email);
    // An assertion, because the next line dereferences the contact.
    ASSERT_TRUE(contact) << c.email;
    EXPECT_EQ(contact->route, c.route) << c.email;
  }
  {
    // Here the support domain is also listed as internal, so both rules match and their order
    // decides.
    ScopedEnv listed("TESSARY_CHAT_INTERNAL_DOMAINS", "tessary.example");
    EXPECT_EQ(classify_chat_contact("", "h@tessary.example")->route, ChatRoute::Support) << "support comes first";
  }
  // The address that was Internal under the list above is External without it, so the variable has
  // to be read afresh by each call.
  ScopedEnv unset("TESSARY_CHAT_INTERNAL_DOMAINS", std::nullopt);
  EXPECT_EQ(classify_chat_contact("", "a@corp.example")->route, ChatRoute::External);
}

TEST(ChatContacts, LinesOfAFileKeepOrderAndDuplicates) {
  // The input mixes a CRLF ending, an empty line and a last line with no ending. Ann's address
  // comes twice and stays twice, the second time with the address standing in for the name.
  const auto got = parse_chat_contacts("Ann,ann@x.org\r\nnot a contact\n\nann@x.org\nBo,bo@x.org");
  EXPECT_EQ(got, (std::vector<ChatContact>{{"Ann", "ann@x.org", ChatRoute::External},
                                           {"ann@x.org", "ann@x.org", ChatRoute::External},
                                           {"Bo", "bo@x.org", ChatRoute::External}}));
}

TEST(ChatContacts, TheAddressBookExportIsQuotedCsvWithAHeader) {
  // As the exporter writes it: every field quoted, many columns, commas, doubled quotes and a
  // line break inside fields.
  const std::string exported =
      "\"UID\",\"Full Name\",\"Family Name\",\"Nickname\",\"E-mail\",\"E-mail 2\",\"Note\"\r\n"
      "\"pas-id-1\",\"Ann Lee\",\"Lee\",\"\",\"ANN@Corp.Example\",\"ann@home.example\",\"\"\r\n"
      "\"pas-id-2\",\"Smith, \"\"Bo\"\"\",\"Smith\",\"\",\"bo@x.org\",\"\",\"line one\nline two\"\r\n"
      "\"pas-id-3\",\"No Mail\",\"\",\"\",\"\",\"second@x.org\",\"\"\r\n"
      "\"pas-id-4\",\"\",\"\",\"\",\"cy@x.org\",\"\",\"\"\r\n";
  // Four records give three contacts. The third has an address only under "E-mail 2", which is no
  // substitute for an empty "E-mail", so it is dropped; the fourth has no full name and takes its
  // address instead.
  EXPECT_EQ(parse_address_book_csv(exported),
            (std::vector<ChatContact>{{"Ann Lee", "ann@corp.example", ChatRoute::External},
                                      {"Smith, \"Bo\"", "bo@x.org", ChatRoute::External},
                                      {"cy@x.org", "cy@x.org", ChatRoute::External}}));
  // Columns are found by their header: an address under "Phone" counts for nothing. Fay's row ends
  // before the e-mail column and is skipped without losing Gus after it.
  const struct {
    const char* name;
    std::string csv;
    std::vector<ChatContact> contacts;
  } cases[] = {
      {"field names as identifiers", "FULL_NAME,EMAIL_1,EMAIL_2\nDee,dee@x.org,d2@x.org",
       {{"Dee", "dee@x.org", ChatRoute::External}}},
      {"no e-mail column", "\"Full Name\",\"Phone\"\n\"Ed\",\"ed@x.org\"", {}},
      {"a header alone", "\"Full Name\",\"E-mail\"\n", {}},
      {"nothing", "", {}},
      {"a short row", "\"Full Name\",\"Phone\",\"E-mail\"\n\"Fay\"\n\"Gus\",\"1\",\"gus@x.org\"",
       {{"Gus", "gus@x.org", ChatRoute::External}}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_address_book_csv(c.csv), c.contacts) << c.name;
}

// A stub exporter on a private PATH: it records that it ran and prints a fixed export, but only
// for the one argument the client must give it.
class ContactGathering : public ::testing::Test {
 protected:
  // The stub leaves its mark before it checks the argument, so a wrong call still counts as a run
  // but prints nothing. It prints the contact before exiting with STUB_EXIT, so a failing run has
  // good output too. Sleep is named by its full path because PATH holds only this folder, and exec
  // lets it replace the shell, leaving one process to stop.
  ContactGathering() {
    std::ofstream(bin.path() / "evolution-addressbook-export")
        << "#!/bin/sh\n"
        << "echo ran >> '" << (bin.path() / "ran").string() << "'\n"
        << "[ $# -eq 1 ] && [ \"$1\" = \"--format=csv\" ] || exit 2\n"
        << "[ -n \"$STUB_SLEEP\" ] && exec /bin/sleep \"$STUB_SLEEP\"\n"
        << "printf '\"Full Name\",\"E-mail\"\\n\"Book Person\",\"book@x.org\"\\n'\n"
        << "exit ${STUB_EXIT:-0}\n";
    // A file made by ofstream is not executable. The temporary stream above is closed at the end
    // of its statement, so the script is complete by now.
    std::filesystem::permissions(bin.path() / "evolution-addressbook-export", std::filesystem::perms::owner_all);
  }
  // The mark stays until it is removed, so a test that asks more than once has to delete it in
  // between.
  bool exporter_ran() const { return std::filesystem::exists(bin.path() / "ran"); }

  TempDir bin;
  TempDir files;
  // Must be declared after bin, whose path it reads: members are initialised in order of
  // declaration.
  ScopedEnv path{"PATH", bin.path().string()};
  ScopedEnv no_internal{"TESSARY_CHAT_INTERNAL_DOMAINS", std::nullopt};
  const std::vector<ChatContact> from_book{{"Book Person", "book@x.org", ChatRoute::External}};
};

TEST_F(ContactGathering, AReadableFileWinsAndAnUnreadableOneFallsBackToTheExporter) {
  const auto readable = files.path() / "contacts.csv";
  std::ofstream(readable) << "Ann,ann@x.org\n";
  // Readable, but without a single address: the empty result stands and the exporter is not asked.
  const auto empty = files.path() / "empty.csv";
  std::ofstream(empty) << "no contacts here\n";
  const auto latin1 = files.path() / "latin1.csv";
  // The byte E9 followed by a comma is not valid UTF-8.
  std::ofstream(latin1) << "Ren\xe9,rene@x.org\n";
  const auto fifo = files.path() / "fifo";
  // Opening a FIFO for reading normally blocks until a writer comes, so an ordinary open would
  // hang the test here.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const struct {
    const char* name;
    std::optional<std::string> path;
    std::vector<ChatContact> contacts;
    // Whether the stub must have run.
    bool exporter;
  } cases[] = {
      {"readable file", readable.string(), {{"Ann", "ann@x.org", ChatRoute::External}}, false},
      {"readable file naming nobody", empty.string(), {}, false},
      {"missing file", (files.path() / "missing.csv").string(), from_book, true},
      {"not UTF-8", latin1.string(), from_book, true},
      {"a folder", files.path().string(), from_book, true},
      {"a FIFO nobody writes", fifo.string(), from_book, true},
      {"unset", std::nullopt, from_book, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the previous case's mark; removing a file that does not exist is no error, so the
    // first pass is fine.
    std::filesystem::remove(bin.path() / "ran");
    ScopedEnv csv("TESSARY_CHAT_CONTACTS_CSV", c.path);
    EXPECT_EQ(gather_chat_contacts(), c.contacts);
    EXPECT_EQ(exporter_ran(), c.exporter);
  }
}

TEST_F(ContactGathering, AFailingSlowOrMissingExporterGivesNoContacts) {
  ScopedEnv csv("TESSARY_CHAT_CONTACTS_CSV", std::nullopt);
  {
    // The stub has already printed Book Person when it exits with 1, so the output of a failed run
    // must be discarded.
    ScopedEnv fails("STUB_EXIT", "1");
    EXPECT_TRUE(gather_chat_contacts().empty());
  }
  {
    ScopedEnv slow("STUB_SLEEP", "30");
    ContactSources sources;
    sources.exporter_timeout = std::chrono::milliseconds(200);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(gather_chat_contacts(sources).empty());
    // The bound lies far above the 200 ms time-out, to allow for a busy machine, and far below the
    // stub's 30 seconds.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5)) << "the time-out did not hold";
  }
  // PATH names only the stub's folder, so now no exporter can be found.
  std::filesystem::remove(bin.path() / "evolution-addressbook-export");
  EXPECT_TRUE(gather_chat_contacts().empty());
}

}  // namespace
}  // namespace tessary::chat
