// Every refusal the modules raise has its English and its Arabic text: the raise sites are read
// from the sources (the class, its code and its text as written, a name or number of the case
// standing for the parts made at run time), each is rebuilt as the error it raises and answered
// by the console's registry in English and in Arabic. The catalogues themselves hold no entry
// without both texts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "app/console/console_error.h"
#include "app/console/tables/tables.h"
#include "app/domain/catalog/catalog_error.h"
#include "app/domain/chart/chart_account_error.h"
#include "app/domain/documents/document_cutoff.h"
#include "app/domain/ledger/ledger_errors.h"
#include "app/domain/money/money_error.h"
#include "app/domain/reports/report_error.h"
#include "app/domain/store/domain_services.h"
#include "app/platform/access/business_context_store.h"
#include "app/platform/access/business_permissions.h"
#include "app/platform/settings/app_settings.h"
#include "app/platform/workspaces/account_profile.h"

namespace kestrova::app {
namespace {

namespace fs = std::filesystem;
const fs::path kRoot = KESTROVA_SOURCE_ROOT;

bool hasArabicLetter(std::string_view text) {
  // UTF-8 lead bytes 0xD8..0xDB start the letters of the Arabic block (U+0600..U+06FF).
  for (unsigned char c : text)
    if (c >= 0xD8 && c <= 0xDB)
      return true;
  return false;
}

std::string readSource(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<fs::path> sourcesOf(const std::vector<std::string>& folders) {
  std::vector<fs::path> files;
  for (const std::string& folder : folders) {
    for (const auto& entry : fs::directory_iterator(kRoot / folder)) {
      const std::string extension = entry.path().extension().string();
      if (extension == ".cpp" || extension == ".h")
        files.push_back(entry.path());
    }
  }
  return files;
}

// The constants (kName = "text") of the given sources.
std::map<std::string, std::string> constantsOf(const std::vector<fs::path>& files) {
  static const std::regex constant(R"re(\b(k\w+)\s*=\s*((?:"(?:[^"\\]|\\.)*"\s*)+);)re");
  static const std::regex literal(R"re("((?:[^"\\]|\\.)*)")re");
  std::map<std::string, std::string> constants;
  for (const fs::path& file : files) {
    const std::string source = readSource(file);
    for (std::sregex_iterator it(source.begin(), source.end(), constant), end; it != end; ++it) {
      const std::string pieces = (*it)[2];
      std::string value;
      for (std::sregex_iterator part(pieces.begin(), pieces.end(), literal), stop; part != stop;
           ++part)
        value += (*part)[1];
      constants[(*it)[1]] = value;
    }
  }
  return constants;
}

// An argument as written: its text (string literals joined, a known constant by its value, any
// other part by "7"), and whether any of it is written out (a literal or a known constant).
struct Argument {
  std::string text;
  bool written = false;
};

Argument readArgument(std::string expression, const std::map<std::string, std::string>& constants) {
  // std::string(...) around a part reads as the part itself.
  static const std::regex wrapper(R"re(std::string(?:_view)?\()re");
  expression = std::regex_replace(expression, wrapper, " ");
  static const std::regex part(R"re("((?:[^"\\]|\\.)*)"|[^"+]+)re");
  static const std::regex constant(R"re(^[\s()]*(?:[\w:]*::)?(k\w+)[\s()]*$)re");
  static const std::regex value(R"re(\w)re");
  Argument argument;
  for (std::sregex_iterator it(expression.begin(), expression.end(), part), end; it != end; ++it) {
    const std::string whole = (*it)[0];
    std::smatch named;
    if ((*it)[1].matched) {
      argument.text += (*it)[1];
      argument.written = true;
    } else if (std::regex_match(whole, named, constant) && constants.contains(named[1])) {
      argument.text += constants.at(named[1]);
      argument.written = true;
    } else if (std::regex_search(whole, value)) {
      argument.text += "7";  // a part made at run time
    }
  }
  return argument;
}

// The arguments of every call of name( ... ) in the sources, split at their top-level commas.
struct RaiseSite {
  std::string file;
  std::vector<Argument> arguments;
};

std::vector<RaiseSite> callsOf(const std::string& name, const std::vector<fs::path>& files,
                               const std::map<std::string, std::string>& constants) {
  std::vector<RaiseSite> sites;
  const std::regex call("\\b" + name + "\\(");
  for (const fs::path& file : files) {
    const std::string source = readSource(file);
    for (std::sregex_iterator it(source.begin(), source.end(), call), end; it != end; ++it) {
      size_t at = it->position() + it->length();
      int depth = 1;
      bool quoted = false;
      std::vector<std::string> pieces(1);
      for (; at < source.size() && depth > 0; ++at) {
        const char c = source[at];
        if (quoted) {
          if (c == '\\')
            pieces.back() += source[at++];
          else if (c == '"')
            quoted = false;
        } else if (c == '"') {
          quoted = true;
        } else if (c == '(') {
          ++depth;
        } else if (c == ')' && --depth == 0) {
          break;
        } else if (c == ',' && depth == 1) {
          pieces.emplace_back();
          continue;
        }
        pieces.back() += c;
      }
      // A declaration or definition (a type and a name) is no raise.
      static const std::regex declared(R"re(^\s*(?:const\s+)?[\w:]+(?:<[^>]*>)?[\s*&]+\w+\s*$)re");
      if (std::regex_match(pieces.front(), declared))
        continue;
      // condition ? "one text" : "another": a raise of each.
      static const std::regex choice(
          R"re(^[^"?]*\?\s*("(?:[^"\\]|\\.)*")\s*:\s*("(?:[^"\\]|\\.)*")\s*$)re");
      std::vector<std::vector<std::string>> alternatives = {pieces};
      std::smatch chosen;
      if (std::regex_match(pieces.front(), chosen, choice)) {
        alternatives = {pieces, pieces};
        alternatives[0].front() = chosen[1];
        alternatives[1].front() = chosen[2];
      }
      for (const auto& alternative : alternatives) {
        RaiseSite site{file.filename().string(), {}};
        for (const std::string& piece : alternative)
          site.arguments.push_back(readArgument(piece, constants));
        sites.push_back(std::move(site));
      }
    }
  }
  return sites;
}

// One kind of raise: the sources to read, the call that raises and how to rebuild its error from
// the written arguments (nullptr when the site passes on a text made elsewhere, which the helper
// calls cover).
struct RaiseKind {
  std::string call;
  std::vector<std::string> folders;
  std::function<std::unique_ptr<AppError>(const std::vector<Argument>& args)> rebuild;
};

std::unique_ptr<AppError> catalogError(const Argument& text, std::string code = {}) {
  if (!text.written)
    return nullptr;
  return std::make_unique<CatalogError>(text.text, std::move(code));
}

std::unique_ptr<AppError> codedCatalogError(const std::string& code) {
  return std::make_unique<CatalogError>("A refusal of the catalogue.", code);
}

const std::vector<RaiseKind>& raiseKinds() {
  static const std::vector<RaiseKind> kinds = {
      {"CatalogError",
       {"app/domain/catalog", "app/console/tables"},
       [](const std::vector<Argument>& args) {
         return catalogError(args[0], args.size() > 1 && args[1].written ? args[1].text : "");
       }},
      // The catalogue's helpers that raise CatalogError with the text or code they are given.
      {"fail",
       {"app/domain/catalog"},
       [](const auto& args) {
         return args[0].written ? codedCatalogError(args[0].text) : nullptr;
       }},
      {"posFailure",
       {"app/domain/catalog"},
       [](const auto& args) { return codedCatalogError(args[0].text); }},
      {"creationFailure",
       {"app/domain/catalog"},
       [](const auto& args) {
         return args[0].written
                    ? codedCatalogError("resources.product-templates.errors." + args[0].text)
                    : nullptr;
       }},
      {"rereadProduct",
       {"app/domain/catalog"},
       [](const auto& args) { return catalogError(args.back()); }},
      {"getByIdOperation",
       {"app/console/tables"},
       [](const auto& args) { return catalogError(args.back()); }},
      {"failNotFound",
       {"app/console/tables"},
       [](const auto& args) { return catalogError(args.back()); }},
      {"namedTable",
       {"app/console/tables"},
       [](const auto& args) { return catalogError(args.back()); }},
      {"PostingError",
       {"app/domain/ledger"},
       [](const auto& args) -> std::unique_ptr<AppError> {
         // A text taken from another catalogue (the opening balances') is checked there.
         if (args.size() < 2 || !args[0].written)
           return nullptr;
         return std::make_unique<PostingError>(args[0].text, args[1].text);
       }},
      {"JournalError",
       {"app/domain/ledger", "app/console/tables"},
       [](const auto& args) -> std::unique_ptr<AppError> {
         if (!args[0].written)
           return nullptr;
         return std::make_unique<JournalError>(args[0].text);
       }},
      {"ReportError",
       {"app/domain/reports"},
       [](const auto& args) -> std::unique_ptr<AppError> {
         if (args.size() < 2)
           return nullptr;
         return std::make_unique<ReportError>(args[0].text, args[1].text);
       }},
      {"statement",
       {"app/domain/reports"},
       [](const auto& args) -> std::unique_ptr<AppError> {
         if (args.size() < 4 || !args[3].written)
           return nullptr;
         return std::make_unique<ReportError>(kReportSelectionRequired, args[3].text);
       }},
      {"ExchangeRateError",
       {"app/domain/money", "app/console/tables"},
       [](const auto& args) -> std::unique_ptr<AppError> {
         if (!args[0].written)
           return nullptr;
         return std::make_unique<ExchangeRateError>(args[0].text,
                                                    args.size() > 1 ? args[1].text : "");
       }},
      {"AppSettingsError",
       {"app/platform/settings"},
       [](const auto& args) -> std::unique_ptr<AppError> {
         if (!args[0].written)
           return nullptr;
         return std::make_unique<AppSettingsError>(args[0].text);
       }},
      {"AccountRegistryError",
       {"app/platform/workspaces", "cli"},
       [](const auto& args) -> std::unique_ptr<AppError> {
         if (!args[0].written)
           return nullptr;
         return std::make_unique<AccountRegistryError>(args[0].text);
       }},
      {"ConsoleError",
       {"app/console", "app/console/tables"},
       [](const auto& args) -> std::unique_ptr<AppError> {
         if (args.size() < 2 || !args[1].written)
           return nullptr;
         return std::make_unique<ConsoleError>(args[0].text, args[1].text);
       }},
      {"fail",
       {"app/console"},
       [](const auto& args) -> std::unique_ptr<AppError> {
         return std::make_unique<ConsoleError>(kInvalidArgumentCode, args[0].text);
       }},
  };
  return kinds;
}

// Texts of our own faults (a table wired without its audit), never met by a person's request.
const std::vector<std::string> kInternalFaults = {"7 action requires scoped mutation audit"};

TEST(ErrorTextsTest, EveryRaisedRefusalAnswersInEnglishAndInArabic) {
  const OperationRegistry registry = standardOperations();
  std::map<std::string, int> rebuilt;
  for (const RaiseKind& kind : raiseKinds()) {
    std::vector<std::string> headers = kind.folders;
    headers.insert(headers.end(), {"app/console", "app/domain/reports", "app/platform/settings"});
    const auto constants = constantsOf(sourcesOf(headers));
    for (const RaiseSite& site : callsOf(kind.call, sourcesOf(kind.folders), constants)) {
      const std::unique_ptr<AppError> error = kind.rebuild(site.arguments);
      if (!error || std::find(kInternalFaults.begin(), kInternalFaults.end(),
                              error->userMessage()) != kInternalFaults.end())
        continue;
      ++rebuilt[kind.call];
      const std::string english = registry.errorMessage(*error, "en");
      const std::string arabic = registry.errorMessage(*error, "ar");
      EXPECT_EQ(english, error->userMessage());
      EXPECT_TRUE(hasArabicLetter(arabic))
          << kind.call << " in " << site.file << ": code \"" << error->code() << "\", text \""
          << error->userMessage() << "\" has no Arabic text";
    }
  }
  // The reading found the raise sites (a broken pattern would find nothing to check).
  for (const char* call :
       {"CatalogError", "PostingError", "JournalError", "ReportError", "ExchangeRateError",
        "AppSettingsError", "AccountRegistryError", "ConsoleError", "posFailure", "creationFailure",
        "getByIdOperation", "statement"})
    EXPECT_GT(rebuilt[call], 0) << call;
  EXPECT_GT(rebuilt["CatalogError"], 50);
}

TEST(ErrorTextsTest, EveryCodeOfTheFixedSetsAnswersInArabic) {
  const OperationRegistry registry = standardOperations();
  std::vector<std::unique_ptr<AppError>> errors;
  for (int code = 0; code <= static_cast<int>(MoneyErrorCode::UnsupportedCurrency); ++code)
    errors.push_back(std::make_unique<MoneyError>(static_cast<MoneyErrorCode>(code)));
  for (int code = 0; code <= static_cast<int>(CurrencySettingsErrorCode::SettingsChanged); ++code)
    errors.push_back(
        std::make_unique<CurrencySettingsError>(static_cast<CurrencySettingsErrorCode>(code)));
  for (int code = 0; code <= static_cast<int>(ChartAccountErrorCode::Protected); ++code)
    errors.push_back(std::make_unique<ChartAccountError>(static_cast<ChartAccountErrorCode>(code)));
  errors.push_back(std::make_unique<ClosedAccountingPeriodError>("2026-03-31", "book", "", ""));
  errors.push_back(std::make_unique<PermissionDeniedError>("customers", "create"));
  errors.push_back(std::make_unique<BusinessPermissionError>("customers.create"));
  errors.push_back(std::make_unique<BusinessContextError>());
  for (const ErrorText& text : cutoffErrorTexts())
    errors.push_back(std::make_unique<CutoffError>(std::string(text.english)));
  for (const auto& error : errors) {
    EXPECT_EQ(registry.errorMessage(*error, "en"), error->userMessage());
    EXPECT_TRUE(hasArabicLetter(registry.errorMessage(*error, "ar"))) << error->code();
  }
  // A detail of the case is kept after the Arabic beginning.
  EXPECT_EQ(registry.errorMessage(PermissionDeniedError("customers", "create"), "ar"),
            "ليست لديك صلاحية لهذا الإجراء: customers.create");
  EXPECT_EQ(registry.errorMessage(ClosedAccountingPeriodError("2026-03-31", "book", "", ""), "ar"),
            "الفترة المحاسبية مقفلة في التاريخ 2026-03-31");
  // An error no module knows keeps its English text.
  EXPECT_EQ(registry.errorMessage(AppError("Something else"), "ar"), "Something else");
}

TEST(ErrorTextsTest, EveryCatalogueEntryHasOneEnglishAndOneArabicText) {
  for (const auto& texts : {catalogErrorTexts(), moneyErrorTexts(), currencySettingsErrorTexts(),
                            exchangeRateErrorTexts(), chartAccountErrorTexts(), journalErrorTexts(),
                            postingErrorTexts(), reportErrorTexts(), appSettingsErrorTexts(),
                            permissionErrorTexts(), businessAccessErrorTexts(),
                            workspaceErrorTexts(), cutoffErrorTexts(), consoleErrorTexts()}) {
    for (const ErrorText& text : texts) {
      EXPECT_FALSE(text.english.empty()) << text.key;
      EXPECT_FALSE(hasArabicLetter(text.english)) << text.key << " " << text.english;
      EXPECT_TRUE(hasArabicLetter(text.arabic)) << text.key << " " << text.english;
      EXPECT_EQ(isTextBeginning(text), text.arabic.ends_with(' '))
          << "a beginning in one language is one in the other: " << text.english;
      EXPECT_EQ(matchErrorText(texts, text.key, text.english), &text)
          << "each text is found by its own code and words: " << text.english;
    }
  }
}

}  // namespace
}  // namespace kestrova::app
