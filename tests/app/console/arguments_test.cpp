// Argument checks of console operations: each failure names the argument.
#include <gtest/gtest.h>

#include "app/console/arguments.h"
#include "app/console/console_error.h"

namespace kestrova::app {
namespace {

// Only name is required, so a case can pass name plus one other argument and whatever is refused
// must come from that other one. The list has one field for each kind of value checked below.
const std::vector<ArgumentDefinition> kArguments = {
    required(field("name", FieldKind::Text)),
    field("count", FieldKind::Integer),
    field("rate", FieldKind::Number),
    field("on", FieldKind::Boolean),
    field("day", FieldKind::Date),
    choice("kind", {"cash", "bank"}),
    reference("parent", "things"),
    field("names", FieldKind::LocalizedNames),
    field("currency", FieldKind::Currency),
    field("codes", FieldKind::TextList),
};

// Each case is one JSON argument object checked against kArguments. Refusals are compared by their
// full text, so rewording a message in checkArguments means changing the table too.
TEST(ConsoleArguments, ChecksPresenceKindAndNames) {
  struct Case {
    const char* args;
    const char* error;  // "" when accepted
  };
  // An optional argument given as null counts as absent, while a required one given as null counts
  // as missing. The third case shows how loose some checks are: 2026-02-30 passes because only the
  // shape of the date is checked, so 2026-1-01 fails for its single-digit month. Lower-case usd
  // and an empty list pass too. 9007199254740992 is 2^53, a whole number that is still refused as
  // an integer.
  const Case cases[] = {
      {R"({"name":"a"})", ""},
      {R"({"name":"a","count":null,"kind":null})", ""},
      {R"({"name":"a","count":-3,"rate":1.5,"on":false,"day":"2026-02-30","kind":"bank",)"
       R"("parent":7,"names":{"en":"A","ar":"أ"},"currency":"usd","codes":[]})",
       ""},
      {R"({})", "Missing argument: name"},
      {R"({"name":null})", "Missing argument: name"},
      {R"({"name":5})", "Argument name must be text"},
      {R"({"name":"a","count":1.5})", "Argument count must be an integer"},
      {R"({"name":"a","count":"1"})", "Argument count must be an integer"},
      {R"({"name":"a","count":9007199254740992})", "Argument count must be an integer"},
      {R"({"name":"a","rate":"1.5"})", "Argument rate must be a number"},
      {R"({"name":"a","on":1})", "Argument on must be true or false"},
      {R"({"name":"a","day":"2026-1-01"})", "Argument day must be a date (YYYY-MM-DD)"},
      {R"({"name":"a","kind":"card"})", "Argument kind must be one of: cash, bank"},
      {R"({"name":"a","parent":0})", "Argument parent must be the id of a record of things"},
      {R"({"name":"a","names":{"en":1}})", "Argument names must be an object of language to text"},
      {R"({"name":"a","names":"A"})", "Argument names must be an object of language to text"},
      {R"({"name":"a","currency":840})", "Argument currency must be a currency code"},
      {R"({"name":"a","codes":["EUR",1]})", "Argument codes must be a list of texts"},
      {R"({"name":"a","codes":"EUR"})", "Argument codes must be a list of texts"},
      {R"({"name":"a","colour":"red"})", "Unknown argument: colour"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const Json args = Json::parse(c.args);
    if (std::string(c.error).empty()) {
      EXPECT_NO_THROW(checkArguments(args, kArguments));
      continue;
    }
    try {
      checkArguments(args, kArguments);
      // Reached only when nothing was thrown. It records a failure without leaving the loop, so
      // the remaining cases still run.
      ADD_FAILURE() << "accepted";
    } catch (const ConsoleError& error) {
      EXPECT_EQ(error.what(), std::string(c.error));
      EXPECT_EQ(error.code(), kInvalidArgumentCode);
    }
  }
}

// These values never go through checkArguments, so the readers have to find missing and mistyped
// values on their own.
TEST(ConsoleArguments, ReadersNameWhatIsMissingOrMistyped) {
  const Json values = Json::parse(R"({"name":"a","count":3,"flag":"yes","gone":null})");
  const Arguments args(values);
  EXPECT_EQ(args.text("name"), "a");
  EXPECT_EQ(args.integer("count"), 3);
  // A null reads as absent: optionalText gives no value and boolean gives its fallback. A value
  // that is present with the wrong type is different, as flag shows below: it throws instead of
  // using the fallback.
  EXPECT_EQ(args.optionalText("gone"), std::nullopt);
  EXPECT_FALSE(args.boolean("gone", false));
  // Runs one reader and returns the error text, or "no error", so that a reader that wrongly
  // succeeds shows up as a plain text mismatch.
  const auto message = [](const std::function<void()>& read) {
    try {
      read();
    } catch (const ConsoleError& error) {
      return std::string(error.what());
    }
    return std::string("no error");
  };
  EXPECT_EQ(message([&] { args.text("other"); }), "Missing argument: other");
  EXPECT_EQ(message([&] { args.integer("name"); }), "Argument name must be an integer");
  EXPECT_EQ(message([&] { args.boolean("flag", false); }), "Argument flag must be true or false");
  EXPECT_EQ(message([&] { args.number("name"); }), "Argument name must be a number");
}

}  // namespace
}  // namespace kestrova::app
